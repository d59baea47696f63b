/*
 * Separates a reporter's XML from what the tests print in between, while both arrive in one
 * stream. XmlCaseStream works by lines: outside() looks for the start of a test case, then
 * inside() accepts as markup only known tag names at the expected indentation and takes the rest
 * as the test's output. Markup collects in element_, output in output_, and marks_ records where
 * in the output each leaf stood. XmlProgress parses the finished element and lets a verdict
 * function make the result; interleave() can put the leaves' texts back in place.
 */
#include "runner/frameworks/xml_stream.hpp"

#include <algorithm>
#include <charconv>

#include "runner/frameworks/xml_reading.hpp"

namespace testrun {
namespace {

constexpr std::size_t none = std::string_view::npos;

// Past the '>' of the tag that starts at text[0], outside quoted values (a reporter leaves '>'
// unescaped in attributes); none when the tag goes on past `text`.
std::size_t tag_end(std::string_view text) {
  // For <a b="x>y"> the result is 11, the full length, because the first '>' falls inside the
  // quotes.
  char quote = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return none;
}

// `name` at text[at], as a whole tag name.
bool name_at(std::string_view text, std::size_t at, std::string_view name) {
  if (text.substr(at, name.size()) != name) return false;
  // The character after the name is needed to tell a tag from a longer one that starts the same
  // way, so a name that runs to the end of the text does not count.
  if (at + name.size() >= text.size()) return false;
  const char next = text[at + name.size()];
  return next == ' ' || next == '>' || next == '/' || next == '\n' || next == '\r' || next == '\t';
}

// Exactly `indent` spaces end text[0, at).
bool indented(std::string_view text, std::size_t at, std::size_t indent) {
  if (at < indent) return false;
  for (std::size_t i = at - indent; i < at; ++i) {
    if (text[i] != ' ') return false;
  }
  // One more space before the run means a different depth: with indent 2, "  <" matches and "   <"
  // does not. Other text may come before the spaces, so "abc  <" matches too, and a tag is found
  // even after output that did not end its line.
  return at == indent || text[at - indent - 1] != ' ';
}

}  // namespace

XmlCaseStream::XmlCaseStream(Dialect dialect) : dialect_(std::move(dialect)) {}

void XmlCaseStream::feed(std::string_view bytes, std::vector<Event>& events) {
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n'); end != none; end = pending_.find('\n', start)) {
    // The line feed stays on the line, because take_segment() has to see it to tell the reporter's
    // from the test's.
    const std::string_view text = std::string_view(pending_).substr(start, end + 1 - start);
    if (carry_.empty()) {
      line(text, events);
    } else {
      // carry_ holds a tag that did not end on an earlier line. It is emptied before line() runs,
      // since line() may fill it again when the tag goes on still further.
      std::string joined = std::move(carry_);
      carry_.clear();
      joined.append(text);
      line(joined, events);
    }
    start = end + 1;
  }
  // The views handed to line() point into pending_, so it is cut only after the loop.
  pending_.erase(0, start);
}

// For a test whose closing tag never came: the incomplete last line counts as output, and
// take_segment(false) keeps its ending since no tag follows. Without a running test the result is
// empty.
std::string XmlCaseStream::unfinished_output() {
  if (!current_) return {};
  segment_ += pending_;
  pending_.clear();
  take_segment(false);
  current_.reset();
  containers_.clear();
  return std::move(output_);
}

void XmlCaseStream::line(std::string_view text, std::vector<Event>& events) {
  if (current_) {
    inside(text, events);
  } else {
    outside(text, events);
  }
}

// Between test cases: nothing printed here is a test's.
void XmlCaseStream::outside(std::string_view text, std::vector<Event>& events) {
  std::string open(1, '<');
  // The space after the name keeps out longer names: "<TestCase " does not match "<TestCases ".
  open.append(dialect_.case_tag).append(" ");
  const std::size_t at = text.find(open);
  if (at == none) return;
  const std::string_view rest = text.substr(at);
  const std::size_t end = tag_end(rest);
  if (end == none) {
    carry_ = std::string(rest);
    return;
  }
  const std::string_view tag = rest.substr(0, end);
  std::optional<std::string> name = start_tag_attribute(tag, "name");
  // A case closed as it opens did not run (doctest lists the cases its filters left out).
  if (tag.ends_with("/>") || !name) {
    // The case is passed over, but another may start later on the same line.
    outside(rest.substr(end), events);
    return;
  }
  // Counts the spaces before the tag; inside() works out the indentation of everything within the
  // case from this number.
  indent_ = 0;
  while (indent_ < at && text[at - indent_ - 1] == ' ') ++indent_;
  current_ = *name;
  // The case's own tag is the first container, so the size of containers_ is the current nesting
  // depth, and an empty list means that the case has closed.
  containers_ = {dialect_.case_tag};
  leaf_depth_ = 0;
  in_leaf_ = false;
  resume_container_tag_ = false;
  after_start_tag_ = true;
  after_end_tag_ = false;
  element_ = std::string(tag);
  segment_.clear();
  output_.clear();
  marks_.clear();
  events.push_back({Event::Kind::started, std::move(*name), {}, {}});
  // What follows the start tag on its line already belongs to the test.
  inside(rest.substr(end), events);
}

void XmlCaseStream::inside(std::string_view rest, std::vector<Event>& events) {
  while (!rest.empty()) {
    // Within a leaf everything is the reporter's, so no search by name and indentation takes place
    // until it closes.
    if (in_leaf_) {
      if (!leaf_markup(rest)) return;
      continue;
    }
    // Two spaces a level: in a case indented by 2, children stand at 4 and its closing tag at 2;
    // inside one open container these become 6 and 4.
    const std::size_t child_indent = indent_ + 2 * containers_.size();
    enum class Tag { close, container, leaf } what = Tag::leaf;
    std::size_t at = none;
    // A carried tag was cut off from its indentation, so it could not pass the search below; the
    // flag says what it is and that it starts the text.
    if (resume_container_tag_) {
      resume_container_tag_ = false;
      at = 0;
      what = Tag::container;
    }
    // Tries each '<' until one fits. Those that do not, such as XML printed by the test itself,
    // stay in the output.
    for (std::size_t lt = rest.find('<'); at == none && lt != none; lt = rest.find('<', lt + 1)) {
      if (rest.substr(lt + 1).starts_with('/')) {
        if (name_at(rest, lt + 2, containers_.back()) && indented(rest, lt, child_indent - 2)) {
          what = Tag::close;
          at = lt;
        }
        continue;
      }
      if (!indented(rest, lt, child_indent)) continue;
      for (const std::string& name : dialect_.containers) {
        if (name_at(rest, lt + 1, name)) {
          what = Tag::container;
          at = lt;
        }
      }
      for (const std::string& name : dialect_.leaves) {
        if (at == none && name_at(rest, lt + 1, name)) at = lt;
      }
    }
    if (at == none) {
      // Kept apart from output_ for now, because only the next tag shows whether its last line
      // feed is the reporter's.
      segment_.append(rest);
      return;
    }
    // A carried tag's segment was taken on the line it began.
    if (at != 0) {
      // The spaces before the tag are the reporter's indentation and are left out of the test's
      // output.
      const std::size_t indent = what == Tag::close ? child_indent - 2 : child_indent;
      segment_.append(rest.substr(0, at - indent));
      take_segment(true);
      rest.remove_prefix(at);
    }
    if (what == Tag::close) {
      // "</", the name and ">" make the name's length plus 3: 10 for "</Section>".
      const std::size_t end = containers_.back().size() + 3;
      element_.append(rest.substr(0, end));
      rest.remove_prefix(std::min(end, rest.size()));
      containers_.pop_back();
      after_start_tag_ = false;
      after_end_tag_ = true;
      if (containers_.empty()) {
        // The event takes the collected strings over, and the members are cleared so that the next
        // case starts empty. What is left of the line goes to outside(), as the case is over.
        Event finished{Event::Kind::finished, std::move(*current_), std::move(element_), std::move(output_),
                       std::move(marks_)};
        current_.reset();
        element_.clear();
        output_.clear();
        marks_.clear();
        events.push_back(std::move(finished));
        outside(rest, events);
        return;
      }
      continue;
    }
    if (what == Tag::container) {
      const std::size_t end = tag_end(rest);
      if (end == none) {
        // Keeps the tag until the rest of it arrives; the flag makes the next call take it up as a
        // container.
        carry_ = std::string(rest);
        resume_container_tag_ = true;
        return;
      }
      const std::string_view tag = rest.substr(0, end);
      element_.append(tag);
      rest.remove_prefix(end);
      // A container closed as it opens adds no level, and the text after it is treated as
      // following an end tag.
      after_start_tag_ = !tag.ends_with("/>");
      after_end_tag_ = !after_start_tag_;
      if (after_start_tag_) {
        std::size_t name_end = 1;
        while (name_end < tag.size() && tag[name_end] != ' ' && tag[name_end] != '>') ++name_end;
        containers_.emplace_back(tag.substr(1, name_end - 1));
      }
      continue;
    }
    // The segment before the leaf is already in output_, so its size is the leaf's place in the
    // output. There is one mark for each leaf, in order, which interleave() needs for pairing.
    marks_.push_back(output_.size());
    in_leaf_ = true;
    if (!leaf_markup(rest)) return;
  }
}

// The reporter's own element, from its start tag at rest[0] or from within it: false when it
// goes on past this line.
bool XmlCaseStream::leaf_markup(std::string_view& rest) {
  // Everything up to the leaf's own end goes to element_, text included. Depth tells when that is:
  // <a><b>x</b></a> counts 1, 2, 1, 0, while <a/> stays at 0 and ends at once. On true, rest holds
  // what follows the leaf.
  while (!rest.empty()) {
    const std::size_t lt = rest.find('<');
    if (lt == none) {
      element_.append(rest);
      rest = {};
      return false;
    }
    element_.append(rest.substr(0, lt));
    rest.remove_prefix(lt);
    const std::size_t end = tag_end(rest);
    if (end == none) {
      // in_leaf_ stays set, so the next line, with this piece in front, continues here.
      carry_ = std::string(rest);
      rest = {};
      return false;
    }
    const std::string_view tag = rest.substr(0, end);
    element_.append(tag);
    rest.remove_prefix(end);
    if (tag.starts_with("</")) {
      --leaf_depth_;
    } else if (!tag.ends_with("/>")) {
      ++leaf_depth_;
    }
    if (leaf_depth_ <= 0) {
      leaf_depth_ = 0;
      in_leaf_ = false;
      after_start_tag_ = false;
      after_end_tag_ = true;
      return true;
    }
  }
  return false;
}

// What the test printed since the reporter's last tag, less the line feeds that are the
// reporter's: the one ending a start tag, and the one ending an end tag, written either
// straight after it or just before the next tag.
void XmlCaseStream::take_segment(bool before_tag) {
  std::string_view text = segment_;
  // After a start tag "\nhello\n" becomes "hello\n". In a dialect with newline_before_next_tag,
  // "hi\n" between an end tag and the next tag becomes "hi".
  if ((after_start_tag_ || (after_end_tag_ && !dialect_.newline_before_next_tag)) && text.starts_with('\n')) {
    text.remove_prefix(1);
  }
  if (before_tag && after_end_tag_ && dialect_.newline_before_next_tag && text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  output_.append(text);
  segment_.clear();
  // The flags describe only the tag before this segment; the caller sets them again once it has
  // read the next one.
  after_start_tag_ = false;
  after_end_tag_ = false;
}

// Finds the key only when a space precedes it and double quotes enclose its value. The space keeps
// "name" from matching within "filename".
std::optional<std::string> start_tag_attribute(std::string_view tag, std::string_view key) {
  std::string needle(1, ' ');
  needle.append(key).append("=\"");
  const std::size_t end = tag_end(tag);
  const std::string_view head = tag.substr(0, end == none ? tag.size() : end);
  std::size_t at = 0;
  char quote = 0;
  for (std::size_t i = 1; i < head.size(); ++i) {
    // Quoted values are stepped over, so text that looks like the attribute inside another one's
    // value is not taken for it.
    if (quote != 0) {
      if (head[i] == quote) quote = 0;
      continue;
    }
    if (head.substr(i).starts_with(needle)) {
      at = i + needle.size();
      break;
    }
    if (head[i] == '"' || head[i] == '\'') quote = head[i];
  }
  // A match sits at least a needle's length into the tag, so 0 can stand for not found.
  if (at == 0) return std::nullopt;
  const std::size_t close = head.find('"', at);
  if (close == none) return std::nullopt;
  return xml_unescape(head.substr(at, close - at));
}

}  // namespace testrun

namespace testrun {
namespace {

// Turns the case events of XmlCaseStream into progress events.
class XmlProgress final : public ProgressReader {
 public:
  XmlProgress(XmlCaseStream::Dialect dialect, CaseVerdict verdict) : stream_(std::move(dialect)), verdict_(verdict) {}

  void feed(std::string_view bytes, std::vector<ProgressEvent>& events) override {
    // The list is a member that is reused, so the last call's events must go first or they would
    // be reported again.
    cases_.clear();
    stream_.feed(bytes, cases_);
    for (XmlCaseStream::Event& event : cases_) {
      if (event.kind == XmlCaseStream::Event::Kind::started) {
        events.push_back({ProgressEvent::Kind::started, {.name = std::move(event.name)}});
        continue;
      }
      // Only the reporter's markup is parsed, not the test's output. The verdict gets a null
      // pointer when that markup cannot be read, and the element lives only until the next event.
      const std::optional<XmlElement> element = read_xml(event.element);
      events.push_back({ProgressEvent::Kind::finished, verdict_(element ? &*element : nullptr, event)});
    }
  }

  std::string unfinished_output() override { return stream_.unfinished_output(); }

 private:
  XmlCaseStream stream_;
  CaseVerdict verdict_;
  std::vector<XmlCaseStream::Event> cases_;
};

}  // namespace

// Visits leaves in document order, going down into containers but not into leaves. That is the
// order in which inside() sets its marks, so texts gathered here can be paired with them.
void for_each_leaf(const XmlElement& element, const XmlCaseStream::Dialect& dialect,
                   const std::function<void(const XmlElement&)>& visit) {
  for (const XmlElement& child : element.children) {
    if (std::find(dialect.containers.begin(), dialect.containers.end(), child.name) != dialect.containers.end()) {
      for_each_leaf(child, dialect, visit);
    } else if (std::find(dialect.leaves.begin(), dialect.leaves.end(), child.name) != dialect.leaves.end()) {
      visit(child);
    }
  }
}

std::string interleave(std::string_view output, const std::vector<std::size_t>& marks,
                       const std::vector<std::string>& texts) {
  std::string joined;
  // Puts each text on lines of its own, adding a line feed first if the output stopped in
  // mid-line. Empty texts add nothing.
  const auto put = [&](const std::string& text) {
    if (text.empty()) return;
    if (!joined.empty() && !joined.ends_with('\n')) joined += '\n';
    joined.append(text).append("\n");
  };
  // Output "ab\ncd\n" with mark 3 and text "X" gives "ab\nX\ncd\n". If the counts differ the marks
  // cannot be paired, and all texts follow the whole output instead.
  const bool placed = marks.size() == texts.size();
  std::size_t taken = 0;
  for (std::size_t i = 0; placed && i < texts.size(); ++i) {
    // Clamping keeps the places in rising order and within the output, so no part is copied twice
    // and substr() stays in range.
    const std::size_t at = std::clamp(marks[i], taken, output.size());
    joined.append(output.substr(taken, at - taken));
    taken = at;
    put(texts[i]);
  }
  joined.append(output.substr(taken));
  if (!placed) {
    for (const std::string& text : texts) put(text);
  }
  return joined;
}

std::unique_ptr<ProgressReader> xml_progress(XmlCaseStream::Dialect dialect, CaseVerdict verdict) {
  return std::make_unique<XmlProgress>(std::move(dialect), verdict);
}

std::optional<std::chrono::nanoseconds> seconds_value(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  double seconds = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  // The whole text must be a number, so "1.5s" gives nothing. Writing the test as !(seconds >= 0)
  // refuses NaN as well as negative values.
  if (error != std::errc() || end != text->data() + text->size() || !(seconds >= 0)) return std::nullopt;
  // Adding 0.5 before the cast rounds to the nearest nanosecond instead of cutting off.
  return std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9 + 0.5));
}

// The result is a view into the same characters, so it must not outlive them; text of white space
// alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last + 1 - first);
}

}  // namespace testrun
