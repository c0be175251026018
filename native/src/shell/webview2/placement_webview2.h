#pragma once

#include <optional>

#include <windows.h>

// Where the main window goes, how large it is and how far the page is zoomed, apart from any
// window.
namespace velmora::shell::webview2 {

// The system's range of the user's text scale ("Text size" in Settings).
inline constexpr double kMinTextScale = 1.0;
inline constexpr double kMaxTextScale = 2.25;
// The web view's own lower bound of its zoom; below it, the window no longer fits.
inline constexpr double kMinZoom = 0.25;

// The client area, in physical pixels, that gives the page the configured size in CSS pixels
// when each of them takes `scale` physical pixels: the web view's rasterization scale, the
// monitor's scale times the user's text scale. Rounded up, so the page never loses a pixel.
SIZE client_size_for_scale(double scale);

// For a monitor's DPI alone, with text at 100 %.
SIZE client_size_for_dpi(UINT dpi);

// The top-left corner that centres a window of `size` in `area`.
POINT centred_in(const RECT& area, SIZE size);

// `corner` moved as little as puts a window of `size` inside `area`. A window larger than the
// area starts at its top or left edge, so the title bar is never above the work area.
POINT clamped_into(const RECT& area, POINT corner, SIZE size);

// The physical pixels of one CSS pixel at zoom 1: the monitor's scale times the user's text
// scale. The web view's rasterization scale holds both, once there is one (0 until then);
// the text scale it implies and the one read from the system are both held to their range.
double page_scale(double monitor_scale, double text_scale, double rasterization_scale);

struct FitRequest {
  SIZE page;                       // the page, in CSS pixels
  double monitor_scale = 1;        // the monitor's DPI over 96
  double text_scale = 1;           // as the system reports it, before any web view
  double rasterization_scale = 0;  // the web view's, or 0 while there is none
  SIZE frame{};                    // what the title bar and borders add to the client area
  RECT work_area{};                // of the window's monitor, in physical pixels
  std::optional<POINT> centre;     // kept where the area allows; centred in it without one
  bool minimized = false;
};

struct WindowFit {
  RECT window;  // the whole window, inside the work area
  SIZE client;
  double zoom;  // 1, or lowered just enough that the whole page fits the client area
};

// The window's rectangle and the page's zoom for `request`; nothing while the window is
// minimized, since the rectangle Windows reports then is not the window's.
std::optional<WindowFit> fit_window(const FitRequest& request);

}  // namespace velmora::shell::webview2
