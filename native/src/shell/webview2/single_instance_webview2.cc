#include "shell/webview2/single_instance_webview2.h"

#include <windows.h>

#include "shell/webview2/main_window_webview2.h"

namespace velmora::shell::webview2 {

void bring_running_window_forward() {
  for (int tries = 0; tries < 40; ++tries) {
    if (const HWND running = FindWindowW(kMainWindowClass, nullptr)) {
      if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
      SetForegroundWindow(running);
      return;
    }
    Sleep(50);
  }
}

}  // namespace velmora::shell::webview2
