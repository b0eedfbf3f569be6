// The memory map the board is built from: the LPC11U14's regions as the bus answers
// them, a core built on another map, and maps the bus refuses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "chip_map.hpp"
#include "cortex_rig.hpp"

namespace {

using vb::StopReason;
using namespace vbtest;

constexpr std::uint32_t kUsbRamClock = chip::ahb_clock(chip::ahb::kUsbSram);

struct Access {
  const char* name;
  std::uint32_t address;
  unsigned size;
  bool write;
  bool usb_clock;
  const char* refused;  // the bus error's reason, nullptr when the access is answered
};
void PrintTo(const Access& a, std::ostream* os) { *os << a.name; }

class Lpc11u14Map : public ::testing::TestWithParam<Access> {};

TEST_P(Lpc11u14Map, AnswersOrRefuses) {
  const Access& a = GetParam();
  vb::Bus bus;
  bus.set_ahb_clocks(a.usb_clock ? kUsbRamClock : 0);
  std::uint32_t value = 0xDEADBEEF;
  bool side = false;
  const bool ok = a.write ? bus.write(a.address, a.size, 0x5A) : bus.read(a.address, a.size, value, side);
  if (!a.refused) {
    EXPECT_TRUE(ok) << bus.last_error().reason;
    if (!a.write) EXPECT_NE(value, 0xDEADBEEFu);
    return;
  }
  ASSERT_FALSE(ok);
  EXPECT_STREQ(bus.last_error().reason, a.refused);
  EXPECT_EQ(bus.last_error().address, a.address);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, Lpc11u14Map,
    ::testing::Values(
        Access{"FlashLastWord", 0x00007FFC, 4, false, false, nullptr},
        Access{"FlashEnd", 0x00008000, 4, false, false, "unmapped"},
        Access{"FlashWrite", 0x00000100, 2, true, false, "write to flash"},
        Access{"LocalRamFirstByte", 0x10000000, 1, true, false, nullptr},
        Access{"LocalRamLastWord", 0x10000FFC, 4, true, false, nullptr},
        Access{"LocalRamEnd", 0x10001000, 4, true, false, "unmapped"},
        Access{"EightKilobyteRamTop", 0x10001FFC, 4, true, false, "unmapped"},
        Access{"BootRom", 0x1FFF0000, 4, false, false, nullptr},
        Access{"BootRomLastWord", 0x1FFF3FFC, 4, false, false, nullptr},
        Access{"BootRomEnd", 0x1FFF4000, 4, false, false, "unmapped"},
        Access{"BootRomWrite", 0x1FFF0010, 4, true, false, "write to boot ROM"},
        Access{"NoSecondRamRead", 0x20000000, 4, false, false, "unmapped"},
        Access{"NoSecondRamWrite", 0x200007FC, 4, true, false, "unmapped"},
        Access{"UsbRamClockOff", 0x20004000, 4, false, false, "USB RAM clock off"},
        Access{"UsbRamClockOffWrite", 0x200047FC, 1, true, false, "USB RAM clock off"},
        Access{"UsbRamClockOn", 0x200047FC, 4, true, true, nullptr},
        Access{"UsbRamEnd", 0x20004800, 4, false, true, "unmapped"},
        Access{"UnattachedApbSlot", 0x40010000, 4, false, false, "unmapped"},
        Access{"Unaligned", 0x10000002, 4, false, false, "unaligned"}),
    [](const auto& info) { return std::string(info.param.name); });

// The boot ROM reads as zero: erased flash is 0xFF, RAM starts at zero.
TEST(MemoryMap, InitialContents) {
  vb::Bus bus;
  EXPECT_EQ(bus.peek32(0x00000000), 0xFFFFFFFFu);
  EXPECT_EQ(bus.peek32(0x1FFF0100), 0u);
  EXPECT_EQ(bus.peek32(0x10000800), 0u);
  EXPECT_EQ(bus.flash_size(), 32u * 1024);
  EXPECT_EQ(bus.ram_loc_base(), 0x10000000u);
  EXPECT_EQ(bus.ram_loc_size(), 4u * 1024);
}

// A part with 8 KB of local RAM and the second RAM at 0x20000000: the same program
// that locks up on the LPC11U14 (stack at 0x10002000) runs, with its pushes in the
// core's own RAM and its stores to the second RAM through the bus.
TEST(MemoryMap, ACoreOnAnotherMapUsesItsRegions) {
  vb::MemoryMap big = vb::MemoryMap::lpc11u14();
  big.regions[1].size = 8 * 1024;
  big.regions.push_back({"SRAM1", 0x20000000, 2 * 1024, true, 0, -1});
  constexpr std::uint32_t kEntry = 0x200;
  for (bool lpc11u14 : {false, true}) {
    SCOPED_TRACE(lpc11u14 ? "LPC11U14" : "8 KB part");
    Rig rig{Rig::kHz, lpc11u14 ? vb::MemoryMap::lpc11u14() : big};
    Asm t(kEntry);
    t.ldr_const(4, 0x4444AAAA);
    t.push(R(4) | kLr);
    t.ldr_const(0, 0x200007F0);
    t.mov(1, 13);
    t.str(1, 0);  // SP into the second RAM
    auto end = t.bound();
    t.b_self();
    rig.load(t);
    rig.set_word(0, 0x10002000);
    rig.start(kEntry);
    const StopReason why = rig.run_to(t.address_of(end));
    if (lpc11u14) {
      EXPECT_EQ(why, StopReason::Lockup);
      continue;
    }
    ASSERT_EQ(why, StopReason::Halt) << rig.cpu.last_fault().cause;
    EXPECT_EQ(rig.bus.ram_loc_size(), 8u * 1024);
    EXPECT_EQ(rig.cpu.reg(13), 0x10001FF8u);
    EXPECT_EQ(rig.word(0x200007F0), 0x10001FF8u);
    EXPECT_EQ(rig.word(0x10001FF8), 0x4444AAAAu) << "r4 pushed at the top of the 8 KB";
  }
}

TEST(MemoryMap, TheBusRefusesMapsThatCannotBe) {
  struct Bad {
    const char* name;
    std::vector<vb::MemoryRegion> regions;
  };
  const Bad bad[] = {
      {"no region at 0", {{"RAM", 0x10000000, 0x1000, true, 0, -1}}},
      {"overlap", {{"flash", 0, 0x8000, false, 0xFF, -1}, {"RAM", 0x7000, 0x1000, true, 0, -1}}},
      {"into the peripherals", {{"flash", 0, 0x8000, false, 0xFF, -1}, {"RAM", 0x3FFFF000, 0x2000, true, 0, -1}}},
      {"empty", {{"flash", 0, 0x8000, false, 0xFF, -1}, {"RAM", 0x10000000, 0, true, 0, -1}}},
  };
  for (const Bad& b : bad) EXPECT_THROW(vb::Bus(vb::MemoryMap{b.regions}), std::invalid_argument) << b.name;
}

}  // namespace
