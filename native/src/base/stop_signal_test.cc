#include "base/stop_signal.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(StopSignal, WakesEachLiveSubscriberOnceAndNoneThatHasGone) {
  StopSignal signal;
  int first = 0, second = 0, gone = 0;
  auto kept = signal.subscribe([&] { ++first; });
  auto also_kept = signal.subscribe([&] { ++second; });
  {
    auto dropped = signal.subscribe([&] { ++gone; });
  }
  ASSERT_TRUE(kept && also_kept);
  EXPECT_FALSE(signal.stopped());

  signal.stop();
  signal.stop();
  EXPECT_TRUE(signal.stopped());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(gone, 0);
}

TEST(StopSignal, RefusesSubscribersOnceStopped) {
  StopSignal signal;
  signal.stop();
  bool woken = false;
  EXPECT_FALSE(signal.subscribe([&] { woken = true; }));
  EXPECT_FALSE(woken);
}

}  // namespace
}  // namespace velmora
