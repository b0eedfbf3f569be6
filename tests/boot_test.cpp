// From reset to main on the real image: the start-up code, the clock set-up and
// the first steps of the bring-up, as the chip and the devices see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "chip_map.hpp"
#include "firmware_test.hpp"
#include "vboard/board/board.hpp"

namespace {

using chip::Gpio, chip::Syscon;
constexpr std::uint32_t kSyscon = chip::kSysconBase, kGpio = chip::kGpioBase;

std::vector<vb::MmioEvent> writes_in(const std::vector<vb::MmioEvent>& log, std::uint32_t base, std::uint32_t size) {
  std::vector<vb::MmioEvent> out;
  for (const auto& e : log)
    if (e.write && e.address >= base && e.address < base + size) out.push_back(e);
  return out;
}

TEST(Image, BinVectorChecksumIsZero) {
  std::ifstream in(std::string(BUILD_DIR) + "/firmware/demo.bin", std::ios::binary);
  ASSERT_TRUE(in) << "demo.bin missing";
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 32u);
  std::uint32_t sum = 0;
  for (int w = 0; w < 8; ++w)
    sum += static_cast<std::uint32_t>(bytes[4 * w] | bytes[4 * w + 1] << 8 | bytes[4 * w + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[4 * w + 3]) << 24);
  EXPECT_EQ(sum, 0u);
}

TEST(Image, RefusesMissingAndNonElfFiles) {
  EXPECT_THROW(vb::Board("/nonexistent/demo.elf"), vb::Error);
  std::string not_elf = std::string(BUILD_DIR) + "/not_an_image.txt";
  std::ofstream(not_elf) << "this is text, not a firmware image\n";
  try {
    vb::Board b(not_elf);
    FAIL() << "a text file was accepted";
  } catch (const vb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("not an ELF"), std::string::npos) << e.what();
  }
}

class Boot : public fw::FirmwareTest {};

// The LPC11U14: 32 KB of flash, 4 KB of local RAM with the stack from its top, the
// USB RAM and no second RAM. Everything the image loads lies in flash, everything it
// links to RAM in the 4 KB.
TEST(Image, IsLinkedForTheChipsMemory) {
  const vb::Image image = vb::Image::load_elf(DEMO_ELF);
  EXPECT_EQ(image.vector(0), 0x10001000u);
  EXPECT_EQ(image.address_of("_vStackTop"), 0x10001000u);
  for (const vb::Segment& seg : image.segments())
    EXPECT_LE(seg.address + seg.bytes.size(), 32u * 1024) << "segment at 0x" << std::hex << seg.address;
  EXPECT_EQ(image.address_of("_data"), 0x10000000u);
  EXPECT_LE(image.address_of("_ebss"), 0x10001000u);
  EXPECT_GE(0x10001000u - image.address_of("_ebss"), image.address_of("__min_stack_size"))
      << "the stack reserve fits above the zeroed data";
  // On the chip the flash image is all there is: a board of the chip's map loads it.
  EXPECT_NO_THROW(vb::Board board{DEMO_ELF});
}

TEST_F(Boot, ResetFillsDataAndClearsBssInEveryRegionTheTableNames) {
  // Garbage everywhere first, so that a missed word shows.
  for (std::uint32_t a = 0x10000000; a < 0x10001000; ++a) board.write8(a, 0xA5);
  ASSERT_TRUE(board.run_to("main"));

  std::uint32_t table = board.address_of("__data_section_table");
  std::uint32_t table_end = board.address_of("__data_section_table_end");
  std::uint32_t bss_end = board.address_of("__bss_section_table_end");
  ASSERT_EQ(table_end - table, 3u * 12u) << "one data entry per RAM region";
  ASSERT_EQ(bss_end - table_end, 3u * 8u) << "one zeroed-data entry per RAM region";
  for (std::uint32_t e = table; e < table_end; e += 12) {
    std::uint32_t load = board.read32(e), run = board.read32(e + 4), len = board.read32(e + 8);
    std::uint32_t words = (len + 3) / 4;
    EXPECT_EQ(board.read_bytes(run, 4 * words), board.read_bytes(load, 4 * words)) << "entry at " << e;
  }
  for (std::uint32_t e = table_end; e < bss_end; e += 8) {
    std::uint32_t addr = board.read32(e), len = board.read32(e + 4);
    for (std::uint32_t a = addr; a < addr + (len + 3) / 4 * 4; ++a) ASSERT_EQ(board.read8(a), 0) << std::hex << a;
  }
  // In the order local RAM, USB RAM, second RAM; the local RAM entries are the only
  // ones with a length. The chip has no second RAM: its entries stay, empty.
  EXPECT_EQ(board.read32(table + 4), 0x10000000u);
  EXPECT_EQ(board.read32(table), board.address_of("_etext"));
  EXPECT_EQ(board.read32(table + 12 + 4), 0x20004000u);
  EXPECT_EQ(board.read32(table + 12 + 8), 0u);
  EXPECT_EQ(board.read32(table + 24 + 4), 0x20000000u);
  EXPECT_EQ(board.read32(table + 24 + 8), 0u);
  EXPECT_EQ(board.read32(table_end), board.address_of("_bss"));
  EXPECT_EQ(board.read32(table_end + 8 + 4), 0u);
  EXPECT_EQ(board.read32(table_end + 16 + 4), 0u);
  EXPECT_THROW(board.write8(0x20000000, 0), vb::Error) << "no memory at 0x20000000 on this chip";
  EXPECT_EQ(board.read32("SystemCoreClock"), 48000000u);
}

TEST_F(Boot, CopyAndClearRoundLengthsUpToWholeWords) {
  ASSERT_TRUE(board.run_to("main"));
  // The bottom of the stack's room, far below main's few frames.
  const std::uint32_t src = board.address_of("_ebss"), dst = src + 16;
  for (std::uint32_t i = 0; i < 16; ++i) {
    board.write8(src + i, static_cast<std::uint8_t>(0x10 + i));
    board.write8(dst + i, 0xEE);
  }
  board.call("data_init", {src, dst, 5});
  EXPECT_EQ(board.read_bytes(dst, 8), board.read_bytes(src, 8)) << "5 bytes copy two words";
  EXPECT_EQ(board.read8(dst + 8), 0xEE);
  board.call("bss_init", {src, 5});
  EXPECT_EQ(board.read32(src), 0u);
  EXPECT_EQ(board.read32(src + 4), 0u);
  EXPECT_EQ(board.read8(src + 8), 0x18);
}

TEST_F(Boot, SystemInitWritesTheClockRegistersInOrderAndEndsAt48MHz) {
  board.log_mmio(true);
  ASSERT_TRUE(board.run_to("main"));
  EXPECT_EQ(board.stats().core_clock_hz, 48000000u);

  // PDRUNCFG is changed by read-modify-writes; take its reset value from the first read.
  std::uint32_t pd = 0;
  for (const auto& e : board.mmio_log())
    if (!e.write && e.address == chip::kPdRunCfg) { pd = e.value; break; }
  std::uint32_t pd1 = pd & ~chip::pd::kSysOsc, pd2 = pd1 & ~chip::pd::kSysPll, pd3 = pd2 & ~chip::pd::kUsbPad,
                pd4 = pd3 & ~chip::pd::kUsbPll;
  struct W { std::uint32_t offset, value; };
  const std::vector<W> expected = {
      {Syscon::kPdRunCfg, pd1},     {Syscon::kSysOscCtrl, 0x00},                                         // crystal on
      {Syscon::kSysPllClkSel, 0x01}, {Syscon::kSysPllClkUen, 1}, {Syscon::kSysPllClkUen, 0},
      {Syscon::kSysPllClkUen, 1},                                                    // PLL input = crystal
      {Syscon::kSysPllCtrl, 0x23},  {Syscon::kPdRunCfg, pd2},                        // PLL x4 /2, powered
      {Syscon::kMainClkSel, 0x03},  {Syscon::kMainClkUen, 1}, {Syscon::kMainClkUen, 0},
      {Syscon::kMainClkUen, 1},                                                      // main clock = PLL
      {Syscon::kSysAhbClkDiv, 0x01}, {Syscon::kPdRunCfg, pd3}, {Syscon::kPdRunCfg, pd4},  // AHB /1, USB pad and PLL on
      {Syscon::kUsbPllClkSel, 0x01}, {Syscon::kUsbPllClkUen, 1}, {Syscon::kUsbPllClkUen, 0},
      {Syscon::kUsbPllClkUen, 1},                                                    // USB PLL input
      {Syscon::kUsbPllCtrl, 0x23},  {Syscon::kUsbClkSel, 0x00}, {Syscon::kUsbClkDiv, 0x01},
  };
  auto writes = writes_in(board.mmio_log(), kSyscon, chip::kApbSlot);
  ASSERT_GE(writes.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(writes[i].address - kSyscon, expected[i].offset) << "write " << i;
    EXPECT_EQ(writes[i].value, expected[i].value) << "write " << i;
  }
  EXPECT_EQ(writes[expected.size()].address, chip::kSysAhbClkCtrl) << "then the IOCON clock";
  EXPECT_TRUE(writes[expected.size()].value & chip::ahb_clock(chip::ahb::kIocon));
}

TEST_F(Boot, BringUpDrivesThePowerPinsAndIdlesWithoutFault) {
  ASSERT_TRUE(board.run_for(vb::ms(50)));
  EXPECT_FALSE(board.fault().has_value());
  // P0.19 marks the 48 MHz clock; the other power signals stay low.
  EXPECT_TRUE(board.pin(0, 19).level());
  for (int n : {17, 18, 20, 21}) EXPECT_FALSE(board.pin(0, n).level()) << "P0." << n;
  EXPECT_FALSE(board.pin(0, 7).level()) << "LED off";
  EXPECT_TRUE(board.pin(1, 13).level()) << "trimmer divider off";
  EXPECT_FALSE(board.pin(1, 23).level()) << "I2C devices powered";
}

TEST_F(Boot, MainSetsThePinsUpInItsOrder) {
  board.log_mmio(true);
  ASSERT_TRUE(board.run_for(vb::ms(50)));
  // From main's write of P0.1's IOCON register on: plain stores to SET/CLR, one per pin,
  // and read-modify-writes of DIR.
  const auto& log = board.mmio_log();
  // main's own write of PIO0_1 is the last one before the 48 MHz signal goes up
  // (the sleep set-up before it writes that register too).
  auto signal = std::find_if(log.begin(), log.end(), [](const vb::MmioEvent& e) {
    return e.write && e.address == chip::gpio(Gpio::kSet0) && e.value == 1u << 19;
  });
  ASSERT_NE(signal, log.end()) << "P0.19 never raised";
  auto start = log.end();
  for (auto it = log.begin(); it != signal; ++it)
    if (it->write && it->address == chip::iocon(0, 1)) start = it;
  ASSERT_NE(start, log.end()) << "PIO0_1 never written";
  EXPECT_EQ(start->value, 0u);
  // Each expected store: its register and value; a DIR store is a read-modify-write,
  // so it must equal the DIR value read just before it with the pin's bit added.
  struct W { std::uint32_t offset, value; bool rmw; };
  std::vector<W> expected;
  for (int n = 17; n <= 21; ++n) expected.push_back({Gpio::kDir0, 1u << n, true});
  for (int n = 17; n <= 21; ++n) expected.push_back({Gpio::kClr0, 1u << n, false});
  expected.push_back({Gpio::kSet0, 1u << 19, false});  // 48 MHz signal
  expected.push_back({Gpio::kDir0, 1u << 7, true});    // LED output, off
  expected.push_back({Gpio::kClr0, 1u << 7, false});
  expected.push_back({Gpio::kDir1, 1u << 13, true});   // trimmer divider output, off (high)
  expected.push_back({Gpio::kSet1, 1u << 13, false});
  expected.push_back({Gpio::kDir1, 1u << 23, true});   // I2C devices' switch output, on (low)
  expected.push_back({Gpio::kClr1, 1u << 23, false});
  std::size_t i = 0;
  std::uint32_t last_read = 0;
  for (auto it = start; it != log.end() && i < expected.size(); ++it) {
    if (it->address < kGpio || it->address >= kGpio + chip::kGpioSize) continue;
    if (!it->write) {
      last_read = it->value;
      continue;
    }
    const W& w = expected[i];
    SCOPED_TRACE(testing::Message() << "store " << i);
    EXPECT_EQ(it->address - kGpio, w.offset);
    EXPECT_EQ(it->value, w.rmw ? (last_read | w.value) : w.value);
    ++i;
  }
  EXPECT_EQ(i, expected.size());
}

}  // namespace

namespace {

TEST(Fault, AnUnalignedWordAccessIsReportedWithCausePcAndHandler) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("main"));
  // data_init copies words: an odd source address faults on the first load.
  try {
    board.call("data_init", {0x10000001, 0x10001000, 8}, vb::ms(10));
    FAIL() << "no fault";
  } catch (const vb::Error& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("HardFault"), std::string::npos) << what;
    EXPECT_NE(what.find("unaligned"), std::string::npos) << what;
  }
  ASSERT_TRUE(board.fault().has_value());
  const vb::Fault& f = *board.fault();
  EXPECT_EQ(f.exception, 3u);
  EXPECT_EQ(f.handler, "HardFault_Handler");
  EXPECT_EQ(f.pc_symbol.rfind("data_init", 0), 0u) << f.pc_symbol;
  EXPECT_EQ(f.regs[0] & 3u, 1u) << "the faulting address is in r0 at the load";
  EXPECT_FALSE(board.run_for(vb::ms(1))) << "a faulted board does not run on";
}

TEST(Fault, AnInterruptWithoutAHandlerEndsInTheDefaultHandler) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("main"));
  board.mmio_write(0xE000E100, 1u << 16);  // 16-bit timer 0: no driver, default handler
  board.mmio_write(0xE000E200, 1u << 16);
  EXPECT_FALSE(board.run_for(vb::ms(1)));
  ASSERT_TRUE(board.fault().has_value());
  EXPECT_EQ(board.fault()->handler, "IntDefaultHandler");
  EXPECT_EQ(board.fault()->exception, 32u);
  EXPECT_NE(board.fault()->report().find("IntDefaultHandler"), std::string::npos);
}

}  // namespace

namespace {

// An image linked for 8 KB of local RAM starts its stack at 0x10002000, above the
// chip's 4 KB: its first push faults, the HardFault cannot stack its frame either, and
// the core locks up. The report says so, with both faults and the push that started it.
TEST(Memory, AnImageLinkedForEightKilobytesOfRamLocksUpAtItsFirstPush) {
  const std::string path = std::string(BUILD_DIR) + "/core_fixtures/old_map_prog.elf";
  ASSERT_TRUE(std::ifstream(path)) << "fixture not built: " << path;
  vb::Board board(path, /*check_vectors=*/false);
  ASSERT_EQ(board.image().vector(0), 0x10002000u);
  EXPECT_FALSE(board.run_for(vb::ms(1)));
  ASSERT_TRUE(board.fault().has_value());
  const vb::Fault& f = *board.fault();
  EXPECT_EQ(f.kind, "lockup");
  EXPECT_EQ(f.cause,
            "word write to unmapped address 0x10001ff8; "
            "then stacking fault on exception 3 entry: word write to unmapped address 0x10001fe0");
  EXPECT_EQ(f.pc, board.address_of("reset"));
  EXPECT_EQ(f.pc_symbol, "reset");
  EXPECT_LT(f.time, vb::us(1)) << "at reset, not later";
  const std::string report = f.report();
  for (const char* part : {"lockup", "cause: word write to unmapped address 0x10001ff8", "pc: ", "reset"})
    EXPECT_NE(report.find(part), std::string::npos) << "no '" << part << "' in\n" << report;
}

// The stack reaching below the zeroed data stops the board with the depth, where and
// the calls on the stack.
TEST(Memory, AStackRunningIntoTheZeroedDataIsReportedWithItsCallChain) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("main"));
  const std::uint32_t ebss = board.address_of("_ebss"), top = board.address_of("_vStackTop");
  // call() starts 64 bytes below SP: leave lcd_putString 48 bytes above the zeroed
  // data, less than its calls need.
  board.cpu().set_reg(13, ebss + 64 + 48);
  const std::uint32_t text = top - 0x100;  // below main's frames
  board.write_bytes(text, {'A', 'B', 0});
  EXPECT_THROW(board.call("lcd_putString", {6, 6, text, 1, 0, 0, 0}, vb::ms(100)), vb::Error);
  ASSERT_TRUE(board.fault().has_value());
  const vb::Fault& f = *board.fault();
  EXPECT_EQ(f.kind, "stack overflow");
  EXPECT_LT(f.regs[13], ebss);
  EXPECT_GE(f.regs[13], ebss - 64) << "stopped at the first move below, not later";
  char depth[64];
  std::snprintf(depth, sizeof depth, "%u bytes deep", top - f.regs[13]);
  EXPECT_NE(f.cause.find(depth), std::string::npos) << f.cause;
  EXPECT_NE(f.cause.find("_ebss"), std::string::npos) << f.cause;
  EXPECT_FALSE(f.pc_symbol.empty());
  ASSERT_GE(f.call_chain.size(), 2u);
  EXPECT_NE(f.call_chain.front().find(f.pc_symbol), std::string::npos) << "the chain starts where it stopped";
  bool from_put_string = false;
  for (const std::string& c : f.call_chain) from_put_string |= c.find("lcd_putString+") != std::string::npos;
  EXPECT_TRUE(from_put_string) << f.report();
  EXPECT_NE(f.report().find("call chain"), std::string::npos);
  EXPECT_FALSE(board.run_for(vb::ms(1))) << "the board does not run on";
}

// The boot ROM reads as zero and takes no writes (call() returns to its base, where
// the board stops before anything there runs).
TEST(Memory, TheBootRomReadsAsZeroAndRefusesWrites) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("main"));
  for (std::uint32_t a : {0x1FFF0000u, 0x1FFF3FFCu}) EXPECT_EQ(board.mmio_read(a), 0u) << std::hex << a;
  EXPECT_THROW(board.mmio_write(0x1FFF0000u, 1), vb::Error);
  EXPECT_THROW(board.mmio_read(0x1FFF4000u), vb::Error) << "16 KB, no more";
}

// The USB RAM answers only while its AHB clock runs; the start-up code leaves it off.
TEST(Memory, UsbRamNeedsItsClock) {
  vb::Board board{DEMO_ELF};
  ASSERT_TRUE(board.run_to("main"));
  std::uint32_t ahb = board.mmio_read(chip::kSysAhbClkCtrl);
  ASSERT_EQ(ahb & chip::ahb_clock(chip::ahb::kUsbSram), 0u);
  board.mmio_write(chip::kSysAhbClkCtrl, ahb | chip::ahb_clock(chip::ahb::kUsbSram));
  board.call("bss_init", {0x20004000, 8});
  EXPECT_EQ(board.read32(0x20004000), 0u);
  board.mmio_write(chip::kSysAhbClkCtrl, ahb);
  EXPECT_THROW(board.call("bss_init", {0x20004000, 8}, vb::ms(10)), vb::Error);
  ASSERT_TRUE(board.fault().has_value());
  EXPECT_NE(board.fault()->cause.find("0x20004000"), std::string::npos) << board.fault()->cause;
}

}  // namespace
