/*
 * Builds a board from a firmware ELF file and gives callers access to its signals, memory,
 * registers and fault text. Construction runs in a fixed order: load the image against the memory
 * map, check the vector checksum, copy the segments into memory, take the stack bounds from the
 * symbols, then wire and reset. The plain memory helpers go through the bus's peek and poke, while
 * the mmio pair uses its read and write, after bringing the scheduler's time up to the core's.
 */
#include "board.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "adxl345.hpp"
#include "lm75b.hpp"
#include "memory_lcd.hpp"
#include "pcf8523.hpp"
#include "pcf8885.hpp"
#include "power_model.hpp"
#include "s25fl004.hpp"
#include "trimmer.hpp"
#include "vboard/mcu/adc.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/gpio.hpp"
#include "vboard/mcu/iocon.hpp"
#include "vboard/mcu/pint.hpp"
#include "vboard/mcu/pmu.hpp"
#include "vboard/mcu/ssp.hpp"
#include "vboard/mcu/syscon.hpp"

namespace vb {

// Fixed-format lines pass through a 160-byte buffer that snprintf cuts to fit; the cause and the
// call chain are appended as strings, so their length is not limited.
std::string Fault::report() const {
  std::string out;
  char line[160];
  std::snprintf(line, sizeof line, "  %s at %s", kind.c_str(), format_time(time).c_str());
  out += line;
  if (!handler.empty()) {
    std::snprintf(line, sizeof line, ", spinning in %s (exception %u)", handler.c_str(), exception);
    out += line;
  }
  out += "\n";
  if (!cause.empty()) out += "  cause: " + cause + "\n";
  // No C symbol starts with a digit, so a leading '0' marks a description that would only repeat
  // the address.
  if (pc_symbol.empty() || pc_symbol[0] == '0')
    std::snprintf(line, sizeof line, "  pc: 0x%08x\n", pc);
  else
    std::snprintf(line, sizeof line, "  pc: 0x%08x %s\n", pc, pc_symbol.c_str());
  out += line;
  for (int r = 0; r < 16; r += 4) {
    static const char* names[16] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
                                    "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    std::snprintf(line, sizeof line, "  %-3s %08x  %-3s %08x  %-3s %08x  %-3s %08x\n", names[r],
                  regs[static_cast<std::size_t>(r)], names[r + 1], regs[static_cast<std::size_t>(r + 1)],
                  names[r + 2], regs[static_cast<std::size_t>(r + 2)], names[r + 3],
                  regs[static_cast<std::size_t>(r + 3)]);
    out += line;
  }
  std::snprintf(line, sizeof line, "  xpsr %08x\n", xpsr);
  out += line;
  if (!call_chain.empty()) {
    out += "  call chain (best effort: return addresses and exception frames found on the stack):\n";
    for (const std::string& c : call_chain) out += "    " + c + "\n";
  }
  return out;
}

Board::Board(const std::string& elf_path, bool check_vectors)
    : Board(elf_path, MemoryMap::lpc11u14(), check_vectors) {}

// Members initialise in declaration order, so the bus exists before the core that refers to it and
// before the image that needs its memory map.
Board::Board(const std::string& elf_path, MemoryMap memory, bool check_vectors)
    : bus_(std::move(memory)), cpu_(bus_, sched_), image_(Image::load_elf(elf_path, bus_.memory_map())) {
  // The whole test suite runs once more with every loop executed (make
  // test-no-fast-forward): whatever a test checks must not depend on the skips.
  if (const char* e = std::getenv("VBOARD_NO_FAST_FORWARD"); e != nullptr && *e != '\0' && std::string_view(e) != "0")
    cpu_.set_fast_forward(false);
  if (check_vectors && !image_.vector_checksum_ok()) {
    std::uint32_t sum = 0;
    // The sum wraps at 32 bits: if slots 0..6 add up to 0x10003000, slot 7 must hold 0xEFFFD000.
    for (unsigned i = 0; i < 8; ++i) sum += image_.vector(i);
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  " would not boot: the boot ROM requires the words in vector slots 0..7 to sum to zero, "
                  "they sum to 0x%08x (slot 7 holds 0x%08x)",
                  sum, image_.vector(7));
    throw Error("'" + elf_path + "'" + msg);
  }
  for (const Segment& seg : image_.segments()) {
    for (std::size_t i = 0; i < seg.bytes.size(); ++i) {
      std::uint32_t addr = seg.address + static_cast<std::uint32_t>(i);
      if (!bus_.poke(addr, seg.bytes[i])) {
        char msg[80];
        std::snprintf(msg, sizeof msg, " places data at 0x%08x, outside the chip's memory", addr);
        throw Error("'" + elf_path + "'" + msg);
      }
    }
  }
  // Only flash keeps the image; RAM contents come from the start-up code.
  auto symbol = [this](const char* name) { return image_.find(name); };
  // Slot 0 of a Cortex-M vector table is the initial stack pointer, hence the fallback.
  stack_top_ = symbol("_vStackTop") ? symbol("_vStackTop")->address : image_.vector(0);
  if (auto ebss = symbol("_ebss")) {
    stack_floor_ = ebss->address;
    cpu_.set_stack_limit(stack_floor_);
  }
  wire();
  reset();
}

// Defined here because the header only forward-declares the parts, and unique_ptr needs complete
// types to delete them.
Board::~Board() = default;

// An alias is resolved once and wins over a net of the same name; an unknown name throws and
// creates nothing.
Net& Board::net(const std::string& name) {
  std::string key = name;
  if (auto a = aliases_.find(name); a != aliases_.end()) key = a->second;
  auto it = nets_.find(key);
  if (it == nets_.end()) throw Error("the board has no signal '" + name + "'");
  return *it->second;
}

bool Board::net_level(const std::string& name) const { return const_cast<Board*>(this)->net(name).level(); }

// A net with an alias is listed under both names.
std::vector<std::string> Board::net_names() const {
  std::vector<std::string> names;
  for (const auto& [n, _] : nets_) names.push_back(n);
  for (const auto& [a, _] : aliases_) names.push_back(a);
  return names;
}

void Board::press_wakeup(bool pressed) {
  // Release stops driving the line instead of driving it high.
  net("wakeup").drive(wakeup_button_driver_, pressed ? Drive::Low : Drive::None);
}

std::uint32_t Board::read32(std::uint32_t addr) const { return bus_.peek32(addr); }
// Little-endian: bytes 0x34, 0x12 read as 0x1234.
std::uint16_t Board::read16(std::uint32_t addr) const {
  return static_cast<std::uint16_t>(read8(addr) | (read8(addr + 1) << 8));
}
// The result of peek is ignored, so an address it cannot read gives 0, whereas write8 throws.
std::uint8_t Board::read8(std::uint32_t addr) const {
  std::uint8_t b = 0;
  bus_.peek(addr, b);
  return b;
}
// Low byte first; if a later byte throws, the earlier ones stay written.
void Board::write32(std::uint32_t addr, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) write8(addr + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(v >> (8 * i)));
}
void Board::write8(std::uint32_t addr, std::uint8_t v) {
  if (!bus_.poke(addr, v)) throw Error("write8: no memory at this address");
}
std::vector<std::uint8_t> Board::read_bytes(std::uint32_t addr, std::uint32_t n) const {
  std::vector<std::uint8_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = read8(addr + i);
  return out;
}
void Board::write_bytes(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) write8(addr + static_cast<std::uint32_t>(i), bytes[i]);
}

// Switching off keeps the events recorded so far.
void Board::log_mmio(bool on) {
  if (!on) {
    bus_.set_mmio_log({});
    return;
  }
  bus_.set_mmio_log(
      [this](const Bus::MmioRecord& r) { mmio_log_.push_back(MmioEvent{sched_.now(), r.address, r.value, r.size, r.write}); });
}

std::uint32_t Board::mmio_read(std::uint32_t addr) {
  sync_time();
  std::uint32_t v = 0;
  bool side = false;
  if (!bus_.read(addr, 4, v, side)) throw Error("mmio_read: bus error (" + std::string(bus_.last_error().reason) + ")");
  return v;
}

void Board::mmio_write(std::uint32_t addr, std::uint32_t value) {
  sync_time();
  if (!bus_.write(addr, 4, value)) throw Error("mmio_write: bus error (" + std::string(bus_.last_error().reason) + ")");
}

void Board::set_irq(int irq, bool level) {
  // At 262144 entries the oldest 131072 go in one erase, so the cost of shifting the vector is
  // paid rarely. This invalidates iterators into irq_log().
  if (irq_log_.size() >= kIrqLogLimit) irq_log_.erase(irq_log_.begin(), irq_log_.begin() + kIrqLogLimit / 2);
  irq_log_.push_back(IrqEvent{sched_.now(), irq, level});
  cpu_.set_irq(irq, level);
}

}  // namespace vb
