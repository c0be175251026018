#pragma once

#include <functional>
#include <memory>
#include <string>

#include <windows.h>

#include "base/expected.h"

namespace velmora::shell::webview2 {

// The group that Windows shows as the file's icon: the lowest ID, by the resource convention.
inline constexpr int kIconGroup = 32512;

// The main window's style: caption, system menu, close and minimize, but no sizing border and
// no maximize button, which Windows then shows disabled.
inline constexpr DWORD kMainWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The whole window around a client area of `client` physical pixels at `dpi`.
SIZE window_size_around(SIZE client, UINT dpi);

// The window's background colour as GDI takes it.
COLORREF background_colour();

// What a test needs to know of a shown window: "\"TITLE\", client WxH at DPI dpi, fixed size".
std::string describe_window(HWND window);

// The program's only window: fixed size, centred on its monitor inside its work area, dark
// title bar, painted in the background colour until the web view covers it. Its client area
// gives the page the configured size in CSS pixels at the monitor's scale and the user's text
// scale, and keeps it when the window moves to a monitor of another scale.
class MainWindow {
 public:
  struct Events {
    std::function<void()> resized;  // the client area changed; the web view follows it
    std::function<void()> moved;
    std::function<void()> focused;
    std::function<void(bool visible)> shown;  // minimized (false) or restored (true)
    std::function<void()> settings_changed;   // a system setting, such as the text scale
    std::function<void()> closed;             // the window has been destroyed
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

 private:
  MainWindow(HINSTANCE instance, Events events);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // The one size of the whole window at `dpi`, with the text scale last seen.
  SIZE fixed_size(UINT dpi) const;

  HINSTANCE instance_;
  Events events_;
  HBRUSH background_ = nullptr;
  HICON icon_ = nullptr;
  ATOM window_class_ = 0;
  HWND window_ = nullptr;
  double text_scale_ = 1.0;
  bool minimized_ = false;
  bool closing_ = false;
};

}  // namespace velmora::shell::webview2
