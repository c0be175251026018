#include "shell/webview2/main_window_webview2.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <dwmapi.h>

#include "app_config.h"
#include "platform/win32/os_error_win32.h"
#include "shell/colour.h"
#include "shell/webview2/placement_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE from Windows 10 20H1 on, and the value the builds from 1809
// until then took; mingw-w64's dwmapi.h names neither.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;
constexpr DWORD kWindows10Build20H1 = 19041;

constexpr DWORD kExtendedStyle = 0;

int system_metric_or(int index, int fallback) {
  const int value = GetSystemMetrics(index);
  return value > 0 ? value : fallback;
}

RECT work_area_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  return info.rcWork;
}

RECT work_area_of(HWND window) {
  return work_area_of(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

POINT centre_of(const RECT& frame) {
  return POINT{(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2};
}

// The real build, which GetVersionEx would give only to a program that names the newest
// Windows in its manifest.
DWORD windows_build() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get_version = ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                       GetProcAddress(ntdll, "RtlGetVersion")))
                                 : nullptr;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (get_version == nullptr || get_version(&version) != 0) return 0;
  return version.dwBuildNumber;
}

bool high_contrast() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) != FALSE &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace

SIZE window_size_around(SIZE client, UINT dpi) {
  RECT frame{0, 0, client.cx, client.cy};
  AdjustWindowRectExForDpi(&frame, kMainWindowStyle, FALSE, kExtendedStyle, dpi);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

std::optional<DWORD> dark_title_bar_attribute(DWORD build, bool high_contrast) {
  if (high_contrast) return std::nullopt;
  return build >= kWindows10Build20H1 ? kUseImmersiveDarkMode : kUseImmersiveDarkModeBefore20H1;
}

double system_text_scale() {
  DWORD percent = 0;
  DWORD size = sizeof percent;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                   RRF_RT_REG_DWORD, nullptr, &percent, &size) != ERROR_SUCCESS) {
    return 1.0;
  }
  return percent / 100.0;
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
  window_class.lpszClassName = kMainWindowClass;
  self->window_class_ = RegisterClassExW(&window_class);
  if (self->window_class_ == 0) {
    return Failure{"the window class could not be registered: " +
                   win32::describe_os_error(GetLastError())};
  }

  // Created hidden, so that it appears at its final size and place.
  const std::wstring title = widen(app_config::kWindowTitle);
  const HWND window = CreateWindowExW(kExtendedStyle, kMainWindowClass, title.c_str(),
                                      kMainWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, nullptr, nullptr, instance, self.get());
  if (window == nullptr) {
    self->window_ = nullptr;
    return Failure{"the window could not be created: " + win32::describe_os_error(GetLastError())};
  }

  // An older Windows ignores the attribute; the title bar is then the system's.
  if (const std::optional<DWORD> attribute =
          dark_title_bar_attribute(windows_build(), high_contrast())) {
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(window, *attribute, &dark, sizeof dark);
  }

  // The first size already holds the user's text scale: the web view tells of it only later.
  self->text_scale_ = system_text_scale();
  if (const std::optional<WindowFit> fit =
          self->fit_at(GetDpiForWindow(window), work_area_of(window), std::nullopt)) {
    self->apply(*fit);
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return self;
}

MainWindow::~MainWindow() {
  events_ = Events{};
  if (window_ != nullptr) DestroyWindow(window_);
  if (window_class_ != 0) UnregisterClassW(kMainWindowClass, instance_);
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

std::optional<WindowFit> MainWindow::fit_at(UINT dpi, const RECT& work,
                                            std::optional<POINT> centre) const {
  FitRequest request;
  request.page = SIZE{app_config::kWindowWidth, app_config::kWindowHeight};
  request.monitor_scale = static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
  request.text_scale = text_scale_;
  // The web view's scale is the old monitor's until it hears of the new one.
  request.rasterization_scale =
      rasterization_scale_ > 0 && dpi == rasterized_dpi_ ? rasterization_scale_ : 0;
  request.frame = window_size_around(SIZE{0, 0}, dpi);
  request.work_area = work;
  request.centre = centre;
  request.minimized = IsIconic(window_) != FALSE;
  return fit_window(request);
}

void MainWindow::apply(const WindowFit& fit) {
  size_ = SIZE{fit.window.right - fit.window.left, fit.window.bottom - fit.window.top};
  RECT frame{};
  GetWindowRect(window_, &frame);
  if (!EqualRect(&frame, &fit.window)) {
    SetWindowPos(window_, nullptr, fit.window.left, fit.window.top, size_.cx, size_.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (fit.zoom != zoom_) {
    zoom_ = fit.zoom;
    if (events_.zoomed) events_.zoomed(zoom_);
  }
}

void MainWindow::refit() {
  RECT frame{};
  GetWindowRect(window_, &frame);
  if (const std::optional<WindowFit> fit =
          fit_at(GetDpiForWindow(window_), work_area_of(window_), centre_of(frame))) {
    apply(*fit);
  }
}

void MainWindow::fit_page(double rasterization_scale) {
  if (!(rasterization_scale > 0)) return;
  rasterization_scale_ = rasterization_scale;
  rasterized_dpi_ = GetDpiForWindow(window_);
  // What the user's text scale adds to the monitor's; kept for the next change of monitor.
  text_scale_ =
      rasterization_scale * USER_DEFAULT_SCREEN_DPI / static_cast<double>(rasterized_dpi_);
  refit();
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // No exception may unwind through the system's frames that called this.
  try {
    return self->handle(message, wparam, lparam);
  } catch (...) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      // One size, also for a maximize that comes some other way than the system menu.
      if (size_.cx == 0) return DefWindowProcW(window_, message, wparam, lparam);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = limits->ptMaxTrackSize = limits->ptMaxSize =
          POINT{size_.cx, size_.cy};
      return 0;
    }
    case WM_SYSCOMMAND:
      // Win+Up and a double click on the title bar ask for it even without the button.
      if ((wparam & 0xFFF0) == SC_MAXIMIZE) return 0;
      return DefWindowProcW(window_, message, wparam, lparam);
    case WM_GETDPISCALEDSIZE: {
      // Before a move to a monitor of another scale: the same logical client area there, in
      // its work area. Dragged, the window goes where the pointer is; else its monitor changed
      // its scale.
      POINT pointer{};
      const HMONITOR monitor = moving_ && GetCursorPos(&pointer)
                                   ? MonitorFromPoint(pointer, MONITOR_DEFAULTTONEAREST)
                                   : MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
      const std::optional<WindowFit> fit =
          fit_at(static_cast<UINT>(wparam), work_area_of(monitor), std::nullopt);
      if (!fit) return FALSE;
      *reinterpret_cast<SIZE*>(lparam) =
          SIZE{fit->window.right - fit->window.left, fit->window.bottom - fit->window.top};
      return TRUE;
    }
    case WM_DPICHANGED: {
      // The suggestion sits where the system moves the window; the fit is for its monitor.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      const POINT centre = centre_of(*suggested);
      std::optional<WindowFit> fit =
          fit_at(LOWORD(wparam), work_area_of(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST)),
                 centre);
      if (!fit) return 0;
      if (moving_) {
        // Under the pointer while it drags; brought inside the work area when it lets go.
        const LONG width = fit->window.right - fit->window.left;
        const LONG height = fit->window.bottom - fit->window.top;
        fit->window = RECT{centre.x - width / 2, centre.y - height / 2, 0, 0};
        fit->window.right = fit->window.left + width;
        fit->window.bottom = fit->window.top + height;
      }
      apply(*fit);
      return 0;
    }
    case WM_ENTERSIZEMOVE:
      moving_ = true;
      return 0;
    case WM_EXITSIZEMOVE:
      // Perhaps on another monitor of the same scale, whose work area differs.
      moving_ = false;
      refit();
      return 0;
    case WM_DISPLAYCHANGE:
      refit();
      return DefWindowProcW(window_, message, wparam, lparam);
    case WM_SIZE:
      if (wparam == SIZE_MAXIMIZED) {
        ShowWindow(window_, SW_RESTORE);
        return 0;
      }
      if (wparam == SIZE_MINIMIZED) {
        if (!std::exchange(minimized_, true) && events_.shown) events_.shown(false);
        return 0;
      }
      if (std::exchange(minimized_, false)) {
        if (events_.shown) events_.shown(true);
        // What changed while it was minimized (scale, text size, screens) is fitted only now.
        refit();
      }
      if (events_.resized) events_.resized();
      return 0;
    case WM_SETTINGCHANGE:
      if (wparam == SPI_SETWORKAREA) refit();
      // Before there is a web view to tell of it, the text scale is read again.
      if (rasterization_scale_ == 0) {
        text_scale_ = system_text_scale();
        refit();
      }
      if (events_.settings_changed) events_.settings_changed();
      return DefWindowProcW(window_, message, wparam, lparam);
    case WM_QUERYENDSESSION:
      // Nothing to save: Windows (or the Restart Manager, for an update) may end it.
      return TRUE;
    case WM_ENDSESSION:
      // Once this returns, the process may be ended at any moment: close as the user would.
      if (wparam != FALSE) return handle(WM_CLOSE, 0, 0);
      return 0;
    case WM_MOVE:
      if (events_.moved) events_.moved();
      return 0;
    case WM_SETFOCUS:
      if (events_.focused) events_.focused();
      return 0;
    case WM_COPYDATA: {
      // Anything in the session may send it; only a second start's hand-over is taken.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (data == nullptr || data->dwData != kHandOverTag || data->cbData > kHandOverLimit ||
          (data->cbData != 0 && data->lpData == nullptr) || !events_.handed_over) {
        return FALSE;
      }
      events_.handed_over(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      return TRUE;
    }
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
