#include "shell/webview2/main_window_webview2.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app_config.h"

namespace velmora::shell::webview2 {
namespace {

TEST(WindowSize, ClientAreaScalesWithTheMonitorDpi) {
  const struct {
    UINT dpi;
    LONG width;
    LONG height;
  } cases[] = {{96, 580, 560}, {120, 725, 700}, {144, 870, 840}, {192, 1160, 1120}};
  for (const auto& test : cases) {
    const SIZE client = client_size_for_dpi(test.dpi);
    EXPECT_EQ(client.cx, test.width) << test.dpi;
    EXPECT_EQ(client.cy, test.height) << test.dpi;
  }
}

TEST(WindowSize, CentredInTheWorkArea) {
  const POINT corner = centred_in(RECT{100, 40, 2020, 1080}, SIZE{600, 600});
  EXPECT_EQ(corner.x, 760);
  EXPECT_EQ(corner.y, 260);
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

// The real window, on the display that Wine draws on.
class ShownWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindow::Events events;
    events.closed = [this] { ++closed_; };
    auto created = MainWindow::create(GetModuleHandleW(nullptr), std::move(events));
    ASSERT_TRUE(created) << created.error();
    window_ = std::move(created).value();
  }

  HWND handle() const { return window_->handle(); }

  std::unique_ptr<MainWindow> window_;
  int closed_ = 0;
};

TEST_F(ShownWindow, HasTheConfiguredClientSizeAtItsDpi) {
  const UINT dpi = GetDpiForWindow(handle());
  RECT client{};
  ASSERT_TRUE(GetClientRect(handle(), &client));
  const SIZE expected = client_size_for_dpi(dpi);
  EXPECT_EQ(client.right - client.left, expected.cx);
  EXPECT_EQ(client.bottom - client.top, expected.cy);
  if (dpi == USER_DEFAULT_SCREEN_DPI) {
    EXPECT_EQ(describe_window(handle()),
              "\"Velmora Switch\", client 580x560 at 96 dpi, fixed size");
  }
}

TEST_F(ShownWindow, IsTitledShownAndCentredOnItsMonitor) {
  wchar_t title[64]{};
  GetWindowTextW(handle(), title, 64);
  EXPECT_STREQ(title, L"Velmora Switch");
  EXPECT_TRUE(IsWindowVisible(handle()));

  RECT frame{};
  ASSERT_TRUE(GetWindowRect(handle(), &frame));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(handle(), MONITOR_DEFAULTTONULL), &monitor));
  const RECT& work = monitor.rcWork;
  EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1);
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1);
}

TEST_F(ShownWindow, CannotBeResizedBelowOrByItsFrame) {
  const LONG_PTR style = GetWindowLongPtrW(handle(), GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  for (const LONG_PTR wanted : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
    EXPECT_EQ(style & wanted, wanted);
  }

  RECT frame{};
  ASSERT_TRUE(GetWindowRect(handle(), &frame));
  MINMAXINFO limits{};
  SendMessageW(handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, frame.right - frame.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, frame.bottom - frame.top);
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

TEST_F(ShownWindow, ReportsItsClosingOnce) {
  DestroyWindow(handle());
  EXPECT_EQ(closed_, 1);
  window_.reset();
  EXPECT_EQ(closed_, 1);
}

}  // namespace
}  // namespace velmora::shell::webview2
