#pragma once

#include <windows.h>

// Where the main window goes and how large its client area is, apart from any window.
namespace velmora::shell::webview2 {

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

}  // namespace velmora::shell::webview2
