#include "shell/webview2/main_window_webview2.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include <dwmapi.h>

#include "app_config.h"
#include "platform/win32/os_error_win32.h"
#include "shell/colour.h"
#include "shell/webview2/placement_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {
namespace {

constexpr wchar_t kClassName[] = L"VelmoraSwitchMainWindow";

// Windows 10 20H1 and later; mingw-w64's dwmapi.h does not name it yet.
constexpr DWORD kUseImmersiveDarkMode = 20;

constexpr DWORD kExtendedStyle = 0;

int system_metric_or(int index, int fallback) {
  const int value = GetSystemMetrics(index);
  return value > 0 ? value : fallback;
}

MONITORINFO monitor_of(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor;
}

}  // namespace

SIZE window_size_around(SIZE client, UINT dpi) {
  RECT frame{0, 0, client.cx, client.cy};
  AdjustWindowRectExForDpi(&frame, kMainWindowStyle, FALSE, kExtendedStyle, dpi);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

COLORREF background_colour() {
  return RGB(kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue);
}

std::string describe_window(HWND window) {
  wchar_t title[256]{};
  GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  RECT client{};
  GetClientRect(window, &client);
  const bool sizable = (GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) != 0;
  char details[96];
  std::snprintf(details, sizeof details, ", client %ldx%ld at %u dpi, %s",
                client.right - client.left, client.bottom - client.top, GetDpiForWindow(window),
                sizable ? "sizable" : "fixed size");
  return '"' + narrow(title) + '"' + details;
}

MainWindow::MainWindow(HINSTANCE instance, Events events)
    : instance_(instance), events_(std::move(events)) {}

Expected<std::unique_ptr<MainWindow>> MainWindow::create(HINSTANCE instance, Events events) {
  std::unique_ptr<MainWindow> self(new MainWindow(instance, std::move(events)));

  self->background_ = CreateSolidBrush(background_colour());
  if (self->background_ == nullptr) {
    return Failure{"no background brush: " + win32::describe_os_error(GetLastError())};
  }
  // A missing icon leaves the system's default one; the window works all the same.
  const int icon_width = system_metric_or(SM_CXICON, 32);
  const int icon_height = system_metric_or(SM_CYICON, 32);
  self->icon_ = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                              icon_width, icon_height, LR_DEFAULTCOLOR));

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hIcon = self->icon_;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = self->background_;
  window_class.lpszClassName = kClassName;
  self->window_class_ = RegisterClassExW(&window_class);
  if (self->window_class_ == 0) {
    return Failure{"the window class could not be registered: " +
                   win32::describe_os_error(GetLastError())};
  }

  // Created hidden, so that it appears at its final size and place.
  const std::wstring title = widen(app_config::kWindowTitle);
  const HWND window = CreateWindowExW(kExtendedStyle, kClassName, title.c_str(), kMainWindowStyle,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      nullptr, nullptr, instance, self.get());
  if (window == nullptr) {
    self->window_ = nullptr;
    return Failure{"the window could not be created: " + win32::describe_os_error(GetLastError())};
  }

  const BOOL dark = TRUE;
  DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);

  const SIZE size = self->fixed_size(GetDpiForWindow(window));
  const RECT work = monitor_of(window).rcWork;
  const POINT corner = clamped_into(work, centred_in(work, size), size);
  SetWindowPos(window, nullptr, corner.x, corner.y, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return self;
}

MainWindow::~MainWindow() {
  events_ = Events{};
  if (window_ != nullptr) DestroyWindow(window_);
  if (window_class_ != 0) UnregisterClassW(kClassName, instance_);
  if (icon_ != nullptr) DestroyIcon(icon_);
  if (background_ != nullptr) DeleteObject(background_);
}

void MainWindow::close() {
  closing_ = true;
  if (window_ != nullptr) DestroyWindow(window_);
}

RECT MainWindow::client_area() const {
  RECT area{};
  GetClientRect(window_, &area);
  return area;
}

SIZE MainWindow::fixed_size(UINT dpi) const {
  const double monitor_scale = static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
  return window_size_around(client_size_for_scale(monitor_scale * text_scale_), dpi);
}

void MainWindow::fit_page(double rasterization_scale) {
  if (!(rasterization_scale > 0)) return;
  const UINT dpi = GetDpiForWindow(window_);
  // What the user's text scale adds to the monitor's; kept for the next change of monitor.
  text_scale_ = rasterization_scale * USER_DEFAULT_SCREEN_DPI / static_cast<double>(dpi);
  const SIZE size = fixed_size(dpi);
  RECT frame{};
  GetWindowRect(window_, &frame);
  if (frame.right - frame.left == size.cx && frame.bottom - frame.top == size.cy) return;
  const POINT centred{(frame.left + frame.right - size.cx) / 2,
                      (frame.top + frame.bottom - size.cy) / 2};
  const POINT corner = clamped_into(monitor_of(window_).rcWork, centred, size);
  SetWindowPos(window_, nullptr, corner.x, corner.y, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      // One size, also for a maximize that comes some other way than the system menu.
      const SIZE fixed = fixed_size(GetDpiForWindow(window_));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = limits->ptMaxTrackSize = limits->ptMaxSize =
          POINT{fixed.cx, fixed.cy};
      return 0;
    }
    case WM_SYSCOMMAND:
      // Win+Up and a double click on the title bar ask for it even without the button.
      if ((wparam & 0xFFF0) == SC_MAXIMIZE) return 0;
      return DefWindowProcW(window_, message, wparam, lparam);
    case WM_GETDPISCALEDSIZE: {
      // Before a move to a monitor of another scale: the same logical client area there.
      *reinterpret_cast<SIZE*>(lparam) = fixed_size(static_cast<UINT>(wparam));
      return TRUE;
    }
    case WM_DPICHANGED: {
      // The suggestion has the size given above, placed where the system moves the window.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (wparam == SIZE_MAXIMIZED) {
        ShowWindow(window_, SW_RESTORE);
        return 0;
      }
      if (wparam == SIZE_MINIMIZED) {
        if (!std::exchange(minimized_, true) && events_.shown) events_.shown(false);
        return 0;
      }
      if (std::exchange(minimized_, false) && events_.shown) events_.shown(true);
      if (events_.resized) events_.resized();
      return 0;
    case WM_SETTINGCHANGE:
      if (events_.settings_changed) events_.settings_changed();
      return DefWindowProcW(window_, message, wparam, lparam);
    case WM_MOVE:
      if (events_.moved) events_.moved();
      return 0;
    case WM_SETFOCUS:
      if (events_.focused) events_.focused();
      return 0;
    case WM_CLOSE:
      close();
      return 0;
    case WM_DESTROY: {
      closing_ = true;
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      if (const auto closed = std::move(events_.closed)) closed();
      return 0;
    }
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

}  // namespace velmora::shell::webview2
