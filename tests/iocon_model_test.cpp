// IOCON on its own: reset values, functions and writable fields by kind of pad,
// the field accessors and the change listener, the clock gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_rig.hpp"

namespace vb {
namespace {

using namespace chip_rig;

// ---- IOCON ----------------------------------------------------------------------

class IoconPins : public Mcu {};

// Each row writes one pad from its reset value to all ones and then to zero. The all-ones
// read-back shows which bits exist: 0x4FF is bits 0 to 7 and 10, 0x5FF adds bit 8 on the pads with
// an analogue input, and 0x307 is bits 0 to 2, 8 and 9.
TEST_F(IoconPins, ResetValuesFunctionsAndWritableFields) {
  struct Case {
    int port, pin;
    std::uint32_t reset, gpio_func, after_all_ones;
    bool analog_capable;
  };
  const Case cases[] = {
      {0, 0, 0x90, 1, 0x4FF, false},   // RESET
      {0, 4, 0x00, 0, 0x307, false},   // I2C SCL: FUNC and I2CMODE only
      {0, 5, 0x00, 0, 0x307, false},
      {0, 7, 0x90, 0, 0x4FF, false},
      {0, 10, 0x90, 1, 0x4FF, false},  // SWCLK
      {0, 11, 0x90, 1, 0x5FF, true},   // TDI, AD0
      {0, 15, 0x90, 1, 0x5FF, true},   // SWDIO, AD4
      {0, 16, 0x90, 0, 0x5FF, true},   // AD5
      {0, 23, 0x90, 0, 0x5FF, true},   // AD7
      {1, 0, 0x90, 0, 0x4FF, false},
      {1, 29, 0x90, 0, 0x4FF, false},
      {1, 31, 0x90, 0, 0x4FF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P" << c.port << "." << c.pin);
    std::uint32_t off = Iocon::offset_of(c.port, c.pin);
    EXPECT_EQ(rd(iocon, off), c.reset);
    EXPECT_EQ(Iocon::gpio_func(c.port, c.pin), c.gpio_func);
    // The register still holds its reset value here, so function 0 is selected. Pads whose GPIO
    // function is 1 therefore do not start as GPIO.
    EXPECT_EQ(iocon.is_gpio(c.port, c.pin), c.gpio_func == 0);
    wr(iocon, off, 0xFFFFFFFF);
    EXPECT_EQ(rd(iocon, off), c.after_all_ones);
    // Zero clears bit 7, the digital-mode bit. Pads without an analogue input must go on reporting
    // digital.
    wr(iocon, off, 0x00);
    EXPECT_EQ(iocon.admode_digital(c.port, c.pin), !c.analog_capable);
  }
  EXPECT_EQ(Iocon::offset_of(1, 0), 0x60u);
  // One word per pin from 0x60: 0x60 + 4 * 31 = 0xDC.
  EXPECT_EQ(Iocon::offset_of(1, 31), 0xDCu);
}

TEST_F(IoconPins, FieldAccessorsAndChangeListener) {
  std::vector<std::tuple<int, int, std::uint32_t>> seen;
  iocon.on_change([&](int port, int pin, std::uint32_t v) { seen.push_back({port, pin, v}); });
  // The pull mode sits in bits 3 and 4, so 0x18 gives 3. The first value, 0x00, already differs
  // from the reset value 0x90 and counts as a change.
  const std::pair<std::uint32_t, unsigned> modes[] = {{0x00, 0}, {0x08, 1}, {0x10, 2}, {0x18, 3}};
  for (auto [v, mode] : modes) {
    wr(iocon, Iocon::offset_of(1, 7), v);
    EXPECT_EQ(iocon.mode(1, 7), mode);
  }
  EXPECT_EQ(iocon.mode(0, 4), 0u) << "the I2C pins have no pulls";
  wr(iocon, Iocon::offset_of(0, 9), 0x01);
  EXPECT_EQ(iocon.func(0, 9), 1u);
  EXPECT_FALSE(iocon.is_gpio(0, 9));
  wr(iocon, Iocon::offset_of(0, 9), 0x01);  // same value: no call
  wr(iocon, Iocon::offset_of(1, 2), 0x450);
  EXPECT_TRUE(iocon.inverted(1, 2));
  EXPECT_TRUE(iocon.open_drain(1, 2));
  // P0.5 is open-drain by its pad, with its register untouched.
  EXPECT_TRUE(iocon.open_drain(0, 5));
  using Change = std::tuple<int, int, std::uint32_t>;
  ASSERT_EQ(seen.size(), 6u) << "four changes of P1.7, one of P0.9 (the repeat is no change), one of P1.2";
  EXPECT_EQ(seen[4], (Change{0, 9, 0x01}));
  EXPECT_EQ(seen[5], (Change{1, 2, 0x450}));
}

TEST_F(IoconPins, ClockOffIgnoresWritesAndReadsZero) {
  // With the gate closed the write is dropped, so 0x90 returns once the clock is back. The write
  // and the read count as two gated accesses but leave one note.
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() & ~(1u << ahb::kIocon));
  wr(iocon, Iocon::offset_of(0, 7), 0x08);
  EXPECT_EQ(rd(iocon, Iocon::offset_of(0, 7)), 0u);
  wr(syscon, Syscon::kSysAhbClkCtrl, syscon.sysahbclkctrl() | 1u << ahb::kIocon);
  EXPECT_EQ(rd(iocon, Iocon::offset_of(0, 7)), 0x90u);
  EXPECT_EQ(iocon.gated_accesses(), 2u);
  EXPECT_EQ(iocon.notes().size(), 1u);
}

}  // namespace
}  // namespace vb
