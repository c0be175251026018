#include "shell/webview2/placement_webview2.h"

#include <gtest/gtest.h>

namespace velmora::shell::webview2 {
namespace {

// The page's viewport is the client area divided by the scale; it must never come out below
// 580 × 560 CSS pixels.
TEST(ClientSize, GivesThePageItsSizeAtEveryRasterizationScale) {
  const struct {
    const char* what;
    double scale;
    LONG width;
    LONG height;
  } cases[] = {
      {"100 %", 1.0, 580, 560},
      {"125 % monitor, or 125 % text", 1.25, 725, 700},
      {"150 %", 1.5, 870, 840},
      {"175 %", 1.75, 1015, 980},
      {"200 %", 2.0, 1160, 1120},
      {"110 %, a product a hair above the whole number", 1.1, 638, 616},
      {"115 % text, a product a hair below it", 1.15, 667, 644},
      {"125 % monitor times 150 % text", 1.25 * 1.5, 1088, 1050},
      {"150 % monitor times 150 % text", 1.5 * 1.5, 1305, 1260},
      {"100 dpi, rounded up", 100.0 / 96, 605, 584},
      {"no scale to be had", 0.0, 580, 560},
  };
  for (const auto& test : cases) {
    const SIZE client = client_size_for_scale(test.scale);
    EXPECT_EQ(client.cx, test.width) << test.what;
    EXPECT_EQ(client.cy, test.height) << test.what;
    if (test.scale > 0) {
      EXPECT_GE(client.cx / test.scale, 580.0 - 1e-9) << test.what;
      EXPECT_GE(client.cy / test.scale, 560.0 - 1e-9) << test.what;
    }
  }
}

TEST(ClientSize, FollowsTheMonitorDpi) {
  const struct {
    UINT dpi;
    LONG width;
    LONG height;
  } cases[] = {
      {96, 580, 560}, {120, 725, 700}, {144, 870, 840}, {168, 1015, 980}, {192, 1160, 1120}};
  for (const auto& test : cases) {
    const SIZE client = client_size_for_dpi(test.dpi);
    EXPECT_EQ(client.cx, test.width) << test.dpi;
    EXPECT_EQ(client.cy, test.height) << test.dpi;
  }
}

TEST(Placement, CentredInTheWorkArea) {
  const POINT corner = centred_in(RECT{100, 40, 2020, 1080}, SIZE{600, 600});
  EXPECT_EQ(corner.x, 760);
  EXPECT_EQ(corner.y, 260);
}

TEST(Placement, ClampedIntoTheWorkArea) {
  const RECT full_hd{0, 0, 1920, 1032};
  const struct {
    const char* what;
    RECT area;
    POINT corner;
    SIZE size;
    POINT expected;
  } cases[] = {
      {"inside stays", full_hd, {100, 100}, {800, 600}, {100, 100}},
      {"title bar above the area", full_hd, {445, -4}, {1031, 1020}, {445, 0}},
      {"left of the area", full_hd, {-50, 100}, {800, 600}, {0, 100}},
      {"past the right edge", full_hd, {1500, 100}, {800, 600}, {1120, 100}},
      {"past the bottom edge", full_hd, {100, 600}, {800, 600}, {100, 432}},
      {"taller than the area", full_hd, {100, 300}, {800, 1100}, {100, 0}},
      {"wider than the area", full_hd, {-40, 100}, {2000, 600}, {0, 100}},
      {"exactly the area", full_hd, {0, 0}, {1920, 1032}, {0, 0}},
      {"task bar at the top", RECT{0, 40, 1366, 768}, {315, 10}, {737, 740}, {315, 40}},
      {"monitor left of the primary one",
       RECT{-1920, 0, 0, 1040},
       {-100, 100},
       {800, 600},
       {-800, 100}},
      {"monitor above the primary one",
       RECT{0, -1080, 1920, -40},
       {500, -1100},
       {800, 600},
       {500, -1080}},
  };
  for (const auto& test : cases) {
    const POINT corner = clamped_into(test.area, test.corner, test.size);
    EXPECT_EQ(corner.x, test.expected.x) << test.what;
    EXPECT_EQ(corner.y, test.expected.y) << test.what;
  }
}

}  // namespace
}  // namespace velmora::shell::webview2
