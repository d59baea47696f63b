// The application's two tests written for GoogleTest: the same refresh action and recording
// double, so the two executables differ only in the framework around them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Runs a small refresh action against a recording double under GoogleTest. The first test passes
// the double to refresh_dashboard, which makes one call on it and turns the result into a receipt,
// and then checks both the receipt and the recorded command. The second test has an empty body, so
// it adds only the framework's own cost.
struct BackendResult {
  std::optional<std::string> error;
  bool succeeded() const { return !error; }
};

struct UiReceipt {
  std::optional<std::string> target;
  std::optional<std::string> error;
  bool succeeded = false;
};

template <class Backend>
UiReceipt refresh_dashboard(const Backend& backend, std::optional<std::string> target) {
  // Presence decides, not content: a target holding an empty string still goes to refresh_one.
  BackendResult result = target ? backend.refresh_one(*target) : backend.refresh_all();
  if (result.succeeded()) return {std::move(target), std::nullopt, true};
  return {std::move(target), std::move(result.error), false};
}

class RecordingBackend {
 public:
  BackendResult refresh_all() const {
    commands_.push_back("refresh-all");
    if (fail_refresh_) return {std::string("refresh failed")};
    return {};
  }
  BackendResult refresh_one(std::string_view) const { return {}; }
  const std::vector<const char*>& commands() const { return commands_; }

 private:
  // Mutable because refresh_dashboard takes the back end by const reference, yet refresh_all has
  // to record its call.
  mutable std::vector<const char*> commands_;
  mutable bool fail_refresh_ = false;
};

}  // namespace

TEST(dashboard_refresh_tests, ui_refresh_all_path) {
  const RecordingBackend backend;
  const UiReceipt ui_receipt = refresh_dashboard(backend, std::nullopt);
  ASSERT_TRUE(ui_receipt.succeeded);
  ASSERT_EQ(backend.commands(), std::vector<const char*>{"refresh-all"});
}

TEST(optimistic_update_tests, optimistic_update_helpers_exist_and_compile) {}
