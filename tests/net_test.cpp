// A wire's record of its edges: kept only when a reader asks for it, so that a
// pin toggling at kHz for hours costs nothing, and a reader that forgot to ask
// is told rather than handed an empty list.
#include <gtest/gtest.h>

#include "vboard/core/error.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/scheduler.hpp"

namespace {

TEST(NetHistory, KeptOnlyFromRecordHistoryOn) {
  vb::Scheduler sched;
  vb::Net net("P0.21", sched);
  const int driver = net.add_driver("pin");
  auto toggle = [&](int n) {
    for (int i = 0; i < n; ++i) net.drive(driver, i % 2 ? vb::Drive::Low : vb::Drive::High);
  };
  // A million edges unrecorded: nothing kept, and asking for them is an error.
  toggle(1'000'000);
  EXPECT_FALSE(net.recording_history());
  EXPECT_THROW(net.history(), vb::Error);
  try {
    net.history();
  } catch (const vb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("P0.21"), std::string::npos) << e.what();
  }

  net.record_history();
  sched.set_now(vb::us(5));
  toggle(3);
  ASSERT_EQ(net.history().size(), 3u);
  EXPECT_EQ(net.history()[0].time, vb::us(5));
  EXPECT_TRUE(net.history()[0].level);
  EXPECT_FALSE(net.history()[1].level);
  net.clear_history();
  EXPECT_TRUE(net.history().empty());
  net.record_history(false);
  toggle(2);
  EXPECT_THROW(net.history(), vb::Error);
}

}  // namespace
