#include "runner/notice/backtrace_demangle.hpp"

#include <algorithm>
#include <cstdint>

namespace testrun {
namespace {

// Substitutions are kept as ranges of the mangled text and demangled again where they are
// used, so nothing but the output needs room.
struct Range {
  enum Kind : std::uint8_t { prefix, type, unusable };
  std::size_t begin;
  std::size_t end;
  Kind kind;
};

class Demangler {
 public:
  Demangler(std::string_view mangled, char* out, std::size_t capacity)
      : in_(mangled), out_(out), capacity_(capacity) {}

  bool run() {
    if (!eat("_Z")) return false;
    encoding(true);
    clone_suffixes();
    return ok_ && pos_ == in_.size();
  }
  std::size_t length() const { return length_; }

 private:
  static constexpr std::size_t max_substitutions = 128;
  static constexpr std::size_t max_template_args = 32;
  static constexpr int max_depth = 48;

  struct Guard {
    explicit Guard(Demangler& d) : d_(d) {
      if (++d_.depth_ > max_depth) d_.ok_ = false;
    }
    ~Guard() { --d_.depth_; }
    Demangler& d_;
  };

  char peek(std::size_t ahead = 0) const { return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0'; }
  bool eat(std::string_view text) {
    if (in_.substr(pos_).substr(0, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  bool fail() { return ok_ = false; }

  void put(std::string_view text) {
    if (length_ + text.size() > capacity_) {
      ok_ = false;
      return;
    }
    std::copy(text.begin(), text.end(), out_ + length_);
    length_ += text.size();
  }
  // Whether the text since `from` is a function pointer's, "void (*)(int)".
  bool printed_function(std::size_t from) const {
    const std::string_view text(out_ + from, length_ - from);
    return text.ends_with(')') && text.find(")(") != std::string_view::npos;
  }
  void close_angle() { put(length_ != 0 && out_[length_ - 1] == '>' ? " >" : ">"); }

  void remember(std::size_t begin, Range::Kind kind) {
    if (!recording_) return;
    if (substitution_count_ == max_substitutions) {
      ok_ = false;
      return;
    }
    substitutions_[substitution_count_++] = Range{begin, pos_, kind};
  }

  // Demangles a remembered range again, remembering nothing new.
  void replay(const Range& range) {
    const std::size_t saved_pos = pos_;
    const bool saved_recording = recording_;
    pos_ = range.begin;
    recording_ = false;
    if (range.kind == Range::unusable) {
      ok_ = false;
    } else if (range.kind == Range::type) {
      type();
    } else {
      bool first = true;
      while (ok_ && pos_ < range.end) prefix_component(first, range.begin);
    }
    if (pos_ != range.end) ok_ = false;
    pos_ = saved_pos;
    recording_ = saved_recording;
  }

  bool number(std::size_t& value) {
    if (peek() < '0' || peek() > '9') return false;
    value = 0;
    while (peek() >= '0' && peek() <= '9') {
      value = value * 10 + static_cast<std::size_t>(peek() - '0');
      if (value > in_.size()) return fail();
      ++pos_;
    }
    return true;
  }

  // <seq-id> _ of S and T: none is 0, then base 36 plus one.
  bool seq_id(std::size_t& index) {
    index = 0;
    if (eat("_")) return true;
    std::size_t value = 0;
    for (;;) {
      const char c = peek();
      if (c >= '0' && c <= '9') {
        value = value * 36 + static_cast<std::size_t>(c - '0');
      } else if (c >= 'A' && c <= 'Z') {
        value = value * 36 + static_cast<std::size_t>(c - 'A' + 10);
      } else {
        break;
      }
      if (value > max_substitutions) return fail();
      ++pos_;
    }
    if (!eat("_")) return fail();
    index = value + 1;
    return true;
  }

  void source_name(std::string_view* name = nullptr) {
    std::size_t size = 0;
    if (!number(size) || pos_ + size > in_.size()) {
      fail();
      return;
    }
    const std::string_view text = in_.substr(pos_, size);
    pos_ += size;
    put(text == "_GLOBAL__N_1" ? "(anonymous namespace)" : text);
    if (name != nullptr) *name = text;
  }

  bool operator_name() {
    struct Op {
      const char* code;
      const char* text;
    };
    static constexpr Op ops[] = {
        {"cl", "operator()"}, {"ix", "operator[]"}, {"eq", "operator=="}, {"ne", "operator!="},
        {"lt", "operator<"},  {"gt", "operator>"},  {"le", "operator<="}, {"ge", "operator>="},
        {"ss", "operator<=>"}, {"aS", "operator="}, {"pl", "operator+"},  {"mi", "operator-"},
        {"ml", "operator*"},  {"dv", "operator/"},  {"rm", "operator%"},  {"an", "operator&"},
        {"or", "operator|"},  {"eo", "operator^"},  {"co", "operator~"},  {"nt", "operator!"},
        {"aa", "operator&&"}, {"oo", "operator||"}, {"pp", "operator++"}, {"mm", "operator--"},
        {"pL", "operator+="}, {"mI", "operator-="}, {"ls", "operator<<"}, {"rs", "operator>>"},
        {"pt", "operator->"}, {"nw", "operator new"}, {"na", "operator new[]"},
        {"dl", "operator delete"}, {"da", "operator delete[]"},
    };
    for (const Op& op : ops) {
      if (eat(op.code)) {
        put(op.text);
        return true;
      }
    }
    return false;
  }

  // {lambda(int)#2} and {unnamed type#1}.
  void unnamed_type() {
    if (eat("Ul")) {
      put("{lambda(");
      parameters('E');
      if (!eat("E")) fail();
      put(")#");
    } else if (eat("Ut")) {
      put("{unnamed type#");
    } else {
      fail();
      return;
    }
    std::size_t n = 0;
    const bool numbered = number(n);
    if (!eat("_")) fail();
    char digits[24];
    std::size_t used = 0;
    std::size_t value = numbered ? n + 2 : 1;
    do {
      digits[used++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    std::reverse(digits, digits + used);
    put(std::string_view(digits, used));
    put("}");
  }

  // One component of a nested name, with its template arguments; true when it had some.
  bool prefix_component(bool& first, std::size_t begin) {
    Guard guard(*this);
    if (!ok_) return false;
    if (!first) put("::");
    const bool at_start = first;
    first = false;
    const char c = peek();
    const bool substitution = at_start && c == 'S' && peek(1) != 't';
    bool structor = false;
    if (at_start && c == 'S') {
      substitution_or_std();
    } else if (c == 'L' && peek(1) >= '0' && peek(1) <= '9') {
      ++pos_;
      source_name(&last_name_);
    } else if (c >= '0' && c <= '9') {
      source_name(&last_name_);
    } else if (c == 'C' && (peek(1) == '1' || peek(1) == '2' || peek(1) == '3')) {
      pos_ += 2;
      if (last_name_.empty()) fail();
      put(last_name_);
      structor = true;
    } else if (c == 'D' && (peek(1) == '0' || peek(1) == '1' || peek(1) == '2')) {
      pos_ += 2;
      if (last_name_.empty()) fail();
      put("~");
      put(last_name_);
      structor = true;
    } else if (c == 'U') {
      unnamed_type();
    } else if (!operator_name()) {
      fail();
      return false;
    }
    while (ok_ && eat("B")) {  // ABI tags
      put("[abi:");
      source_name();
      put("]");
    }
    if (peek() == 'I') {
      // The template's name, unless it is a substitution already.
      if (!substitution) remember(begin, Range::prefix);
      const std::string_view template_name = last_name_;
      template_args();
      last_name_ = template_name;
      last_was_template_ = !structor;  // a constructor template has no return type
      return true;
    }
    last_was_template_ = false;
    return false;
  }

  // S_, S<n>_ and the abbreviations of std; at the start of a name St stands for "std::".
  void substitution_or_std() {
    struct Abbreviation {
      const char* code;
      const char* text;
      const char* name;
    };
    static constexpr Abbreviation abbreviations[] = {
        {"Sa", "std::allocator", "allocator"}, {"Sb", "std::basic_string", "basic_string"},
        {"Ss", "std::string", ""},             {"Si", "std::istream", ""},
        {"So", "std::ostream", ""},            {"Sd", "std::iostream", ""},
    };
    if (eat("St")) {
      put("std::");
      if (peek() == 'L') ++pos_;
      if (peek() >= '0' && peek() <= '9') {
        source_name(&last_name_);
      } else if (!operator_name()) {
        fail();
      }
      return;
    }
    for (const Abbreviation& a : abbreviations) {
      if (eat(a.code)) {
        put(a.text);
        last_name_ = a.name;
        return;
      }
    }
    if (!eat("S")) {
      fail();
      return;
    }
    std::size_t index = 0;
    if (!seq_id(index) || index >= substitution_count_) {
      fail();
      return;
    }
    replay(substitutions_[index]);
  }

  // <name>: nested, unscoped (perhaps a template), or local.
  void name(bool function_name) {
    Guard guard(*this);
    if (!ok_) return;
    const std::size_t begin = pos_;
    if (eat("N")) {
      bool constant = false;
      if (eat("K")) constant = true;
      if (peek() == 'R' || peek() == 'O' || peek() == 'V' || peek() == 'r') {
        fail();
        return;
      }
      const std::size_t components = pos_;
      bool first = true;
      while (ok_ && peek() != 'E') {
        const bool substitution = first && peek() == 'S' && peek(1) != 't';
        const bool had_args = prefix_component(first, components);
        if (ok_ && peek() != 'E' && (!substitution || had_args)) remember(components, Range::prefix);
      }
      if (!function_name) remember(components, Range::prefix);  // the same text as its components
      if (!eat("E")) fail();
      member_const_ = constant;
      return;
    }
    if (eat("Z")) {
      encoding(false);
      if (!eat("E")) fail();
      put("::");
      if (peek() == 's') {
        fail();
        return;
      }
      name(true);  // as a type, the whole local name is the candidate
      if (eat("_")) {  // discriminator of a local entity
        std::size_t n = 0;
        if (eat("_")) {
          if (!number(n) || !eat("_")) fail();
        } else if (!number(n)) {
          fail();
        }
      }
      if (!function_name) remember(begin, Range::type);
      return;
    }
    if (peek() == 'S' && peek(1) != 't') {
      // A substitution is no new candidate, but a template's arguments after it make one.
      substitution_or_std();
      last_was_template_ = false;
      if (peek() == 'I') {
        template_args();
        last_was_template_ = true;
        if (!function_name) remember(begin, Range::type);
      }
      return;
    }
    const std::size_t components = pos_;
    if (peek() == 'S') {
      substitution_or_std();
      last_was_template_ = false;
      if (peek() == 'I') {
        remember(components, Range::prefix);
        template_args();
        last_was_template_ = true;
      }
    } else {
      bool first = true;
      prefix_component(first, components);
    }
    if (!function_name) remember(begin, Range::type);
  }

  void template_args() {
    Guard guard(*this);
    if (!eat("I")) {
      fail();
      return;
    }
    const bool outermost = recording_ && depth_ <= function_name_depth_;
    if (outermost) template_arg_count_ = 0;
    put(length_ != 0 && out_[length_ - 1] == '<' ? " <" : "<");  // "operator<< <int>"
    bool first = true;
    while (ok_ && peek() != 'E') {
      if (!first) put(", ");
      first = false;
      const std::size_t begin = pos_;
      if (peek() == 'L') {
        literal();
      } else {
        type();
      }
      if (outermost) {
        if (template_arg_count_ == max_template_args) {
          fail();
          return;
        }
        template_args_[template_arg_count_++] = Range{begin, pos_, Range::type};
      }
    }
    if (!eat("E")) fail();
    close_angle();
  }

  // Integer and boolean literals among template arguments.
  void literal() {
    if (!eat("L")) {
      fail();
      return;
    }
    const char kind = peek();
    ++pos_;
    const bool negative = eat("n");
    const std::size_t begin = pos_;
    std::size_t n = 0;
    if (!number(n)) {
      fail();
      return;
    }
    const std::string_view digits = in_.substr(begin, pos_ - begin);
    if (!eat("E")) fail();
    if (kind == 'b' && !negative && (digits == "0" || digits == "1")) {
      put(digits == "1" ? "true" : "false");
      return;
    }
    const char* suffix = kind == 'i' ? "" : kind == 'j' ? "u" : kind == 'l' ? "l" : kind == 'm' ? "ul" : nullptr;
    if (suffix == nullptr) {
      fail();
      return;
    }
    if (negative) put("-");
    put(digits);
    put(suffix);
  }

  void type() {
    Guard guard(*this);
    if (!ok_) return;
    static constexpr std::string_view builtin_codes = "vwbcahstijlmxynofdegz";
    static constexpr const char* builtin_names[] = {
        "void",      "wchar_t",        "bool",   "char",          "signed char", "unsigned char",
        "short",     "unsigned short", "int",    "unsigned int",  "long",        "unsigned long",
        "long long", "unsigned long long", "__int128", "unsigned __int128", "float", "double",
        "long double", "__float128", "..."};
    const char c = peek();
    const std::size_t begin = pos_;
    if (const std::size_t at = builtin_codes.find(c); c != '\0' && at != std::string_view::npos) {
      ++pos_;
      put(builtin_names[at]);
      return;
    }
    if (c == 'D') {
      const char d = peek(1);
      const char* text = d == 'n' ? "decltype(nullptr)" : d == 'a' ? "auto" : d == 'c' ? "decltype(auto)"
                         : d == 's' ? "char16_t" : d == 'i' ? "char32_t" : d == 'u' ? "char8_t" : nullptr;
      if (text == nullptr) {
        fail();
        return;
      }
      pos_ += 2;
      put(text);
      return;
    }
    if (c == 'P' || c == 'R' || c == 'O') {
      ++pos_;
      const char* mark = c == 'P' ? "*" : c == 'R' ? "&" : "&&";
      if (peek() == 'F') {
        function_type(mark);
      } else {
        const std::size_t inner = length_;
        type();
        // A reference to a reference collapses, and a function pointer's marks go inside its
        // parentheses; neither is done here.
        if ((c != 'P' && length_ != 0 && out_[length_ - 1] == '&') || printed_function(inner)) fail();
        put(mark);
      }
      remember(begin, Range::type);
      return;
    }
    if (c == 'K') {
      ++pos_;
      if (peek() == 'F') {
        fail();
        return;
      }
      const std::size_t inner = length_;
      type();
      // A const type made const again stays as it is, which is not done here.
      if (printed_function(inner) || std::string_view(out_ + inner, length_ - inner).ends_with(" const")) fail();
      put(" const");
      remember(begin, Range::type);
      return;
    }
    if (c == 'T') {
      ++pos_;
      std::size_t index = 0;
      if (!seq_id(index) || index >= template_arg_count_ || peek() == 'I') {
        fail();
        return;
      }
      replay(template_args_[index]);
      remember(begin, Range::type);
      return;
    }
    if (c == 'N' || c == 'Z' || c == 'S' || (c >= '0' && c <= '9')) {
      const bool saved_const = member_const_;
      name(false);
      member_const_ = saved_const;
      return;
    }
    fail();
  }

  // A pointer or reference to a function: "void (*)(int)".
  void function_type(const char* mark) {
    const std::size_t begin = pos_;
    if (!eat("F")) {
      fail();
      return;
    }
    type();
    put(" (");
    put(mark);
    put(")(");
    parameters('E');
    put(")");
    if (!eat("E")) fail();
    remember(begin, Range::unusable);  // the function type itself, never shown alone here
  }

  // Parameter types up to `end` (not taken), "void" alone meaning none.
  void parameters(char end) {
    if (peek() == 'v' && (peek(1) == end || (end == '\0' && (pos_ + 1 == in_.size() || peek(1) == '.')))) {
      ++pos_;
      return;
    }
    bool first = true;
    while (ok_ && peek() != end && peek() != '\0' && peek() != '.') {
      if (!first) put(", ");
      first = false;
      type();
    }
  }

  // <encoding>: a function's name and parameter types, the return type first for a template.
  void encoding(bool outermost) {
    if (outermost) {
      function_encoding(true);
      return;
    }
    // A local entity's function has template arguments of its own.
    Range saved[max_template_args];
    const std::size_t count = template_arg_count_;
    std::copy(template_args_, template_args_ + count, saved);
    function_encoding(false);
    std::copy(saved, saved + count, template_args_);
    template_arg_count_ = count;
  }

  void function_encoding(bool outermost) {
    Guard guard(*this);
    if (!ok_) return;
    const std::size_t name_at = length_;
    const int saved_function_depth = function_name_depth_;
    function_name_depth_ = depth_ + 3;  // name, component, then its template arguments
    last_was_template_ = false;
    member_const_ = false;
    name(true);
    function_name_depth_ = saved_function_depth;
    const bool is_template = last_was_template_;
    const bool constant = member_const_;
    const char next = peek();
    if (next == '\0' || next == '.' || (!outermost && next == 'E')) return;  // a variable
    if (is_template) {
      // The return type goes first; a local entity's function is shown without it.
      const std::size_t type_at = length_;
      type();
      if (!ok_) return;
      if (outermost) {
        put(" ");
        if (!ok_) return;
        std::rotate(out_ + name_at, out_ + type_at, out_ + length_);
      } else {
        length_ = type_at;
      }
    }
    put("(");
    parameters(outermost ? '\0' : 'E');
    put(")");
    if (constant) put(" const");
  }

  // GCC's clones: ".isra.0" becomes " [clone .isra.0]".
  void clone_suffixes() {
    while (ok_ && peek() == '.') {
      const std::size_t begin = pos_;
      ++pos_;
      while ((peek() >= 'a' && peek() <= 'z') || peek() == '_') ++pos_;
      while (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
        ++pos_;
        while (peek() >= '0' && peek() <= '9') ++pos_;
      }
      if (pos_ == begin + 1) {
        fail();
        return;
      }
      put(" [clone ");
      put(in_.substr(begin, pos_ - begin));
      put("]");
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool ok_ = true;
  bool recording_ = true;
  int depth_ = 0;
  int function_name_depth_ = 0;
  bool last_was_template_ = false;
  bool member_const_ = false;
  std::string_view last_name_;
  Range substitutions_[max_substitutions]{};
  std::size_t substitution_count_ = 0;
  Range template_args_[max_template_args]{};
  std::size_t template_arg_count_ = 0;
};

}  // namespace

std::string_view demangle_without_allocating(std::string_view mangled, char* buffer,
                                             std::size_t capacity) noexcept {
  Demangler demangler(mangled, buffer, capacity);
  if (!demangler.run()) return {};
  return std::string_view(buffer, demangler.length());
}

}  // namespace testrun
