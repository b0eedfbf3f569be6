// A bare chip for the core's tests: bus (the LPC11U14's memory map unless given
// another), scheduler and core with a fixed core clock, a vector table whose slots all point at one default handler, a stand-in
// peripheral, and a run loop that does what the board does (slices ending at the
// next event, sleep jumping from event to event).
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "chip_map.hpp"
#include "cortex_asm.hpp"
#include "vboard/core/bus.hpp"
#include "vboard/core/cortex.hpp"
#include "vboard/core/scheduler.hpp"

namespace vbtest {

// A peripheral in the first APB slot:
//   +0 a plain register: reads have no side effect,
//   +4 an empty FIFO: every read pops (a side effect) and returns 0,
//   +8 write (irq << 1) | level to drive an interrupt line,
//   +12 write n: `on_delay(n)` (the rig raises IRQ 0 n cycles later).
class FakeDevice final : public vb::Mmio {
 public:
  static constexpr std::uint32_t kBase = vb::map::kApbBase;
  explicit FakeDevice(vb::Cortex& cpu) : cpu_(cpu) {}
  std::uint32_t read(std::uint32_t offset, unsigned, vb::MmioAccess& access) override {
    if (offset == 0) return value;
    if (offset == 4) {
      access.side_effect = true;
      ++fifo_reads;
      return 0;
    }
    return 0;
  }
  void write(std::uint32_t offset, std::uint32_t v, unsigned, vb::MmioAccess&) override {
    if (offset == 0) value = v;
    if (offset == 8) cpu_.set_irq(static_cast<int>(v >> 1), v & 1);
    if (offset == 12 && on_delay) on_delay(v);
  }
  const char* name() const override { return "fake"; }

  std::uint32_t value = 0;
  std::uint32_t fifo_reads = 0;
  std::function<void(std::uint32_t)> on_delay;

 private:
  vb::Cortex& cpu_;
};

struct Rig {
  static constexpr std::uint64_t kHz = 12'000'000;  // the default core clock
  static constexpr std::uint32_t kStackTop = chip::kRamBase + chip::kRamSize;  // the top of the local RAM
  static constexpr std::uint32_t kDefaultHandler = 0xC0;  // b ., just past the 48 vectors

  std::uint64_t hz;  // fixed for the rig's life: time is cycles / hz
  vb::Bus bus;
  vb::Scheduler sched;
  vb::Cortex cpu{bus, sched};
  FakeDevice dev{cpu};

  explicit Rig(std::uint64_t core_hz = kHz, vb::MemoryMap memory = vb::MemoryMap::lpc11u14())
      : hz(core_hz), bus(std::move(memory)) {
    bus.map_scs(&cpu.scs());
    bus.map_apb(FakeDevice::kBase, &dev);
    bus.set_mmio_hook([this] { sync(); });
    sched.set_earlier_hook([this](vb::Picos t) { cpu.lower_cycle_limit(cycles_at(t)); });
    cpu.set_systick_clock(hz);
    dev.on_delay = [this](std::uint32_t n) {
      sched.at(time_at(cpu.cycles() + n), [this] { cpu.set_irq(0, true); });
    };
    poke16(kDefaultHandler, 0xE7FE);
    for (int e = 1; e < 48; ++e) set_vector(e, kDefaultHandler);
    set_word(0, kStackTop);
  }

  vb::Picos time_at(std::uint64_t cycles) const { return vb::cycles_to_picos(cycles, hz); }
  std::uint64_t cycles_at(vb::Picos t) const {
    if (t == vb::kNever) return ~std::uint64_t{0};
    std::uint64_t c = vb::picos_to_cycles(t, hz);
    return vb::cycles_to_picos(c, hz) < t ? c + 1 : c;
  }
  void sync() { sched.set_now(time_at(cpu.cycles())); }

  void poke16(std::uint32_t a, std::uint32_t v) {
    bus.poke(a, static_cast<std::uint8_t>(v));
    bus.poke(a + 1, static_cast<std::uint8_t>(v >> 8));
  }
  void set_word(std::uint32_t a, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bus.poke(a + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::uint32_t word(std::uint32_t a) const { return bus.peek32(a); }
  void set_vector(int exc, std::uint32_t handler) { set_word(4 * static_cast<std::uint32_t>(exc), handler | 1); }

  // Places the program at its base address; returns the end address.
  std::uint32_t load(Asm& a) {
    const std::vector<std::uint16_t> code = a.finish();
    std::uint32_t at = a.base();
    for (std::uint16_t h : code) {
      poke16(at, h);
      at += 2;
    }
    return at;
  }
  // Resets the core to start at `entry` with the stack at kStackTop.
  void start(std::uint32_t entry) {
    set_vector(1, entry);
    cpu.reset();
  }

  // Moves time to `cycles` without executing and runs the events due.
  void skip_to(std::uint64_t cycles) {
    if (cycles > cpu.cycles()) cpu.add_cycles(cycles - cpu.cycles());
    sync();
    sched.run_until(sched.now());
  }

  // Runs to the absolute cycle count `until` the way the board does. Sleep jumps to
  // the next event and wakes under the plain-sleep rule when `wake` is true; it
  // returns Sleep otherwise (or when nothing could ever wake the core).
  vb::StopReason advance(std::uint64_t until, bool wake = true) {
    for (;;) {
      if (cpu.sleeping()) {
        if (!wake) return vb::StopReason::Sleep;
        if (!cpu.wake_pending(~0u, true)) {
          const vb::Picos next = sched.next_time();
          if (next == vb::kNever || cycles_at(next) >= until) {
            skip_to(until);
            return vb::StopReason::Sleep;
          }
          skip_to(cycles_at(next));
          continue;
        }
        cpu.wake();
      }
      const std::uint64_t limit = std::min(until, cycles_at(sched.next_time()));
      const vb::StopReason why = cpu.run(limit);
      sync();
      sched.run_until(sched.now());
      if (why == vb::StopReason::Sleep) {
        if (!wake) return why;
        continue;
      }
      if (why != vb::StopReason::CycleLimit) return why;
      if (cpu.cycles() >= until) return why;
    }
  }
  vb::StopReason advance_by(std::uint64_t n, bool wake = true) { return advance(cpu.cycles() + n, wake); }

  // Runs until the core is about to execute `address`.
  vb::StopReason run_to(std::uint32_t address, std::uint64_t budget = 1'000'000) {
    cpu.set_halt_address(address);
    const vb::StopReason why = advance_by(budget);
    cpu.set_halt_address(0);
    return why;
  }

  std::uint32_t mmio_read(std::uint32_t a) {
    std::uint32_t v = 0;
    bool side = false;
    bus.read(a, 4, v, side);
    return v;
  }
  void mmio_write(std::uint32_t a, std::uint32_t v) { bus.write(a, 4, v); }
};

namespace scs = chip::scs;

}  // namespace vbtest
