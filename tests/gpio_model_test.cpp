// The GPIO ports on their own against the pin nets: the port, byte and word
// registers, pulls, peripheral, analogue, inverted and open-drain pins, the clock
// gate and the reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_rig.hpp"

namespace vb {
namespace {

using namespace chip_rig;

// ---- GPIO -----------------------------------------------------------------------

class GpioPorts : public Mcu {
 protected:
  std::uint32_t net_levels(int port) {
    std::uint32_t v = 0;
    for (int pin = 0; pin < lpc11u14::kPinsPerPort[port]; ++pin)
      if (net(port, pin).level()) v |= 1u << pin;
    return v;
  }
};

TEST_F(GpioPorts, PortRegistersDriveAndReadThePins) {
  // Port 1: low half outputs, high half inputs held up by their reset pull-ups.
  struct Step {
    const char* what;
    std::uint32_t reg, value;
    std::uint32_t out, pins;
  };
  const Step steps[] = {
      {"DIR", Gpio::kDir1, 0x0000FFFF, 0x0000, 0xFFFF0000},
      {"SET", Gpio::kSet1, 0x00000011, 0x0011, 0xFFFF0011},
      {"CLR", Gpio::kClr1, 0x00000001, 0x0010, 0xFFFF0010},
      {"NOT", Gpio::kNot1, 0x00000030, 0x0020, 0xFFFF0020},
      {"PIN writes the outputs", Gpio::kPin1, 0x0000A5A5, 0xA5A5, 0xFFFFA5A5},
      {"MASK", Gpio::kMask1, 0x000000FF, 0xA5A5, 0xFFFFA5A5},
      {"MPIN skips masked bits", Gpio::kMpin1, 0x0000FFFF, 0xFFA5, 0xFFFFFFA5},
      {"inputs ignore the output register", Gpio::kSet1, 0xFFFF0000, 0xFFFFFFA5, 0xFFFFFFA5},
      {"DIR back to inputs: pull-ups", Gpio::kDir1, 0x00000000, 0xFFFFFFA5, 0xFFFFFFFF},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    wr(gpio, s.reg, s.value);
    EXPECT_EQ(gpio.out(1), s.out);
    EXPECT_EQ(rd(gpio, Gpio::kSet1), s.out) << "SET reads the output register";
    EXPECT_EQ(net_levels(1), s.pins);
    EXPECT_EQ(rd(gpio, Gpio::kPin1), s.pins);
    EXPECT_EQ(rd(gpio, Gpio::kMpin1), s.pins & ~gpio.mask(1));
  }
  EXPECT_EQ(rd(gpio, Gpio::kClr1), 0u) << "write-only";
  EXPECT_EQ(rd(gpio, Gpio::kNot1), 0u) << "write-only";
}

TEST_F(GpioPorts, PinReadsTheNetForInputsAndOutputs) {
  wr(gpio, Gpio::kDir1, 1u << 3);
  wr(gpio, Gpio::kSet1, 1u << 3);
  probe(1, 20, Drive::Low);  // a device pulls an input low
  EXPECT_EQ(rd(gpio, Gpio::kPin1) & (1u << 20), 0u);
  EXPECT_EQ(rd(gpio, Gpio::kB + 0x20 + 20, 1), 0u);
  EXPECT_EQ(rd(gpio, Gpio::kW + 0x80 + 4 * 20), 0u);
  probe(1, 20, Drive::None);
  EXPECT_EQ(rd(gpio, Gpio::kB + 0x20 + 20, 1), 1u);
  EXPECT_EQ(rd(gpio, Gpio::kW + 0x80 + 4 * 20), 0xFFFFFFFFu);

  probe(1, 3, Drive::Low);  // fights the output: the net, not the output register, is read
  EXPECT_EQ(net(1, 3).contentions(), 1u);
  EXPECT_EQ(rd(gpio, Gpio::kPin1) & (1u << 3), 0u);
  EXPECT_EQ(gpio.out(1) & (1u << 3), 1u << 3);
}

TEST_F(GpioPorts, ByteWordAndSubWordAccesses) {
  wr(gpio, Gpio::kDir1, 0xFFFFFFFF);
  wr(gpio, Gpio::kB + 0x20 + 5, 0xFF, 1);  // bit 0 counts
  EXPECT_TRUE(net(1, 5).level());
  wr(gpio, Gpio::kB + 0x20 + 5, 0xFE, 1);
  EXPECT_FALSE(net(1, 5).level());
  wr(gpio, Gpio::kB + 0x20 + 8, 0x01000101);  // a word write covers four byte pins
  EXPECT_EQ(gpio.out(1), (1u << 8) | (1u << 9) | (1u << 11));
  EXPECT_EQ(rd(gpio, Gpio::kB + 0x20 + 8), 0x01000101u);

  wr(gpio, Gpio::kW + 0x80 + 4 * 30, 0x80000000);  // any non-zero value sets
  EXPECT_TRUE(net(1, 30).level());
  EXPECT_EQ(rd(gpio, Gpio::kW + 0x80 + 4 * 30, 2), 0xFFFFu);
  wr(gpio, Gpio::kW + 0x80 + 4 * 30, 0);
  EXPECT_FALSE(net(1, 30).level());

  wr(gpio, Gpio::kClr1, 0xFFFFFFFF);
  wr(gpio, Gpio::kSet1 + 1, 0x01, 1);  // byte lane 1: bit 8
  EXPECT_EQ(gpio.out(1), 1u << 8);
  wr(gpio, Gpio::kDir1 + 2, 0x00, 2);  // clears DIR bits 16..31 only
  EXPECT_EQ(gpio.dir(1), 0x0000FFFFu);
  EXPECT_EQ(rd(gpio, Gpio::kDir1 + 1, 1), 0xFFu);
}

TEST_F(GpioPorts, PortZeroHasTwentyFourPins) {
  wr(gpio, Gpio::kDir0, 0xFFFFFFFF);
  EXPECT_EQ(rd(gpio, Gpio::kDir0), 0x00FFFFFFu);
  wr(gpio, Gpio::kB + 24, 1, 1);
  EXPECT_EQ(gpio.out(0), 0u);
  rd(gpio, Gpio::kDir0 + 8);
  rd(gpio, 0x4000 - 4);
  EXPECT_EQ(gpio.unknown_accesses().size(), 2u);
}

TEST_F(GpioPorts, IoconPullsDriveUndrivenInputs) {
  struct Case {
    std::uint32_t iocon;
    Drive drive_before_release;  // what a device drove before letting go
    bool level;                  // the net's level once released
  };
  const Case cases[] = {
      {0x00, Drive::High, true},  {0x00, Drive::Low, false},   // inactive: the wire keeps its level
      {0x08, Drive::High, false}, {0x08, Drive::Low, false},   // pull-down
      {0x10, Drive::High, true},  {0x10, Drive::Low, true},    // pull-up
      {0x18, Drive::High, true},  {0x18, Drive::Low, false},   // repeater: keeps the last level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "IOCON 0x" << std::hex << c.iocon);
    wr(iocon, Iocon::offset_of(1, 9), c.iocon);
    probe(1, 9, c.drive_before_release);
    probe(1, 9, Drive::None);
    EXPECT_EQ(net(1, 9).level(), c.level);
    EXPECT_EQ((rd(gpio, Gpio::kPin1) >> 9) & 1, c.level ? 1u : 0u);
  }
}

TEST_F(GpioPorts, PeripheralAnalogueInvertedAndOpenDrainPins) {
  wr(gpio, Gpio::kDir0, (1u << 9) | (1u << 11) | (1u << 4));
  wr(gpio, Gpio::kSet0, (1u << 9) | (1u << 11) | (1u << 4));
  EXPECT_EQ(gpio.drive(0, 9), Drive::High);
  wr(iocon, Iocon::offset_of(0, 9), 0x01);  // MOSI0, no pull: left to the SSP
  EXPECT_EQ(gpio.drive(0, 9), Drive::None);
  wr(iocon, Iocon::offset_of(0, 9), 0x11);  // the pad's pull-up stays with the pin
  EXPECT_EQ(gpio.drive(0, 9), Drive::PullUp);
  wr(iocon, Iocon::offset_of(0, 9), 0x00);
  EXPECT_EQ(gpio.drive(0, 9), Drive::High);

  EXPECT_EQ(gpio.drive(0, 11), Drive::PullUp) << "TDI at reset, not GPIO";
  wr(iocon, Iocon::offset_of(0, 11), 0x91);
  EXPECT_EQ(gpio.drive(0, 11), Drive::High);

  EXPECT_EQ(gpio.drive(0, 4), Drive::None) << "the I2C pin is open-drain: 1 releases it";
  wr(gpio, Gpio::kClr0, 1u << 4);
  EXPECT_EQ(gpio.drive(0, 4), Drive::Low);

  wr(iocon, Iocon::offset_of(0, 23), 0x01);  // AD7, analogue mode
  EXPECT_EQ(gpio.drive(0, 23), Drive::None);
  probe(0, 23, Drive::High);
  EXPECT_EQ(rd(gpio, Gpio::kPin0) & (1u << 23), 0u) << "analogue pins read 0";

  std::vector<std::tuple<int, int, bool>> changes;
  gpio.on_input_change([&](int port, int pin, bool level) { changes.push_back({port, pin, level}); });
  wr(iocon, Iocon::offset_of(1, 2), 0x50);  // INV with pull-up: the high pin reads 0
  EXPECT_TRUE(net(1, 2).level());
  EXPECT_EQ(rd(gpio, Gpio::kPin1) & (1u << 2), 0u);
  EXPECT_EQ(changes, (std::vector<std::tuple<int, int, bool>>{{1, 2, false}}));

  wr(iocon, Iocon::offset_of(1, 6), 0x410);  // pseudo open-drain with pull-up
  wr(gpio, Gpio::kDir1, 1u << 6);
  wr(gpio, Gpio::kSet1, 1u << 6);
  EXPECT_EQ(gpio.drive(1, 6), Drive::PullUp);
}

TEST_F(GpioPorts, ClockOffIgnoresWritesAndReadsZero) {
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() & ~(1u << ahb::kGpio));
  wr(gpio, Gpio::kDir1, 0xFF);
  EXPECT_EQ(gpio.dir(1), 0u);
  EXPECT_EQ(rd(gpio, Gpio::kPin1), 0u);
  EXPECT_TRUE(net(1, 0).level()) << "the pins keep their state";
  EXPECT_EQ(gpio.gated_accesses(), 2u);
}

TEST_F(GpioPorts, ResetReturnsEveryPinToAnInput) {
  wr(gpio, Gpio::kDir1, 0xFF);
  gpio.reset();
  EXPECT_EQ(gpio.dir(1), 0u);
  EXPECT_EQ(net_levels(1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vb
