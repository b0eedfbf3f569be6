// The board devices' drivers on the real image, called again on a running board,
// and what their tests share: the registers they look at, the high pulses of a
// net, the I2C log's entries of one kind.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "scratch_ram.hpp"
#include "vboard/board/board.hpp"
#include "vboard/mcu/i2c.hpp"

namespace drivers {

using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;
using Pint = vb::PinInterrupts;
using vb::I2cLogEntry;
using vb::Picos;

constexpr std::uint32_t kScratch = scratch::kBase;  // the Drivers fixture's test RAM

constexpr std::uint32_t kStarterp0 = chip::syscon(chip::Syscon::kStartErP0);
constexpr std::uint32_t kDir0 = chip::gpio(chip::Gpio::kDir0), kDir1 = chip::gpio(chip::Gpio::kDir1),
                        kPin0 = chip::gpio(chip::Gpio::kPin0), kSet0 = chip::gpio(chip::Gpio::kSet0),
                        kSet1 = chip::gpio(chip::Gpio::kSet1), kClr0 = chip::gpio(chip::Gpio::kClr0),
                        kClr1 = chip::gpio(chip::Gpio::kClr1);
using chip::scs::kIcer, chip::scs::kIpr0, chip::scs::kIser, chip::scs::kIspr;

inline std::uint8_t priority_byte(vb::Board& b, int irq) {
  return static_cast<std::uint8_t>(b.mmio_read(kIpr0 + 4 * (irq / 4)) >> (8 * (irq % 4)));
}

// The high pulses of a net that begin at or after `from`, as (rise, fall).
inline std::vector<std::pair<Picos, Picos>> pulses(const vb::Net& n, Picos from = 0) {
  std::vector<std::pair<Picos, Picos>> out;
  for (const vb::Edge& e : n.history()) {
    if (e.time < from) continue;
    if (e.level) {
      out.push_back({e.time, vb::kNever});
    } else if (!out.empty() && out.back().second == vb::kNever) {
      out.back().second = e.time;
    }
  }
  return out;
}

// The entries of one kind in the I2C log.
inline std::vector<I2cLogEntry> entries(const vb::Board& b, I2cLogEntry::Kind k) {
  std::vector<I2cLogEntry> out;
  for (const auto& e : const_cast<vb::Board&>(b).i2c().log())
    if (e.kind == k) out.push_back(e);
  return out;
}

// The drivers called again on a running board, from the splash screen, where the
// thread uses no I2C of its own.
class Drivers : public fw::FirmwareTest {
 protected:
  Drivers() : FirmwareTest(scratch::map()) {}
  void SetUp() override { ASSERT_TRUE(board.run_to("lcd_StartupMessage")); }
  // Calls a driver function with the bus log cleared; the STOP of its last
  // transaction completes after it returns.
  std::uint32_t call(const char* fn, std::initializer_list<std::uint32_t> args = {}) {
    board.i2c().clear_log();
    std::uint32_t r = board.call(fn, args);
    board.run_for(vb::us(20));
    return r;
  }
  Strings bus() const { return vb::i2c_transactions(const_cast<vb::Board&>(board).i2c().log()); }
  std::uint32_t pint(std::uint32_t offset) { return board.mmio_read(chip::pint(offset)); }
  bool dir(int port, int bit) { return (board.mmio_read(port ? kDir1 : kDir0) >> bit) & 1u; }
};

}  // namespace drivers
