/*
 * Checks the placement arithmetic against tables of worked cases, without making a window or a web
 * view. The tests begin with the helpers for size and corner, go on to fit_window, which combines
 * them, and end with the scale it uses. The client size tests take the page's size from the app's
 * configuration and expect it to be 580 × 560, while the fit tests pass that size in themselves. A
 * change to the configured size therefore breaks only the former.
 */
#include "shell/webview2/placement_webview2.h"

#include <optional>

#include <gtest/gtest.h>

namespace velmora::shell::webview2 {
namespace {

// The page's viewport is the client area divided by the scale; it must never come out below
// 580 × 560 CSS pixels.
TEST(ClientSize, GivesThePageItsSizeAtEveryRasterizationScale) {
  // The rows cover whole products, fractions and both directions of floating-point error. At 100 /
  // 96, for example, 580 becomes 604.17 and 560 becomes 583.33, so the client area is 605 × 584.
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
    // A scale of zero is a valid input, taken as 1, but cannot be divided by here. The small
    // allowance is for the division's own rounding.
    if (test.scale > 0) {
      EXPECT_GE(client.cx / test.scale, 580.0 - 1e-9) << test.what;
      EXPECT_GE(client.cy / test.scale, 560.0 - 1e-9) << test.what;
    }
  }
}

// 96 DPI counts as scale 1, so 168 DPI is 1.75 and gives 580 × 1.75 = 1015 by 560 × 1.75 = 980.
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
  // The area does not start at zero, so a corner that left out its origin would show. It is 1920 ×
  // 1040: half of the spare 1320 is 660, plus 100 makes 760; half of the spare 440 is 220, plus 40
  // makes 260.
  const POINT corner = centred_in(RECT{100, 40, 2020, 1080}, SIZE{600, 600});
  EXPECT_EQ(corner.x, 760);
  EXPECT_EQ(corner.y, 260);
}

TEST(Placement, ClampedIntoTheWorkArea) {
  const RECT full_hd{0, 0, 1920, 1032};
  // The furthest corner allowed is the area's end less the window's size: 1920 - 800 = 1120 at the
  // right, 1032 - 600 = 432 at the bottom. The same holds with negative coordinates, where a
  // monitor ending at 0 allows 0 - 800 = -800.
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

// What the title bar and borders of the window add at each scale; the fit only adds them.
constexpr SIZE kFrame96{14, 37};
constexpr SIZE kFrame144{20, 52};
constexpr SIZE kFrame168{22, 60};
constexpr SIZE kFrame192{26, 68};

// Work areas of common screens with the task bar at the bottom, in physical pixels.
constexpr RECT kFullHd100{0, 0, 1920, 1032};
// The heights leave out 48 pixels times the scale: 1080 - 72 here, 1440 - 84 and 2160 - 96 in the
// next two.
constexpr RECT kFullHd150{0, 0, 1920, 1008};
constexpr RECT kQhd175{0, 0, 2560, 1356};
constexpr RECT kUhd200{0, 0, 3840, 2064};

// `window` holds edges, not a size, and includes the frame, while `client` does not. In the first
// row the window is 580 + 14 = 594 by 560 + 37 = 597; its left edge is (1920 - 594) / 2 = 663, and
// its top (1032 - 597) / 2 = 217, the half pixel dropped. A `rasterization` of 0 means there is no
// web view yet, so `text` counts.
struct FitCase {
  const char* what;
  double monitor;
  double text;
  double rasterization;
  SIZE frame;
  RECT work;
  RECT window;
  SIZE client;
  double zoom;
};

// The window always inside its work area; the page at its whole 580 × 560 CSS pixels, zoomed
// out only as far as it must be to fit.
TEST(WindowFit, FitsTheWorkAreaAndLowersTheZoomOnlyWhereThePageWouldNotFit) {
  // clang-format off
  const FitCase cases[] = {
      // what; monitor, text and web view scale; frame, work area; window, client, zoom
      {"100 %, text 100 %",
       1, 1, 0, kFrame96, kFullHd100, {663, 217, 1257, 814}, {580, 560}, 1},
      {"100 %, text 125 %",
       1, 1.25, 0, kFrame96, kFullHd100, {590, 147, 1329, 884}, {725, 700}, 1},
      {"100 %, text 225 %: zoomed to the work area's height",
       1, 2.25, 0, kFrame96, kFullHd100, {437, 0, 1482, 1032}, {1031, 995}, 995.0 / 1260},
      {"150 %, text 100 %",
       1.5, 1, 0, kFrame144, kFullHd150, {515, 58, 1405, 950}, {870, 840}, 1},
      {"150 %, text 125 %: once taller than the screen",
       1.5, 1.25, 0, kFrame144, kFullHd150, {454, 0, 1465, 1008}, {991, 956}, 956.0 / 1050},
      {"150 %, text 225 %",
       1.5, 2.25, 0, kFrame144, kFullHd150, {454, 0, 1465, 1008}, {991, 956}, 956.0 / 1890},
      {"175 %, text 100 %",
       1.75, 1, 0, kFrame168, kQhd175, {761, 158, 1798, 1198}, {1015, 980}, 1},
      {"175 %, text 125 %: just fits",
       1.75, 1.25, 0, kFrame168, kQhd175, {634, 35, 1925, 1320}, {1269, 1225}, 1},
      {"200 %, text 100 %",
       2, 1, 0, kFrame192, kUhd200, {1327, 438, 2513, 1626}, {1160, 1120}, 1},
      {"200 %, text 225 %",
       2, 2.25, 0, kFrame192, kUhd200, {873, 0, 2967, 2064}, {2068, 1996}, 1996.0 / 2520},
      {"text 50 %, below the system's range: 100 %",
       1, 0.5, 0, kFrame96, kFullHd100, {663, 217, 1257, 814}, {580, 560}, 1},
      {"text 300 %, above the system's range: 225 %",
       1, 3, 0, kFrame96, kFullHd100, {437, 0, 1482, 1032}, {1031, 995}, 995.0 / 1260},
      {"no text scale to be had",
       1, 0, 0, kFrame96, kFullHd100, {663, 217, 1257, 814}, {580, 560}, 1},
      {"the web view's scale holds the text scale",
       1.5, 1, 1.5 * 1.25, kFrame144, kFullHd150, {454, 0, 1465, 1008}, {991, 956}, 956.0 / 1050},
      {"a web view's scale below the monitor's: text 100 %",
       1.5, 1.25, 1, kFrame144, kFullHd150, {515, 58, 1405, 950}, {870, 840}, 1},
      {"a web view's scale past 225 % text",
       1, 1, 4, kFrame96, kFullHd100, {437, 0, 1482, 1032}, {1031, 995}, 995.0 / 1260},
      {"1366 × 768 at 100 %",
       1, 1, 0, kFrame96, {0, 0, 1366, 728}, {386, 65, 980, 662}, {580, 560}, 1},
      {"1280 × 720 at 150 %",
       1.5, 1, 0, kFrame144, {0, 0, 1280, 672}, {308, 0, 971, 672}, {643, 620}, 620.0 / 840},
      {"narrow: zoomed to the width",
       1, 1, 0, kFrame96, {0, 0, 500, 1032}, {0, 262, 500, 769}, {486, 470}, 486.0 / 580},
      {"second monitor, task bar on the left",
       1, 1, 0, kFrame96, {1982, 0, 3840, 1080}, {2614, 241, 3208, 838}, {580, 560}, 1},
      {"smaller than the web view's least zoom: from the top",
       1, 1, 0, kFrame96, {0, 0, 200, 150}, {20, 0, 179, 177}, {145, 140}, kMinZoom},
  };
  // clang-format on

  for (const FitCase& test : cases) {
    // Made anew for each row, with no centre given, so the window is centred in the work area.
    FitRequest request;
    request.page = SIZE{580, 560};
    request.monitor_scale = test.monitor;
    request.text_scale = test.text;
    request.rasterization_scale = test.rasterization;
    request.frame = test.frame;
    request.work_area = test.work;
    const std::optional<WindowFit> fit = fit_window(request);
    // `fit` is dereferenced below, so an empty one has to end the test here; the checks after it
    // go on, and report every edge that is wrong.
    ASSERT_TRUE(fit) << test.what;
    EXPECT_EQ(fit->window.left, test.window.left) << test.what;
    EXPECT_EQ(fit->window.top, test.window.top) << test.what;
    EXPECT_EQ(fit->window.right, test.window.right) << test.what;
    EXPECT_EQ(fit->window.bottom, test.window.bottom) << test.what;
    EXPECT_EQ(fit->client.cx, test.client.cx) << test.what;
    EXPECT_EQ(fit->client.cy, test.client.cy) << test.what;
    // The zoom is a quotient and needs a tolerance; the pixel values above are whole numbers and
    // must match exactly.
    EXPECT_NEAR(fit->zoom, test.zoom, 1e-9) << test.what;
    // At the least zoom the window may be larger than its work area, so these checks would not
    // hold. In the last row the client area is 140 high and the window 177, in an area of 150.
    if (fit->zoom > kMinZoom) {
      // Inside the work area, and the page needs no scroll bar at that zoom.
      EXPECT_GE(fit->window.left, test.work.left) << test.what;
      EXPECT_GE(fit->window.top, test.work.top) << test.what;
      EXPECT_LE(fit->window.right, test.work.right) << test.what;
      EXPECT_LE(fit->window.bottom, test.work.bottom) << test.what;
      // The physical pixels one CSS pixel takes once zoomed; dividing the client area by it gives
      // the page's viewport. For text at 225 % on the 1032 high area that is 2.25 × 995 / 1260,
      // about 1.777, and 1031 / 1.777 is just over 580.
      const double css = page_scale(test.monitor, test.text, test.rasterization) * fit->zoom;
      EXPECT_GE(fit->client.cx / css, 580 - 1e-6) << test.what;
      EXPECT_GE(fit->client.cy / css, 560 - 1e-6) << test.what;
    }
  }
}

// The scales keep their defaults, so the window is 594 × 597 in each row and only its corner
// differs.
TEST(WindowFit, KeepsTheCentreItIsGivenWhereTheWorkAreaAllows) {
  FitRequest request;
  request.page = SIZE{580, 560};
  request.frame = kFrame96;
  request.work_area = kFullHd100;
  // Half the window, 297 by 298 in whole pixels, is taken from the centre: (900, 500) gives (603,
  // 202). Near the right edge 1800 - 297 = 1503 is too far and becomes 1920 - 594 = 1326, while
  // 100 - 298 is above the area and becomes 0.
  const struct {
    const char* what;
    POINT centre;
    POINT corner;
  } cases[] = {
      {"inside", {900, 500}, {603, 202}},
      {"near the right edge", {1800, 100}, {1326, 0}},
      {"on another monitor's area, brought in", {-500, 2000}, {0, 435}},
  };
  for (const auto& test : cases) {
    request.centre = test.centre;
    const std::optional<WindowFit> fit = fit_window(request);
    ASSERT_TRUE(fit) << test.what;
    EXPECT_EQ(fit->window.left, test.corner.x) << test.what;
    EXPECT_EQ(fit->window.top, test.corner.y) << test.what;
    // Moving the window into the area must not shrink it, so its size is checked apart from its
    // corner.
    EXPECT_EQ(fit->window.right - fit->window.left, 594) << test.what;
    EXPECT_EQ(fit->window.bottom - fit->window.top, 597) << test.what;
  }
}

// Windows reports a minimized window far off the screen at the size of its task bar button.
TEST(WindowFit, LeavesAMinimizedWindowAlone) {
  FitRequest request;
  request.page = SIZE{580, 560};
  request.frame = kFrame96;
  request.work_area = kFullHd100;
  request.centre = POINT{-32000 + 80, -32000 + 14};
  request.minimized = true;
  EXPECT_FALSE(fit_window(request));
  // The same request, no longer minimized, does get a fit. This shows that the flag alone held it
  // back, and not the centre far off the screen, which is merely clamped into the work area.
  request.minimized = false;
  EXPECT_TRUE(fit_window(request));
}

TEST(PageScale, IsTheMonitorsTimesTheTextScaleInTheSystemsRange) {
  // Once there is a web view's scale, it overrules the text scale: 1.5 on a 1.5 monitor means text
  // at 1, although 2 is passed in. A scale of 0.5 on a 1.25 monitor implies 0.4, which is raised
  // to 1 and gives 1.25. A monitor scale of 0 counts as 1.
  const struct {
    double monitor;
    double text;
    double rasterization;
    double expected;
  } cases[] = {
      {1, 1, 0, 1},     {1.5, 1.25, 0, 1.875},     {1.75, 2.25, 0, 3.9375}, {2, 2.5, 0, 4.5},
      {1, 0.8, 0, 1},   {1.5, 1, 1.5 * 1.5, 2.25}, {1.5, 2, 1.5, 1.5},      {1.25, 1, 0.5, 1.25},
      {1, 1, 10, 2.25}, {0, 1.25, 0, 1.25},        {1, -1, 0, 1},
  };
  for (const auto& test : cases) {
    // The rows have no label, so a failure prints the three inputs instead.
    EXPECT_NEAR(page_scale(test.monitor, test.text, test.rasterization), test.expected, 1e-12)
        << test.monitor << " " << test.text << " " << test.rasterization;
  }
}

}  // namespace
}  // namespace velmora::shell::webview2
