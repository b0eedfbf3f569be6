// A wire's record of its edges: the newest ones by default, so that a pin
// toggling at kHz for hours costs little, all of them when a reader asks, and
// a reader of a history that lost its older part is told rather than handed
// the rest as if it were all.
#include <gtest/gtest.h>

#include "vboard/core/error.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/scheduler.hpp"

namespace {

TEST(NetHistory, NewestEdgesByDefaultAllOnRequest) {
  vb::Scheduler sched;
  vb::Net net("P0.21", sched);
  const int driver = net.add_driver("pin");
  auto toggle = [&](std::size_t n) {  // n edges
    for (std::size_t i = 0; i < n; ++i) net.drive(driver, net.level() ? vb::Drive::Low : vb::Drive::High);
  };
  // A few edges: all there.
  sched.set_now(vb::us(5));
  toggle(3);
  ASSERT_EQ(net.history().size(), 3u);
  EXPECT_EQ(net.history()[0].time, vb::us(5));
  EXPECT_TRUE(net.history()[0].level);
  EXPECT_FALSE(net.history()[1].level);

  // A million: only the newest are kept, and asking for them is an error that
  // names the net.
  net.clear_history();
  toggle(1'000'000);
  EXPECT_THROW(net.history(), vb::Error);
  try {
    net.history();
  } catch (const vb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("P0.21"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("of 1000000 edges"), std::string::npos) << e.what();
  }
  net.clear_history();
  EXPECT_TRUE(net.history().empty());

  // Recorded: all of them.
  net.record_history();
  toggle(vb::Net::kKeptEdges + 10);
  EXPECT_EQ(net.history().size(), vb::Net::kKeptEdges + 10);
  net.record_history(false);
  EXPECT_TRUE(net.history().empty());
  EXPECT_FALSE(net.recording_history());
}

}  // namespace
