/*
 * Checks, without a web view or a window, the decisions that follow a failed web view process and
 * an attempt to create the environment or the controller. Both tests are tables: a row holds the
 * inputs and the decision expected, and a loop feeds the rows to recovery_for or after_creation.
 * Rows stand on both sides of each limit, so changing kRecoveryTries, kUnresponsiveReports or
 * kCreationRetries makes rows fail here.
 */
#include "shell/webview2/recovery_webview2.h"

#include <gtest/gtest.h>

namespace velmora::shell::webview2 {
namespace {

// The count is of tries already made: with kRecoveryTries at 3, two earlier tries still allow a
// third, while three give up. Kinds that need no action return before that limit is looked at, so
// the GPU row expects none even after 3 tries.
TEST(ProcessRecovery, ReloadsForTheRendererRecreatesForTheBrowserAndGivesUpAfterAFewTries) {
  const struct {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int tries;
    Recovery expected;
    // Rows for other kinds can leave this out, because recovery_for reads it only for an
    // unresponsive renderer.
    int unresponsive_reports = 0;
  } cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 0, Recovery::recreate},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 2, Recovery::recreate},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 3, Recovery::give_up},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 0, Recovery::reload},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 2, Recovery::reload},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 3, Recovery::give_up},
      // Reported again every few seconds until the page answers: the first report waits, the
      // next reloads, as one of the recoveries.
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 0, Recovery::none, 1},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 0, Recovery::reload, 2},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 2, Recovery::reload, 5},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 3, Recovery::none, 1},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 3, Recovery::give_up, 2},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, 0, Recovery::none},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, 3, Recovery::none},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, 0, Recovery::none},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED, 0, Recovery::none},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, 0, Recovery::none},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(recovery_for(test.kind, test.tries, test.unresponsive_reports), test.expected)
        << "kind " << static_cast<int>(test.kind) << ", " << test.tries << " tries, "
        << test.unresponsive_reports << " unresponsive reports";
  }
}

// The same rule for the environment and for the controller.
TEST(Creation, AClosedWindowEndsItAndAFailureIsTriedOnceMore) {
  // The wrapped form is what after_creation compares with. While the window is open, this failure
  // ends the creation even with a retry left.
  const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  const struct {
    const char* what;
    HRESULT result;
    // Passed as `created`. It is separate from the result because success without an object counts
    // as a failure: S_OK with false and no retries so far gives retry.
    bool has_controller;
    // Looked at before the result, so even S_OK with a controller gives closed once the window has
    // gone.
    bool window_open;
    // Retries already made: with kCreationRetries at 1, a failure at 0 is tried again and a
    // failure at 1 is final. A success is ready at either count.
    int retries;
    Creation expected;
  } cases[] = {
      {"created", S_OK, true, true, 0, Creation::ready},
      {"created on the retry", S_OK, true, true, 1, Creation::ready},
      {"window closed: E_ABORT", E_ABORT, false, false, 0, Creation::closed},
      {"window closed, a late success", S_OK, true, false, 0, Creation::closed},
      {"window closed, another failure", E_FAIL, false, false, 1, Creation::closed},
      {"browser process gone", E_FAIL, false, true, 0, Creation::retry},
      {"no environment: profile folder refused", E_ACCESSDENIED, false, true, 0, Creation::retry},
      {"no environment again", E_ACCESSDENIED, false, true, 1, Creation::failed},
      {"no access to the profile", E_UNEXPECTED, false, true, 0, Creation::retry},
      {"runtime removed by an update", HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), false, true,
       0, Creation::retry},
      {"success without a controller", S_OK, false, true, 0, Creation::retry},
      {"failed again after the retry", E_FAIL, false, true, 1, Creation::failed},
      {"options unlike the running instance's", invalid_state, false, true, 0, Creation::failed},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(after_creation(test.result, test.has_controller, test.window_open, test.retries),
              test.expected)
        << test.what;
  }
}

}  // namespace
}  // namespace velmora::shell::webview2
