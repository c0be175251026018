// Waits for another program's message box, found by its title, and prints what it says and
// which windows that program showed before it. It only looks: answering the box is left to the
// test, as a user's key press.
//
// Usage: message-box-reader TITLE [SECONDS]     (default: 20 s)
// Prints "text: LINE" for each line of the box's message, "button: TEXT" for each button and
// "earlier window: CLASS "TITLE"" for each window of the same process seen before the box.
// Exit status 0 when the box came, 1 when it did not, 64 for unusable arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

struct Seen {
  DWORD process = 0;
  std::wstring class_name;
  std::wstring title;
};

std::wstring class_of(HWND window) {
  wchar_t name[256]{};
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void print(const char* label, const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  std::printf("%s: %s\n", label, utf8.c_str());
}

// Every visible top-level window, by the order in which this program first saw it.
struct Watch {
  std::map<HWND, Seen> seen;
  std::vector<HWND> order;
  const wchar_t* title;
  HWND box = nullptr;
};

BOOL CALLBACK look_at(HWND window, LPARAM data) {
  auto& watch = *reinterpret_cast<Watch*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  if (!watch.seen.contains(window)) {
    Seen seen;
    GetWindowThreadProcessId(window, &seen.process);
    seen.class_name = class_of(window);
    seen.title = text_of(window);
    watch.seen.emplace(window, seen);
    watch.order.push_back(window);
  }
  const Seen& seen = watch.seen[window];
  if (seen.class_name == L"#32770" && seen.title == watch.title) watch.box = window;
  return TRUE;
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
  const std::wstring name = class_of(control);
  const std::wstring text = text_of(control);
  if (text.empty()) return TRUE;
  if (_wcsicmp(name.c_str(), L"Button") == 0) {
    print("button", text);
  } else if (_wcsicmp(name.c_str(), L"Static") == 0) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos) end = text.size();
      std::wstring line = text.substr(start, end - start);
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      print("text", line);
      start = end + 1;
    }
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: message-box-reader TITLE [SECONDS]\n");
    return 64;
  }
  Watch watch;
  watch.title = argv[1];
  const ULONGLONG limit = (argc == 3 ? std::wcstoull(argv[2], nullptr, 10) : 20) * 1000;
  const ULONGLONG started = GetTickCount64();
  while (watch.box == nullptr) {
    EnumWindows(look_at, reinterpret_cast<LPARAM>(&watch));
    if (watch.box != nullptr) break;
    if (GetTickCount64() - started > limit) {
      std::fprintf(stderr, "message-box-reader: no box came\n");
      return 1;
    }
    Sleep(5);
  }
  EnumChildWindows(watch.box, print_control, 0);
  const DWORD program = watch.seen[watch.box].process;
  for (const HWND window : watch.order) {
    const Seen& seen = watch.seen[window];
    if (window == watch.box || seen.process != program) continue;
    print("earlier window", seen.class_name + L" \"" + seen.title + L"\"");
  }
  std::fflush(stdout);
  return 0;
}
