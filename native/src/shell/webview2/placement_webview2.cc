#include "shell/webview2/placement_webview2.h"

#include <algorithm>
#include <cmath>

#include "app_config.h"

namespace velmora::shell::webview2 {
namespace {

LONG scaled_up(int logical, double scale) {
  // 580 × 1.1 comes out a hair above 638; that hair is no pixel.
  return static_cast<LONG>(std::ceil(logical * scale - 1e-6));
}

LONG clamped(LONG start, LONG length, LONG area_start, LONG area_end) {
  if (length >= area_end - area_start) return area_start;
  return std::clamp(start, area_start, area_end - length);
}

}  // namespace

SIZE client_size_for_scale(double scale) {
  if (!(scale > 0)) scale = 1;
  return SIZE{scaled_up(app_config::kWindowWidth, scale),
              scaled_up(app_config::kWindowHeight, scale)};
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

}  // namespace velmora::shell::webview2
