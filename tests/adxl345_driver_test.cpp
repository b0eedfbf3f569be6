// The accelerometer's driver on the real image: its initialisation, its register
// operations and its output as the bus carries them, and failed reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.hpp"
#include "vboard/board/adxl345.hpp"

namespace {

using namespace drivers;

using vb::Adxl345;

TEST_F(Drivers, AccelerometerInitWritesFiveRegistersAndLeavesThePowerModeAlone) {
  // Measuring is switched on and both pins are made outputs first, so the checks after the init
  // show that it leaves the power mode alone and turns the pins back to inputs.
  call("adxl345_setPowerControl", {0x08});
  board.call("GPIOSetDir", {0, 13, 1});
  board.call("GPIOSetDir", {0, 14, 1});
  call("adxl345_init");
  EXPECT_EQ(bus(), (Strings{"S 3A+ 2C+ 0E+ P", "S 3A+ 31+ 0B+ P", "S 3A+ 1E+ FD+ P", "S 3A+ 1F+ 03+ P",
                            "S 3A+ 20+ FE+ P"}));
  EXPECT_TRUE(board.accelerometer().measuring());
  EXPECT_FALSE(dir(0, 13));
  EXPECT_FALSE(dir(0, 14));
}

TEST_F(Drivers, AccelerometerOperationsOnTheBus) {
  struct Case {
    const char* what;
    std::uint8_t bw_rate;  // BW_RATE before
    const char* fn;
    std::vector<std::uint32_t> args;
    Strings bus;
    // Empty where the value depends on the device's state: the loop then builds the expected bus
    // text and result from INT_SOURCE itself.
    std::optional<std::uint32_t> result;
  };
  // The rate is merged into the old register: 0x1A keeps its bit 0x10, so 0x0F is written as 0x1F,
  // while 0x0A gives plain 0x0F.
  const Case cases[] = {
      {"rate keeps the low-power bit", 0x1A, "adxl345_setDataRate", {0x0F}, {"S 3A+ 2C+ Sr 3B+ 1A- P", "S 3A+ 2C+ 1F+ P"}, 1},
      {"rate without low power", 0x0A, "adxl345_setDataRate", {0x0F}, {"S 3A+ 2C+ Sr 3B+ 0A- P", "S 3A+ 2C+ 0F+ P"}, 1},
      {"power control", 0x0A, "adxl345_setPowerControl", {0x08}, {"S 3A+ 2D+ 08+ P"}, 1},
      {"data format", 0x0A, "adxl345_setDataFormatControl", {0x2B}, {"S 3A+ 31+ 2B+ P"}, 1},
      {"interrupt source", 0x0A, "adxl345_getInterruptSource", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set directly in the model, so it adds no transaction to the expected ones.
    board.accelerometer().write_register(Adxl345::BW_RATE, c.bw_rate);
    // Taken before the call, so it is the value the driver's own read should find.
    std::uint8_t source = board.accelerometer().peek(Adxl345::INT_SOURCE);
    std::uint32_t r = 0;
    switch (c.args.size()) {
      case 0: r = call(c.fn); break;
      // Only the first argument is passed on; a case with two would lose the second.
      default: r = call(c.fn, {c.args[0]}); break;
    }
    if (c.result) {
      EXPECT_EQ(bus(), c.bus);
      EXPECT_EQ(r, *c.result);
    } else {
      char want[32];
      std::snprintf(want, sizeof want, "S 3A+ 30+ Sr 3B+ %02X- P", source);
      EXPECT_EQ(bus(), Strings{want});
      EXPECT_EQ(r & 0xFF, source);
    }
  }
  // Nothing resets the device between cases, so the format written by the fourth is still there.
  EXPECT_EQ(board.accelerometer().peek(Adxl345::DATA_FORMAT), 0x2B);
}

// Counts -240, 256 and -2 come out of the data registers as 10 FF, 00 01, FE FF and
// are put together low byte first.
TEST_F(Drivers, AccelerometerOutputIsAssembledLowByteFirst) {
  // Non-zero offsets, such as those the init writes, would shift the counts away from the exact
  // values set next.
  for (auto reg : {Adxl345::OFSX, Adxl345::OFSY, Adxl345::OFSZ}) board.accelerometer().write_register(reg, 0);
  board.accelerometer().set_acceleration(-240 / 256.0, 256 / 256.0, -2 / 256.0);
  call("adxl345_setDataFormatControl", {0x0B});
  call("adxl345_setPowerControl", {0x08});
  // Leaves time for a sample to reach the data registers once measuring is on.
  board.run_for(vb::ms(5));
  // The 0xEE filler shows which bytes the driver stores: six are expected, the last two must
  // survive.
  board.write_bytes(kScratch, Bytes(8, 0xEE));
  call("adxl345_getOutput", {kScratch});
  EXPECT_EQ(bus(), Strings{"S 3A+ 32+ Sr 3B+ 10+ FF+ 00+ 01+ FE+ FF- P"});
  EXPECT_EQ(board.read16(kScratch), 0xFF10);
  EXPECT_EQ(board.read16(kScratch + 2), 0x0100);
  EXPECT_EQ(board.read16(kScratch + 4), 0xFFFE);
  EXPECT_EQ(board.read16(kScratch + 6), 0xEEEE) << "three readings, no more";
}

// A read of the accelerometer that fails yields zeros, not whatever the stack held.
TEST_F(Drivers, FailedAccelerometerReadsYieldZeros) {
  // Refusal starts at the address byte, so the transaction ends there as "S 3A- P".
  board.i2c().set_nack_from(Adxl345::kAddress, 0);
  board.write_bytes(kScratch, Bytes(8, 0xEE));
  call("adxl345_getOutput", {kScratch});
  EXPECT_EQ(board.read_bytes(kScratch, 8), (Bytes{0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
  EXPECT_EQ(bus(), Strings{"S 3A- P"});
  // Only the low byte is compared, as the functions return a single register.
  EXPECT_EQ(call("SingleByteRead", {0x2C}) & 0xFF, 0u);
  EXPECT_EQ(call("adxl345_getInterruptSource") & 0xFF, 0u);
}

}  // namespace
