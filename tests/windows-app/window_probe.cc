// Looks at another program's top-level windows and talks to them as Windows would: for the
// tests of the real window under Wine.
//
// Usage: window-probe list CLASS [SECONDS]
//          waits (default 0 s) until a visible window of CLASS exists, then prints one line
//          per visible window of that class:
//          window PID "TITLE" frame L T R B client W H work L T R B monitor L T R B dpi N
//          iconic 0|1 owner X
//          where X is the owner's class and "title", or none
//        window-probe send CLASS MESSAGE WPARAM LPARAM [TIMEOUT_MS]
//          SendMessageTimeout to the first visible window of CLASS (default 2000 ms);
//          prints "result N", or "no answer" with exit status 2 when it timed out
//        window-probe post CLASS MESSAGE WPARAM LPARAM
//        window-probe show CLASS minimize|restore
// MESSAGE is a number or one of WM_NULL, WM_CLOSE, WM_QUERYENDSESSION, WM_ENDSESSION.
// Exit status 1 when no such window exists, 64 for unusable arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "wide_text.h"

namespace {

std::wstring class_of(HWND window) {
  wchar_t name[256]{};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring title_of(HWND window) {
  wchar_t title[512]{};
  GetWindowTextW(window, title, 512);
  return title;
}

struct Search {
  std::wstring class_name;
  std::vector<HWND> found;
};

BOOL CALLBACK look_at(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  if (IsWindowVisible(window) && class_of(window) == search.class_name) {
    search.found.push_back(window);
  }
  return TRUE;
}

std::vector<HWND> windows_of(const std::wstring& class_name, ULONGLONG wait_ms) {
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    Search search{class_name, {}};
    EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    if (!search.found.empty() || GetTickCount64() - started >= wait_ms) return search.found;
    Sleep(20);
  }
}

UINT message_named(const wchar_t* name) {
  if (std::wcscmp(name, L"WM_NULL") == 0) return WM_NULL;
  if (std::wcscmp(name, L"WM_CLOSE") == 0) return WM_CLOSE;
  if (std::wcscmp(name, L"WM_QUERYENDSESSION") == 0) return WM_QUERYENDSESSION;
  if (std::wcscmp(name, L"WM_ENDSESSION") == 0) return WM_ENDSESSION;
  return static_cast<UINT>(std::wcstoul(name, nullptr, 0));
}

void describe(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  RECT frame{};
  GetWindowRect(window, &frame);
  RECT client{};
  GetClientRect(window, &client);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const HWND owner = GetWindow(window, GW_OWNER);
  const std::string owner_text =
      owner == nullptr ? "none" : utf8(class_of(owner)) + " \"" + utf8(title_of(owner)) + "\"";
  std::printf(
      "window %lu \"%s\" frame %ld %ld %ld %ld client %ld %ld work %ld %ld %ld %ld monitor %ld "
      "%ld %ld %ld dpi %u iconic %d owner %s\n",
      process, utf8(title_of(window)).c_str(), frame.left, frame.top, frame.right, frame.bottom,
      client.right - client.left, client.bottom - client.top, work.left, work.top, work.right,
      work.bottom, monitor.rcMonitor.left, monitor.rcMonitor.top, monitor.rcMonitor.right,
      monitor.rcMonitor.bottom, GetDpiForWindow(window), IsIconic(window) ? 1 : 0,
      owner_text.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Sizes and places in physical pixels, as the program sees its own.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 3) {
    std::fprintf(stderr, "usage: window-probe list|send|post|show CLASS ...\n");
    return 64;
  }
  const std::wstring action = argv[1];
  const std::wstring class_name = argv[2];
  if (action == L"list") {
    const ULONGLONG wait = argc > 3 ? std::wcstoull(argv[3], nullptr, 10) * 1000 : 0;
    const std::vector<HWND> found = windows_of(class_name, wait);
    for (const HWND window : found) describe(window);
    std::fflush(stdout);
    return found.empty() ? 1 : 0;
  }
  const std::vector<HWND> found = windows_of(class_name, 0);
  if (found.empty()) {
    std::fprintf(stderr, "window-probe: no window of that class\n");
    return 1;
  }
  const HWND window = found.front();
  if ((action == L"send" || action == L"post") && argc >= 6) {
    const UINT message = message_named(argv[3]);
    const auto wparam = static_cast<WPARAM>(std::wcstoull(argv[4], nullptr, 0));
    const auto lparam = static_cast<LPARAM>(std::wcstoll(argv[5], nullptr, 0));
    if (action == L"post") return PostMessageW(window, message, wparam, lparam) ? 0 : 1;
    const UINT timeout = argc > 6 ? static_cast<UINT>(std::wcstoul(argv[6], nullptr, 10)) : 2000;
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, timeout, &result) ==
        0) {
      std::printf("no answer\n");
      return 2;
    }
    std::printf("result %llu\n", static_cast<unsigned long long>(result));
    return 0;
  }
  if (action == L"show" && argc == 4) {
    const std::wstring how = argv[3];
    ShowWindow(window, how == L"minimize" ? SW_MINIMIZE : SW_RESTORE);
    return 0;
  }
  std::fprintf(stderr, "window-probe: unusable arguments\n");
  return 64;
}
