#include "shell/webview2/recovery_webview2.h"

namespace velmora::shell::webview2 {

Recovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind, int tries_so_far,
                      int unresponsive_reports) {
  Recovery wanted = Recovery::none;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      wanted = Recovery::recreate;
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      wanted = Recovery::reload;
      break;
    // A single report may be a busy system; a page that still hangs at the next one stays
    // frozen for good unless it is loaded again.
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (unresponsive_reports < kUnresponsiveReports) return Recovery::none;
      wanted = Recovery::reload;
      break;
    // The page has no frames of its own; every other process is started again by the runtime.
    default:
      return Recovery::none;
  }
  return tries_so_far < kRecoveryTries ? wanted : Recovery::give_up;
}

Creation after_creation(HRESULT result, bool created, bool window_open, int retries_so_far) {
  if (!window_open) return Creation::closed;
  if (SUCCEEDED(result) && created) return Creation::ready;
  // Options that differ from those of a running instance on the same profile: another try
  // meets the same instance.
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) return Creation::failed;
  return retries_so_far < kCreationRetries ? Creation::retry : Creation::failed;
}

}  // namespace velmora::shell::webview2
