#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "base/expected.h"
#include "shell/webview2/placement_webview2.h"

namespace velmora::shell::webview2 {

// The group that Windows shows as the file's icon: the lowest ID, by the resource convention.
inline constexpr int kIconGroup = 32512;

// The main window's class, which no other program's window has; a second start finds the first
// one's window by it.
inline constexpr wchar_t kMainWindowClass[] = L"VelmoraSwitchMainWindow";

// A second start's WM_COPYDATA to the running window carries this in dwData, and at most
// kHandOverLimit bytes: the requests of its command line as text.
inline constexpr ULONG_PTR kHandOverTag = 0x56534831;  // "VSH1"
inline constexpr DWORD kHandOverLimit = 4096;

// The main window's style: caption, system menu, close and minimize, but no sizing border and
// no maximize button, which Windows then shows disabled.
inline constexpr DWORD kMainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The whole window around a client area of `client` physical pixels at `dpi`.
SIZE window_size_around(SIZE client, UINT dpi);

// The window's background colour as GDI takes it.
COLORREF background_colour();

// The window attribute that asks for the dark title bar on this build of Windows, or nothing in
// high contrast, whose colours the user chose.
std::optional<DWORD> dark_title_bar_attribute(DWORD build, bool high_contrast);

// The user's text scale ("Text size" in Settings) as the system keeps it, 1.0 where it keeps
// none.
double system_text_scale();

// What a test needs to know of a shown window: "\"TITLE\", client WxH at DPI dpi, fixed size".
std::string describe_window(HWND window);

// The program's only window: fixed size, centred on its monitor inside its work area, dark
// title bar, painted in the background colour until the web view covers it. Its client area
// gives the page the configured size in CSS pixels at the monitor's scale and the user's text
// scale, and keeps it when the window moves to a monitor of another scale. Where that would
// not fit the work area, the window fits it and the page's zoom is lowered to match.
class MainWindow {
 public:
  struct Events {
    std::function<void()> resized;  // the client area changed; the web view follows it
    std::function<void()> moved;
    std::function<void()> focused;
    std::function<void(bool visible)> shown;  // minimized (false) or restored (true)
    std::function<void()> settings_changed;   // a system setting, such as the text scale
    std::function<void(double zoom)> zoomed;  // the page's zoom that fits the window
    std::function<void()> closed;             // the window has been destroyed
    // What a second start handed over; valid only during the call.
    std::function<void(std::string_view text)> handed_over;
  };

  // Creates and shows the window; the failure names the step and the system's reason.
  static Expected<std::unique_ptr<MainWindow>> create(HINSTANCE instance, Events events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  RECT client_area() const;
  bool minimized() const { return IsIconic(window_) != FALSE; }
  // From the user's close or close() on: what is still being created for the window is moot.
  bool closing() const { return closing_; }
  void close();

  // Sizes the client area for the web view's rasterization scale (the monitor's scale times
  // the user's text scale), keeping the window's centre where the work area allows.
  void fit_page(double rasterization_scale);
  // The page's zoom for the window's present size: 1 where the page fits at the user's scale.
  double zoom() const { return zoom_; }

 private:
  MainWindow(HINSTANCE instance, Events events);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // The window's size and place at `dpi` in `work`, or nothing while it is minimized.
  std::optional<WindowFit> fit_at(UINT dpi, const RECT& work, std::optional<POINT> centre) const;
  // Sizes and places the window on its monitor, keeping its centre where it can.
  void refit();
  void apply(const WindowFit& fit);

  HINSTANCE instance_;
  Events events_;
  HBRUSH background_ = nullptr;
  HICON icon_ = nullptr;
  ATOM window_class_ = 0;
  HWND window_ = nullptr;
  double text_scale_ = 1.0;
  double rasterization_scale_ = 0;  // the web view's, 0 until it tells of one
  UINT rasterized_dpi_ = 0;         // the monitor's DPI it was for
  double zoom_ = 1.0;
  SIZE size_{};  // of the whole window, as last fitted
  bool minimized_ = false;
  bool moving_ = false;
  bool closing_ = false;
};

}  // namespace velmora::shell::webview2
