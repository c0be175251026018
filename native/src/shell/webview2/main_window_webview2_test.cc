#include "shell/webview2/main_window_webview2.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app_config.h"
#include "shell/webview2/placement_webview2.h"

namespace velmora::shell::webview2 {
namespace {

TEST(DarkTitleBar, AsksWithTheAttributeTheBuildKnowsAndNotInHighContrast) {
  const struct {
    DWORD build;
    bool high_contrast;
    std::optional<DWORD> attribute;
  } cases[] = {
      {17763, false, 19},  // 1809
      {18363, false, 19},  // 1909
      {19041, false, 20},  // 2004, the first with the documented attribute
      {19045, false, 20},  // 22H2
      {22631, false, 20},  // Windows 11 23H2
      {19045, true, std::nullopt}, {17763, true, std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(dark_title_bar_attribute(test.build, test.high_contrast), test.attribute)
        << test.build << (test.high_contrast ? " in high contrast" : "");
  }
}

TEST(WindowColour, BackgroundIsTheConfiguredColour) {
  EXPECT_EQ(background_colour(), RGB(0x0B, 0x0F, 0x14));
}

// This executable carries the program's manifest, which alone sets the DPI awareness. Wine
// reads no DPI setting from a manifest: it makes every program per-monitor (v1) aware.
TEST(DpiAwareness, IsPerMonitorV2FromTheManifest) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine ignores the manifest's DPI awareness";
  }
  EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(),
                                           DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
}

RECT frame_of(HWND window) {
  RECT frame{};
  GetWindowRect(window, &frame);
  return frame;
}

SIZE client_of(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

RECT work_area_of(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONULL), &monitor);
  return monitor.rcWork;
}

// Along one axis: inside the area where the window fits, else from the area's start.
void expect_inside(LONG start, LONG end, LONG area_start, LONG area_end, const char* axis) {
  EXPECT_GE(start, area_start) << axis;
  if (end - start <= area_end - area_start) {
    EXPECT_LE(end, area_end) << axis;
  } else {
    EXPECT_EQ(start, area_start) << axis;
  }
}

// The same, and centred where it fits.
void expect_centred(LONG start, LONG end, LONG area_start, LONG area_end, const char* axis) {
  expect_inside(start, end, area_start, area_end, axis);
  if (end - start <= area_end - area_start) {
    EXPECT_LE(std::abs((start + end) - (area_start + area_end)), 1) << axis;
  }
}

// The real window, on the display that Wine draws on, at the DPI of the test's prefix.
class ShownWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindow::Events events;
    events.closed = [this] { ++closed_; };
    events.shown = [this](bool visible) { shown_.push_back(visible); };
    events.zoomed = [this](double zoom) { zooms_.push_back(zoom); };
    events.handed_over = [this](std::string_view text) { handed_over_.emplace_back(text); };
    auto created = MainWindow::create(GetModuleHandleW(nullptr), std::move(events));
    ASSERT_TRUE(created) << created.error();
    window_ = std::move(created).value();
    // The prefix's LogPixels, where the test set one; otherwise whatever the display has.
    if (const char* wanted = std::getenv("VELMORA_TEST_DPI")) {
      ASSERT_EQ(GetDpiForWindow(handle()), static_cast<UINT>(std::atoi(wanted)));
    }
  }

  HWND handle() const { return window_->handle(); }
  UINT dpi() const { return GetDpiForWindow(handle()); }

  std::unique_ptr<MainWindow> window_;
  std::vector<std::string> handed_over_;
  double monitor_scale() const { return static_cast<double>(dpi()) / USER_DEFAULT_SCREEN_DPI; }

  // The window inside its work area, and the whole page in its client area at the window's
  // zoom: at its full size where that fits, else at the zoom that fills the work area.
  void expect_fitted(double scale, const char* what) {
    const RECT frame = frame_of(handle());
    const RECT work = work_area_of(handle());
    EXPECT_GE(frame.left, work.left) << what;
    EXPECT_GE(frame.top, work.top) << what;
    EXPECT_LE(frame.right, work.right) << what;
    EXPECT_LE(frame.bottom, work.bottom) << what;
    const SIZE client = client_of(handle());
    const SIZE full = client_size_for_scale(scale);
    const SIZE around = window_size_around(full, dpi());
    const bool fits = around.cx <= work.right - work.left && around.cy <= work.bottom - work.top;
    if (fits) {
      EXPECT_EQ(client.cx, full.cx) << what;
      EXPECT_EQ(client.cy, full.cy) << what;
      EXPECT_EQ(window_->zoom(), 1.0) << what;
    } else {
      EXPECT_LT(window_->zoom(), 1.0) << what;
      EXPECT_GE(client.cx / (scale * window_->zoom()), 580 - 1e-6) << what;
      EXPECT_GE(client.cy / (scale * window_->zoom()), 560 - 1e-6) << what;
      // Lowered just enough: the window takes the work area's whole height or width.
      const bool fills = frame.bottom - frame.top == work.bottom - work.top ||
                         frame.right - frame.left == work.right - work.left;
      EXPECT_TRUE(fills) << what;
    }
  }

  // A whole window's size for the page at `scale` on a monitor of `dpi` with this window's
  // work area: the page's full size where that fits, else the work area's height or width.
  void expect_size_at(SIZE size, double scale, UINT target_dpi, const std::string& what) {
    const RECT work = work_area_of(handle());
    const LONG width = work.right - work.left;
    const LONG height = work.bottom - work.top;
    const SIZE full = window_size_around(client_size_for_scale(scale), target_dpi);
    if (full.cx <= width && full.cy <= height) {
      EXPECT_EQ(size.cx, full.cx) << what;
      EXPECT_EQ(size.cy, full.cy) << what;
    } else {
      EXPECT_LE(size.cx, width) << what;
      EXPECT_LE(size.cy, height) << what;
      EXPECT_TRUE(size.cx == width || size.cy == height) << what;
    }
  }

  int closed_ = 0;
  std::vector<bool> shown_;
  std::vector<double> zooms_;
};

// Wine keeps no text scale: the monitor's scale alone.
TEST_F(ShownWindow, HasTheConfiguredClientSizeAtItsDpiOrFitsTheScreen) {
  expect_fitted(monitor_scale(), "at start");
  if (dpi() == USER_DEFAULT_SCREEN_DPI) {
    EXPECT_EQ(describe_window(handle()),
              "\"Velmora Switch\", client 580x560 at 96 dpi, fixed size");
  }
}

TEST_F(ShownWindow, IsTitledShownAndCentredInsideItsWorkArea) {
  wchar_t title[64]{};
  GetWindowTextW(handle(), title, 64);
  EXPECT_STREQ(title, L"Velmora Switch");
  EXPECT_TRUE(IsWindowVisible(handle()));

  const RECT frame = frame_of(handle());
  const RECT work = work_area_of(handle());
  expect_centred(frame.left, frame.right, work.left, work.right, "horizontally");
  expect_centred(frame.top, frame.bottom, work.top, work.bottom, "vertically");
}

// Windows sends both before a log-off, and the Restart Manager (ENDSESSION_CLOSEAPP) before
// an update replaces the program's files.
TEST_F(ShownWindow, LetsTheSessionEndAndClosesWhenItDoes) {
  EXPECT_EQ(SendMessageW(handle(), WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), TRUE);
  // Another program refused: the session goes on, and so does the window.
  SendMessageW(handle(), WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
  EXPECT_EQ(closed_, 0);
  EXPECT_TRUE(IsWindow(handle()));
  const HWND window = handle();
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(ShownWindow, CannotBeResizedOrMaximized) {
  const LONG_PTR style = GetWindowLongPtrW(handle(), GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  for (const LONG_PTR wanted : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX}) {
    EXPECT_EQ(style & wanted, wanted);
  }

  const RECT frame = frame_of(handle());
  MINMAXINFO limits{};
  SendMessageW(handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  for (const POINT& limit : {limits.ptMinTrackSize, limits.ptMaxTrackSize, limits.ptMaxSize}) {
    EXPECT_EQ(limit.x, frame.right - frame.left);
    EXPECT_EQ(limit.y, frame.bottom - frame.top);
  }

  // Win+Up and a double click on the title bar send the command; another program may show it
  // maximized directly.
  SendMessageW(handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_FALSE(IsZoomed(handle()));
  const RECT commanded = frame_of(handle());
  EXPECT_TRUE(EqualRect(&commanded, &frame));
  ShowWindow(handle(), SW_MAXIMIZE);
  EXPECT_FALSE(IsZoomed(handle()));
  const RECT shown = frame_of(handle());
  EXPECT_EQ(shown.right - shown.left, frame.right - frame.left);
  EXPECT_EQ(shown.bottom - shown.top, frame.bottom - frame.top);
}

TEST_F(ShownWindow, KeepsTheLogicalClientSizeOnAMoveToAnotherScale) {
  for (const UINT target : {96u, 120u, 144u, 168u, 192u}) {
    SIZE size{};
    EXPECT_TRUE(
        SendMessageW(handle(), WM_GETDPISCALEDSIZE, target, reinterpret_cast<LPARAM>(&size)))
        << target;
    expect_size_at(size, target / 96.0, target, std::to_string(target) + " dpi");
  }
}

// The web view's rasterization scale adds the user's text scale to the monitor's; where the
// page at that scale would not fit, the zoom goes down, and back up when it fits again.
TEST_F(ShownWindow, SizesItsClientAreaForTheRasterizationScaleAndKeepsTheTextScale) {
  const double monitor = monitor_scale();
  for (const double text : {1.25, 1.5, 2.25, 1.0}) {
    window_->fit_page(monitor * text);
    expect_fitted(monitor * text, ("text scale " + std::to_string(text)).c_str());
  }
  // 225 % text is taller than any screen of the tests; back at 100 % the page fits.
  ASSERT_FALSE(zooms_.empty());
  EXPECT_LT(*std::min_element(zooms_.begin(), zooms_.end()), 1.0);
  // The web view heard of the way back up.
  if (window_->zoom() == 1.0) {
    EXPECT_EQ(zooms_.back(), 1.0);
  }

  // The text scale goes along to a monitor of another scale.
  window_->fit_page(monitor * 1.25);
  SIZE on_192{};
  SendMessageW(handle(), WM_GETDPISCALEDSIZE, 192, reinterpret_cast<LPARAM>(&on_192));
  expect_size_at(on_192, 2.0 * 1.25, 192, "at 192 dpi with text at 125 %");
}

// Windows reports a minimized window's rectangle far off the screen: a fit then would put the
// restored window there. What changed meanwhile is fitted on restore.
TEST_F(ShownWindow, FitsOnRestoreNotWhileMinimized) {
  const double monitor = monitor_scale();
  ShowWindow(handle(), SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(handle()));
  const RECT minimized = frame_of(handle());
  window_->fit_page(monitor * 1.25);
  const RECT after = frame_of(handle());
  EXPECT_TRUE(EqualRect(&after, &minimized));
  EXPECT_TRUE(IsIconic(handle()));
  ShowWindow(handle(), SW_RESTORE);
  expect_fitted(monitor * 1.25, "restored");
}

TEST_F(ShownWindow, ReportsMinimizeAndRestoreOnce) {
  ShowWindow(handle(), SW_MINIMIZE);
  ShowWindow(handle(), SW_MINIMIZE);
  ShowWindow(handle(), SW_RESTORE);
  EXPECT_EQ(shown_, (std::vector<bool>{false, true}));
}

TEST_F(ShownWindow, PaintsTheBackgroundColourAndShowsTheProgramIcon) {
  const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(handle(), GCLP_HBRBACKGROUND));
  LOGBRUSH paint{};
  ASSERT_EQ(GetObjectW(brush, sizeof paint, &paint), static_cast<int>(sizeof paint));
  EXPECT_EQ(paint.lbStyle, static_cast<UINT>(BS_SOLID));
  EXPECT_EQ(paint.lbColor, RGB(0x0B, 0x0F, 0x14));

  // Loaded from this executable's icon group at the system's large-icon size.
  const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(handle(), GCLP_HICON));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  const int expected = GetSystemMetrics(SM_CXICON) > 0 ? GetSystemMetrics(SM_CXICON) : 32;
  EXPECT_EQ(colour.bmWidth, expected);
  EXPECT_EQ(colour.bmHeight, expected);
}

// Any program of the session can send it WM_COPYDATA; only a second start's hand-over is taken.
TEST_F(ShownWindow, TakesASecondStartsHandOverAndNothingElseSentAsData) {
  const std::string text = "open-desktop\nrestart";
  const std::string large(kHandOverLimit + 1, 'r');
  const struct {
    const char* what;
    ULONG_PTR tag;
    std::string_view data;
    bool taken;
  } cases[] = {
      {"the requests", kHandOverTag, text, true},
      {"no request", kHandOverTag, "", true},
      {"as large as it may be", kHandOverTag, std::string_view(large).substr(1), true},
      {"another tag", kHandOverTag + 1, text, false},
      {"no tag", 0, text, false},
      {"too large", kHandOverTag, large, false},
  };
  for (const auto& test : cases) {
    handed_over_.clear();
    COPYDATASTRUCT data{};
    data.dwData = test.tag;
    data.cbData = static_cast<DWORD>(test.data.size());
    data.lpData = const_cast<char*>(test.data.data());
    const LRESULT answer = SendMessageW(handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    EXPECT_EQ(answer, test.taken ? TRUE : FALSE) << test.what;
    EXPECT_EQ(handed_over_, test.taken ? std::vector<std::string>{std::string(test.data)}
                                       : std::vector<std::string>{})
        << test.what;
  }
}

TEST_F(ShownWindow, ReportsItsClosingOnce) {
  DestroyWindow(handle());
  EXPECT_EQ(closed_, 1);
  window_.reset();
  EXPECT_EQ(closed_, 1);
}

}  // namespace
}  // namespace velmora::shell::webview2
