#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/frameworks/framework.hpp"
#include "runner/frameworks/xml_reading.hpp"

namespace testrun {

// Splits an XML report that a test executable streams to the descriptor its tests also print
// to (Catch2's and doctest's `xml` reporters) into each test case's element and what the test
// printed while it ran. The reporter indents every tag it writes by its depth, and starts each on
// a line of its own; what a test prints lands between them, or before a tag on the tag's line
// when it ended without a line feed. So inside a test case a tag is the reporter's only where it
// is one of the reporter's names, at the indentation of its depth: a test printing "<b>" stays
// output.
class XmlCaseStream {
 public:
  struct Event {
    enum class Kind { started, finished };
    Kind kind = Kind::started;
    std::string name;     // the test case's name attribute, unescaped
    std::string element;  // finished: the test case's element as XML, what the test printed left out
    std::string output;   // finished: what the test printed
    // finished: for each of the reporter's leaf elements, in document order, how much of
    // `output` had been printed when the reporter wrote it
    std::vector<std::size_t> marks{};
  };

  struct Dialect {
    std::string case_tag;                 // a test case's element
    std::vector<std::string> containers;  // elements inside one that a test prints into (sections)
    std::vector<std::string> leaves;      // elements inside one whose content is the reporter's alone
    // The reporter ends the line of an end tag only when it writes its next tag (Catch2), not
    // straight after the end tag (doctest).
    bool newline_before_next_tag = false;
  };

  explicit XmlCaseStream(Dialect dialect);

  // Appends the starts and ends that `bytes` complete.
  void feed(std::string_view bytes, std::vector<Event>& events);
  // Once the stream has ended: what the test that started and never finished printed, its
  // last line without a line feed included. Empty when no test was running.
  std::string unfinished_output();

 private:
  void line(std::string_view text, std::vector<Event>& events);
  void outside(std::string_view text, std::vector<Event>& events);
  void inside(std::string_view text, std::vector<Event>& events);
  bool leaf_markup(std::string_view& rest);
  void take_segment(bool before_tag);

  Dialect dialect_;
  std::string pending_;  // the last line, not yet complete
  std::string carry_;    // a tag begun on a line that is not yet complete
  std::optional<std::string> current_;
  std::size_t indent_ = 0;               // of the test case's tags
  std::vector<std::string> containers_;  // open inside the test case, the case's own first
  int leaf_depth_ = 0;
  bool in_leaf_ = false;               // inside one of the reporter's leaf elements
  bool resume_container_tag_ = false;  // the carried tag starts a container
  bool after_start_tag_ = false;  // the last tag written started a container
  bool after_end_tag_ = false;    // ... ended an element
  std::string element_;
  std::string segment_;  // printed since the reporter's last tag
  std::string output_;
  std::vector<std::size_t> marks_;
};

// The value of attribute `key` in the start tag at the front of `tag`, unescaped.
std::optional<std::string> start_tag_attribute(std::string_view tag, std::string_view key);

// Calls `visit` with each leaf element of `element`, in document order, through its containers.
void for_each_leaf(const XmlElement& element, const XmlCaseStream::Dialect& dialect,
                   const std::function<void(const XmlElement&)>& visit);

// `output` with `texts[i]` put in where the reporter wrote leaf i (`marks[i]`), each on lines of
// its own; at the end when the marks do not match the texts.
std::string interleave(std::string_view output, const std::vector<std::size_t>& marks,
                       const std::vector<std::string>& texts);

// How a finished test case went, from its element (none when the element could not be read) and
// what the stream saw.
using CaseVerdict = ReportedTest (*)(const XmlElement* element, XmlCaseStream::Event& event);

// A ProgressReader over an XmlCaseStream.
std::unique_ptr<ProgressReader> xml_progress(XmlCaseStream::Dialect dialect, CaseVerdict verdict);

// An attribute's or a text's number of seconds as a duration; none when it is not one.
std::optional<std::chrono::nanoseconds> seconds_value(const std::string* text);

// Text content as a reporter indents it: without the line feeds and indentation around it.
std::string_view trimmed(std::string_view text);

}  // namespace testrun
