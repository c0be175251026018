#include "shell/webview2/single_instance_webview2.h"

#include <string>
#include <utility>

#include "shell/webview2/main_window_webview2.h"

namespace velmora::shell::webview2 {
namespace {

// How long one try waits for the window's answer; a hung window is not waited for at all.
constexpr UINT kAnswerMs = 1000;

BOOL CALLBACK look_at(HWND window, LPARAM found) {
  wchar_t name[64]{};
  GetClassNameW(window, name, 64);
  // A start that failed keeps its window, disabled, behind its failure box: it is no longer
  // the running program, and another start may be.
  if (std::wstring_view(name) != kMainWindowClass || !IsWindowEnabled(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

HWND running_window() {
  HWND found = nullptr;
  EnumWindows(look_at, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Whether the window took the text.
bool hand_over(HWND window, std::string_view text) {
  COPYDATASTRUCT data{};
  data.dwData = kHandOverTag;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = const_cast<char*>(text.data());
  DWORD_PTR taken = FALSE;
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, kAnswerMs, &taken) != 0 &&
         taken == TRUE;
}

}  // namespace

bool hand_over_to_running_window(std::string_view text, const std::function<void()>& waiting) {
  const ULONGLONG until = GetTickCount64() + kRunningWindowWaitMs;
  bool told = false;
  for (;;) {
    if (const HWND running = running_window(); running && hand_over(running, text)) {
      if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
      SetForegroundWindow(running);
      return true;
    }
    if (GetTickCount64() >= until) return false;
    if (!std::exchange(told, true) && waiting) waiting();
    Sleep(50);
  }
}

}  // namespace velmora::shell::webview2
