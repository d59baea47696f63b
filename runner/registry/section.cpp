#include "testrun/section.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/notice/failure.hpp"
#include "testrun/skip.hpp"

namespace testrun::detail {
namespace {

struct SectionNode {
  std::string name;
  unsigned line = 0;
  std::vector<std::unique_ptr<SectionNode>> children;
  bool done = false;
  std::uint64_t child_entered_in = 0;  // the run in which one of its children was entered
};

// The sections of one test, as far as its runs have found them.
class SectionPaths {
 public:
  void start_run() noexcept {
    ++run_;
    entered_any_ = false;
    unwound_ = false;
  }
  bool found_sections() const noexcept { return !root_.children.empty(); }
  // Whether another run would enter a section none has finished.
  bool has_more() const noexcept {
    return entered_any_ && !std::all_of(root_.children.begin(), root_.children.end(),
                                        [](const auto& child) { return child->done; });
  }
  const std::string& path() const noexcept { return path_; }

  bool enter(const char* name, unsigned line) {
    SectionNode& parent = open_.empty() ? root_ : *open_.back();
    SectionNode* child = nullptr;
    for (const auto& known : parent.children) {
      if (known->line == line && known->name == name) child = known.get();
    }
    if (child == nullptr) {
      parent.children.push_back(std::make_unique<SectionNode>());
      child = parent.children.back().get();
      child->name = name;
      child->line = line;
    }
    // One new section per level and run: the siblings wait for runs of their own.
    if (child->done || parent.child_entered_in == run_) return false;
    parent.child_entered_in = run_;
    open_.push_back(child);
    entered_any_ = true;
    rebuild_path();
    return true;
  }

  // A failure that leaves sections ends the innermost: the sections around it may hold others
  // it kept this run from finding, so they wait for another run.
  void leave(bool unwinding) {
    SectionNode* const left = open_.back();
    open_.pop_back();
    if (unwinding) {
      left->done = !unwound_;
      unwound_ = true;
    } else {
      left->done = std::all_of(left->children.begin(), left->children.end(),
                               [](const auto& child) { return child->done; });
    }
    rebuild_path();
  }

 private:
  void rebuild_path() {
    path_.clear();
    for (const SectionNode* node : open_) {
      if (!path_.empty()) path_ += " / ";
      path_ += node->name;
    }
  }

  SectionNode root_;
  std::vector<SectionNode*> open_;
  std::uint64_t run_ = 0;
  bool entered_any_ = false;
  bool unwound_ = false;  // a failure has left a section in this run
  std::string path_;
};

thread_local SectionPaths* current_paths = nullptr;

// Makes the paths the thread's for the scope, and names the open sections in its failures.
class CurrentPaths {
 public:
  explicit CurrentPaths(SectionPaths& paths) noexcept : outer_(current_paths) {
    current_paths = &paths;
    set_section_path(&paths.path());
  }
  ~CurrentPaths() {
    current_paths = outer_;
    set_section_path(outer_ != nullptr ? &outer_->path() : nullptr);
  }
  CurrentPaths(const CurrentPaths&) = delete;
  CurrentPaths& operator=(const CurrentPaths&) = delete;

 private:
  SectionPaths* outer_;
};

}  // namespace

SectionScope::SectionScope(const char* name, unsigned line) {
  if (current_paths == nullptr) {
    entered_ = true;
    return;
  }
  exceptions_ = std::uncaught_exceptions();
  entered_ = tracked_ = current_paths->enter(name, line);
}

SectionScope::~SectionScope() {
  if (tracked_ && current_paths != nullptr) current_paths->leave(std::uncaught_exceptions() > exceptions_);
}

TestEntryResult run_paths(TestEntryResult (*once)(const void* context), const void* context) {
  SectionPaths paths;
  const CurrentPaths scope(paths);
  std::exception_ptr first_thrown;
  std::optional<TestEntryResult> first_failed;
  do {
    paths.start_run();
    try {
      TestEntryResult result = once(context);
      if (!result.is_success() && !first_failed && !first_thrown) first_failed = std::move(result);
    } catch (const SkipRequest&) {
      throw;
    } catch (...) {
      // No C++ exception: the forced unwinding of pthread_exit or pthread_cancel, which must go
      // on. (Caught by its type it binds a reference to a null object.)
      if (std::current_exception() == nullptr) throw;
      // Without sections the test had one path: its end is the test's, untouched.
      if (!paths.found_sections()) throw;
      if (!first_thrown && !first_failed) first_thrown = std::current_exception();
    }
  } while (paths.has_more());
  if (first_thrown) std::rethrow_exception(first_thrown);
  if (first_failed) return std::move(*first_failed);
  return TestEntryResult::success();
}

TestEntryResult run_paths(void (*body)()) {
  struct Body {
    void (*run)();
  };
  const Body context{body};
  return run_paths(
      [](const void* pointer) {
        static_cast<const Body*>(pointer)->run();
        return TestEntryResult::success();
      },
      &context);
}

}  // namespace testrun::detail
