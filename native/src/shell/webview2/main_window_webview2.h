#pragma once

#include <functional>
#include <memory>
#include <string>

#include <windows.h>

#include "base/expected.h"

namespace velmora::shell::webview2 {

// The group that Windows shows as the file's icon: the lowest ID, by the resource convention.
inline constexpr int kIconGroup = 32512;

// The main window's client area for a monitor's DPI, in physical pixels.
SIZE client_size_for_dpi(UINT dpi);

// The whole window for that client area: frame and title bar added for the same DPI.
SIZE window_size_for_dpi(UINT dpi);

// The top-left corner that centres a window of `size` in `area`.
POINT centred_in(const RECT& area, SIZE size);

// The window's background colour as GDI takes it.
COLORREF background_colour();

// What a test needs to know of a shown window: "\"TITLE\", client WxH at DPI dpi, fixed size".
std::string describe_window(HWND window);

// The program's only window: fixed size, centred on its monitor, dark title bar, painted in
// the background colour until the web view covers it.
class MainWindow {
 public:
  struct Events {
    std::function<void()> resized;  // the client area changed; the web view follows it
    std::function<void()> moved;
    std::function<void()> focused;
    std::function<void()> closed;  // the window has been destroyed
  };

  // Creates and shows the window; the failure names the step and the system's reason.
  static Expected<std::unique_ptr<MainWindow>> create(HINSTANCE instance, Events events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  RECT client_area() const;

 private:
  MainWindow(HINSTANCE instance, Events events);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

  HINSTANCE instance_;
  Events events_;
  HBRUSH background_ = nullptr;
  HICON icon_ = nullptr;
  ATOM window_class_ = 0;
  HWND window_ = nullptr;
};

}  // namespace velmora::shell::webview2
