/*
 * Works out the main window's rectangle, client size and zoom from plain numbers, keeping no
 * state. In fit_window the page's scale and the room the frame leaves give the zoom, the zoomed
 * page gives the client area and the window around it, and the corner is chosen last, since
 * centring and clamping need the final size.
 */
#include "shell/webview2/placement_webview2.h"

#include <algorithm>
#include <cmath>

#include "app_config.h"

namespace velmora::shell::webview2 {
namespace {

// 580 × 1.1 comes out a hair above 638; that hair is no pixel.
LONG scaled_up(double length) {
  return static_cast<LONG>(std::ceil(length - 1e-6));
}

LONG clamped(LONG start, LONG length, LONG area_start, LONG area_end) {
  // Must come before std::clamp, whose lower bound may not lie above its upper one, as it would
  // for a window longer than the area.
  if (length >= area_end - area_start) return area_start;
  return std::clamp(start, area_start, area_end - length);
}

double text_scale_in_range(double scale) {
  if (!(scale > 0)) return kMinTextScale;  // also NaN
  return std::clamp(scale, kMinTextScale, kMaxTextScale);
}

}  // namespace

SIZE client_size_for_scale(double scale) {
  if (!(scale > 0)) scale = 1;
  return SIZE{scaled_up(app_config::kWindowWidth * scale),
              scaled_up(app_config::kWindowHeight * scale)};
}

SIZE client_size_for_dpi(UINT dpi) {
  return client_size_for_scale(static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI);
}

POINT centred_in(const RECT& area, SIZE size) {
  return POINT{area.left + (area.right - area.left - size.cx) / 2,
               area.top + (area.bottom - area.top - size.cy) / 2};
}

POINT clamped_into(const RECT& area, POINT corner, SIZE size) {
  return POINT{clamped(corner.x, size.cx, area.left, area.right),
               clamped(corner.y, size.cy, area.top, area.bottom)};
}

double page_scale(double monitor_scale, double text_scale, double rasterization_scale) {
  if (!(monitor_scale > 0)) monitor_scale = 1;
  // A web view's scale of 1.875 on a 1.5 monitor implies text at 1.25, and `text_scale` is then
  // ignored.
  const double text = rasterization_scale > 0 ? rasterization_scale / monitor_scale : text_scale;
  return monitor_scale * text_scale_in_range(text);
}

std::optional<WindowFit> fit_window(const FitRequest& request) {
  if (request.minimized) return std::nullopt;
  const double scale =
      page_scale(request.monitor_scale, request.text_scale, request.rasterization_scale);
  // At least one pixel, so the divisions for the zoom never meet a zero.
  const double page_width = std::max<LONG>(request.page.cx, 1) * scale;
  const double page_height = std::max<LONG>(request.page.cy, 1) * scale;
  const RECT& work = request.work_area;
  const double room_width = static_cast<double>(work.right - work.left - request.frame.cx);
  const double room_height = static_cast<double>(work.bottom - work.top - request.frame.cy);
  // A 580 × 560 page at scale 2.25 needs 1305 × 1260; with room for 1906 × 995, the height decides
  // and the zoom is 995 / 1260, about 0.79.
  const double zoom = std::clamp(
      std::min({1.0, room_width / page_width, room_height / page_height}), kMinZoom, 1.0);

  const SIZE client{scaled_up(page_width * zoom), scaled_up(page_height * zoom)};
  const SIZE size{client.cx + request.frame.cx, client.cy + request.frame.cy};
  POINT corner = centred_in(work, size);
  if (request.centre)
    corner = POINT{request.centre->x - size.cx / 2, request.centre->y - size.cy / 2};
  corner = clamped_into(work, corner, size);
  return WindowFit{RECT{corner.x, corner.y, corner.x + size.cx, corner.y + size.cy}, client, zoom};
}

}  // namespace velmora::shell::webview2
