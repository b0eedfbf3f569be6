// busyWaitUs on the real image: the waits the bring-up counts on for the parts'
// power-up times last at least what they ask and not much more (the set-up's
// division), in virtual time at the 48 MHz the clock set-up leaves.
#include <gtest/gtest.h>

#include "vboard/board/board.hpp"

namespace {

TEST(BusyWait, LastsAtLeastTheTimeAskedAndAtMostTwoMicrosecondsMore) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("main"));
  ASSERT_EQ(board.stats().core_clock_hz, 48'000'000u);

  auto elapsed = [&](const char* function, std::uint32_t arg) {
    const vb::Picos t0 = board.now();
    board.call(function, {arg});
    return board.now() - t0;
  };
  // What the board's call of a function that returns at once costs (a load and
  // a return), taken off the measurements.
  const vb::Picos none = elapsed("flash_getSectorSize", 0);

  // The bring-up's waits (5 us, 50 us, 1.5 ms) and ones that do not divide into
  // whole passes of the loop.
  for (std::uint32_t us : {1u, 3u, 5u, 7u, 50u, 1500u, 10000u}) {
    const vb::Picos wait = elapsed("busyWaitUs", us) - none;
    EXPECT_GE(wait, vb::us(us)) << us << " us asked, " << vb::format_time(wait) << " waited";
    EXPECT_LE(wait, vb::us(us) + vb::us(2)) << us << " us asked, " << vb::format_time(wait) << " waited";
  }
  EXPECT_FALSE(board.fault().has_value());
}

}  // namespace
