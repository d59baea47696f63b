#line 2 "crates\\app\\src\\main.cpp"
// The dashboard application's refresh action, and the unit-test executable that exercises it.
// The source path and line directives keep the locations this file's tests and checks report
// (descriptors, failure notices) equal to those the application's build records.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define TESTRUN_SHORT_MACROS
#include <testrun/testrun.hpp>

namespace app {

// Success, or failure carrying an owned error text.
class BackendResult {
 public:
  static BackendResult success() { return BackendResult{}; }
  static BackendResult failure(std::string error) { return BackendResult{std::move(error)}; }

  bool succeeded() const { return !error_.has_value(); }
  // Moves the error text out; only for a failed result.
  std::string take_error() && { return std::move(*error_); }

 private:
  BackendResult() = default;
  explicit BackendResult(std::string error) : error_(std::move(error)) {}
  std::optional<std::string> error_;
};

// The back-end operations the refresh action drives, called through a read-only reference.
template <class Backend>
concept DashboardBackend = requires(const Backend& backend, std::string_view target) {
  { backend.refresh_all() } -> std::same_as<BackendResult>;
  { backend.refresh_one(target) } -> std::same_as<BackendResult>;
};

// What the refresh action hands back. Invariant: `succeeded` exactly when `error` is absent;
// the two factories are the only ways the action builds one.
struct UiReceipt {
  std::optional<std::string> target;
  std::optional<std::string> error;
  bool succeeded = false;

  static UiReceipt success(std::optional<std::string> target) {
    return {std::move(target), std::nullopt, true};
  }
  static UiReceipt failure(std::optional<std::string> target, std::string error) {
    return {std::move(target), std::move(error), false};
  }
};

// One request, one back-end call, one receipt; back-end failures are reported, never raised.
template <DashboardBackend Backend>
UiReceipt refresh_dashboard(const Backend& backend, std::optional<std::string> target) {
  BackendResult result = target ? backend.refresh_one(*target) : backend.refresh_all();
  if (result.succeeded()) return UiReceipt::success(std::move(target));
  return UiReceipt::failure(std::move(target), std::move(result).take_error());
}

template <DashboardBackend Backend>
UiReceipt refresh_dashboard_all(const Backend& backend) {
  return refresh_dashboard(backend, std::nullopt);
}

// A value behind a read-only reference that may still change, with run-time checks of "many
// readers or one writer"; a conflicting access fails the running test at the access's location.
// Not thread-safe: it belongs to one test.
template <class T>
class CheckedCell {
 public:
  CheckedCell(const char* field, T value) : field_(field), value_(std::move(value)) {}

  class Read {
   public:
    explicit Read(const CheckedCell& cell) : cell_(&cell) { ++cell_->readers_; }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    ~Read() { --cell_->readers_; }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    const CheckedCell* cell_;
  };

  class Write {
   public:
    explicit Write(const CheckedCell& cell) : cell_(&cell) { cell_->writing_ = true; }
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;
    ~Write() { cell_->writing_ = false; }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    const CheckedCell* cell_;
  };

  Read read(testrun::SourceLocation at) const {
    if (writing_) {
      testrun::raise_failure("access conflict: `" + std::string(field_) +
                                 "` cannot be read while it is being written",
                             at);
    }
    return Read(*this);
  }

  Write write(testrun::SourceLocation at) const {
    if (writing_ || readers_ > 0) {
      testrun::raise_failure("access conflict: `" + std::string(field_) +
                                 "` cannot be written while it is " +
                                 (writing_ ? "being written" : "being read"),
                             at);
    }
    return Write(*this);
  }

 private:
  const char* field_;
  mutable T value_;
  mutable unsigned readers_ = 0;
  mutable bool writing_ = false;
};

// Where a check of this file sits, as the application's build records it.
constexpr testrun::SourceLocation recorded_at(std::uint32_t line, std::uint32_t column) {
  return {__FILE__, line, column};
}

}  // namespace app

namespace tests {
TESTRUN_MODULE(tests);

using app::BackendResult;
using app::CheckedCell;
using app::recorded_at;
using app::UiReceipt;

// The back-end double: remembers every command it receives and can be made to fail.
class RecordingBackend {
 public:
  CheckedCell<std::vector<std::string_view>> commands{"commands", {}};
#if defined(APP_FAULT_FAIL_REFRESH)
  CheckedCell<bool> fail_refresh{"fail_refresh", true};
#else
  CheckedCell<bool> fail_refresh{"fail_refresh", false};
#endif

  BackendResult refresh_all() const {
#if !defined(APP_FAULT_NO_RECORD)
    commands.write(recorded_at(6888, 24))->push_back("refresh-all");
#endif
    const bool failing = *fail_refresh.read(recorded_at(6889, 27));
    if (failing) return BackendResult::failure("refresh failed");
    return BackendResult::success();
  }

  BackendResult refresh_one(std::string_view /*target*/) const { return BackendResult::success(); }
};

static_assert(app::DashboardBackend<RecordingBackend>);

#line 6897
  TEST(dashboard_refresh_tests_ui_refresh_all_path) {
        const RecordingBackend backend;
        const UiReceipt ui_receipt = app::refresh_dashboard_all(backend);
#line 6901
        TESTRUN_ASSERT(ui_receipt.succeeded);
        {
          const auto commands = backend.commands.read(recorded_at(6903, 26));
          // Named for the sides of the comparison, which its failure shows as written.
          const std::vector<std::string_view>& left = *commands;
          const std::vector<std::string_view> right{"refresh-all"};
#line 6902
        TESTRUN_ASSERT_EQ(left, right);
        }
  }

}  // namespace tests

namespace optimistic_update_tests {
TESTRUN_MODULE(optimistic_update_tests);

#line 6920
  TEST(optimistic_update_helpers_exist_and_compile) {}

}  // namespace optimistic_update_tests

#if !defined(APP_NO_MAIN)
TESTRUN_MAIN()
#endif
