// The temperature sensor's driver on the real image: its one configuration
// write, and an absent sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.hpp"
#include "vboard/board/lm75b.hpp"

namespace {

using namespace drivers;

TEST_F(Drivers, TemperatureSensorConfigurationIsOneTwoByteWrite) {
  struct Case {
    std::uint32_t config;
    bool present;
    Strings bus;
    std::uint32_t rc;
    bool shut_down;
  };
  const Case cases[] = {
      {0x01, true, {"S 90+ 01+ 01+ P"}, 1, true},
      {0x00, true, {"S 90+ 01+ 00+ P"}, 1, false},
      {0x01, false, {"S 90- P"}, 50, false},  // absent: the sensor stays as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "config " << c.config << (c.present ? "" : ", sensor absent"));
    board.i2c().clear_faults();
    if (!c.present) board.i2c().set_nack_from(vb::Lm75b::kAddress, 0);
    EXPECT_EQ(call("lm75b_config", {c.config}) & 0xFF, c.rc);
    EXPECT_EQ(bus(), c.bus);
    EXPECT_EQ(board.temperature_sensor().shut_down(), c.shut_down);
  }
}

}  // namespace
