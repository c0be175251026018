#include "shell/webview2/recovery_webview2.h"

namespace velmora::shell::webview2 {

Recovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind, int tries_so_far) {
  Recovery wanted = Recovery::none;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      wanted = Recovery::recreate;
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      wanted = Recovery::reload;
      break;
    // An unresponsive renderer is reported every few seconds until it answers again; the page
    // has no frames of its own; every other process is started again by the runtime.
    default:
      return Recovery::none;
  }
  return tries_so_far < kRecoveryTries ? wanted : Recovery::give_up;
}

Creation after_controller_creation(HRESULT result, bool has_controller, bool window_open,
                                   int retries_so_far) {
  if (!window_open) return Creation::closed;
  if (SUCCEEDED(result) && has_controller) return Creation::ready;
  // Options that differ from those of a running instance on the same profile: another try
  // meets the same instance.
  if (result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) return Creation::failed;
  return retries_so_far < kCreationRetries ? Creation::retry : Creation::failed;
}

}  // namespace velmora::shell::webview2
