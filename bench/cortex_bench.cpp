// Speed of the Cortex-M0 core, and of Unicorn on the same code in the same run:
//  - a loop of word and byte loads and stores, a fixed-point 3D rotation of 50
//    points (16.16 tables, multiplies, shifts, divisions through the run-time
//    library) and soft-float conversions with a double multiply (the run-time
//    library's), compiled for the Cortex-M0 (tests/cortex_fixture/bench_prog.c);
//  - the wall time of one virtual second at 48 MHz asleep in WFI, and of one spent
//    polling a tick counter, with SysTick interrupting at 1 kHz.
// Counters: instructions per wall second (Unicorn's count is the one our core
// executes for the same call: the path is the same), simulated cycles per wall
// second, and the cycles and instructions one call costs on the Cortex-M0.
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/cortex_rig.hpp"
#include "vboard/core/image.hpp"
#include "vboard/mcu/lpc11u14.hpp"

namespace {

using vb::StopReason;

const std::string kProgram = std::string(BUILD_DIR) + "/core_fixtures/bench_prog.elf";

struct Program {
  vb::Image image;
  std::uint32_t done, stack_top;
  explicit Program(const std::string& path)
      : image(vb::Image::load_elf(path)), done(image.address_of("done")), stack_top(image.vector(0)) {}
  std::uint32_t fn(const char* name) const { return image.address_of(name); }
};

std::unique_ptr<Program> load_program() {
  if (!std::ifstream(kProgram)) return nullptr;
  return std::make_unique<Program>(kProgram);
}

// Our core with the program in flash; calls a function with one argument.
struct OurCall {
  vb::Bus bus;
  vb::Scheduler sched;
  vb::Cortex cpu{bus, sched};
  const Program& prog;
  explicit OurCall(const Program& p) : prog(p) {
    bus.map_scs(&cpu.scs());
    for (const vb::Segment& s : p.image.segments())
      for (std::size_t i = 0; i < s.bytes.size(); ++i) bus.poke(s.address + static_cast<std::uint32_t>(i), s.bytes[i]);
    cpu.reset();
  }
  std::uint32_t call(std::uint32_t fn, std::uint32_t arg) {
    cpu.set_reg(0, arg);
    cpu.set_reg(13, prog.stack_top);
    cpu.set_reg(14, prog.done | 1);
    cpu.set_reg(15, fn);
    cpu.set_halt_address(prog.done);
    if (cpu.run(~std::uint64_t{0}) != StopReason::Halt) throw std::runtime_error("call did not return");
    return cpu.reg(0);
  }
};

struct UnicornCall {
  uc_engine* uc = nullptr;
  const Program& prog;
  explicit UnicornCall(const Program& p) : prog(p) {
    uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc);
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
    using namespace vb::lpc11u14;
    uc_mem_map(uc, kFlashBase, kFlashSize, UC_PROT_ALL);
    uc_mem_map(uc, kRamBase, kRamSize, UC_PROT_ALL);
    for (const vb::Segment& s : p.image.segments()) uc_mem_write(uc, s.address, s.bytes.data(), s.bytes.size());
  }
  ~UnicornCall() { uc_close(uc); }
  std::uint32_t call(std::uint32_t fn, std::uint32_t arg) {
    std::uint32_t sp = prog.stack_top, lr = prog.done | 1;
    uc_reg_write(uc, UC_ARM_REG_R0, &arg);
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc, UC_ARM_REG_LR, &lr);
    if (uc_emu_start(uc, fn | 1, prog.done, 0, 0) != UC_ERR_OK) throw std::runtime_error("unicorn failed");
    std::uint32_t r0 = 0;
    uc_reg_read(uc, UC_ARM_REG_R0, &r0);
    return r0;
  }
};

struct Kernel {
  const char* fn;
  std::uint32_t arg;
};
constexpr Kernel kLoadStore{"loadstore", 200'000};
constexpr Kernel kRotate{"rotate", 200};
constexpr Kernel kSoftFloat{"softfloat", 2000};

void ours(benchmark::State& state, Kernel k) {
  auto prog = load_program();
  if (!prog) return state.SkipWithError(("missing " + kProgram).c_str());
  OurCall core(*prog);
  const std::uint32_t fn = prog->fn(k.fn);
  std::uint64_t instructions = 0, cycles = 0, per_call = 0, instr_per_call = 0;
  std::uint32_t result = 0;
  for (auto _ : state) {
    const std::uint64_t i0 = core.cpu.instructions(), c0 = core.cpu.cycles();
    result = core.call(fn, k.arg);
    instr_per_call = core.cpu.instructions() - i0;
    instructions += instr_per_call;
    per_call = core.cpu.cycles() - c0;
    cycles += per_call;
  }
  benchmark::DoNotOptimize(result);
  state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["cycles/call"] = static_cast<double>(per_call);
  state.counters["instr/call"] = static_cast<double>(instr_per_call);
}

void unicorn(benchmark::State& state, Kernel k) {
  auto prog = load_program();
  if (!prog) return state.SkipWithError(("missing " + kProgram).c_str());
  // The instruction count of one call, from our core.
  OurCall counter(*prog);
  const std::uint32_t fn = prog->fn(k.fn);
  const std::uint64_t i0 = counter.cpu.instructions();
  const std::uint32_t expect = counter.call(fn, k.arg);
  const std::uint64_t per_call = counter.cpu.instructions() - i0;
  UnicornCall uc(*prog);
  if (uc.call(fn, k.arg) != expect) return state.SkipWithError("Unicorn computed another result");
  std::uint64_t instructions = 0;
  std::uint32_t result = 0;
  for (auto _ : state) {
    result = uc.call(fn, k.arg);
    instructions += per_call;
  }
  benchmark::DoNotOptimize(result);
  state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(ours, LoadStore, kLoadStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unicorn, LoadStore, kLoadStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, Rotate, kRotate)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unicorn, Rotate, kRotate)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, SoftFloat, kSoftFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(unicorn, SoftFloat, kSoftFloat)->Unit(benchmark::kMillisecond);

// ---- one virtual second ----------------------------------------------------------------
// SysTick at 1 kHz counts into RAM; the thread either sleeps in WFI or polls the
// count until 1000 ticks have passed.
constexpr std::uint64_t kCoreHz = 48'000'000;
constexpr std::uint32_t kCount = 0x10000800;  // in the 4 KB local RAM, below the stack

void virtual_second(benchmark::State& state, bool poll, bool fast_forward) {
  using namespace vbtest;
  std::uint64_t instructions = 0, skipped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<Rig>(kCoreHz);
    Asm h(0x400);  // SysTick_Handler
    h.ldr_const(1, kCount);
    h.ldr(2, 1);
    h.adds(2, 1);
    h.str(2, 1);
    h.bx(14);
    rig->load(h);
    rig->set_vector(15, 0x400);
    Asm t(0x200);
    t.ldr_const(0, 0xE000E010);
    t.ldr_const(1, kCoreHz / 1000 - 1);
    t.str(1, 0, 4);  // LOAD
    t.movs(1, 0);
    t.str(1, 0, 8);  // VAL
    t.movs(1, 7);
    t.str(1, 0, 0);  // CTRL: core clock, interrupt, enable
    t.ldr_const(3, kCount);
    t.ldr_const(4, 1000);
    auto loop = t.bound();
    if (poll) {
      t.ldr(2, 3);
      t.h(0x42A2);  // cmp r2, r4
      t.bcond(3, loop);  // bcc
    } else {
      t.wfi();
      t.b(loop);
    }
    t.b_self();
    rig->load(t);
    rig->start(0x200);
    rig->cpu.set_fast_forward(fast_forward);
    state.ResumeTiming();
    rig->advance(kCoreHz);  // one second of cycles
    state.PauseTiming();
    if (rig->word(kCount) < 999) state.SkipWithError("SysTick did not tick");
    instructions += rig->cpu.instructions();
    skipped += rig->cpu.fast_forwarded_cycles();
    state.ResumeTiming();
  }
  state.counters["instr/vsec"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
  state.counters["ff_cycles/vsec"] = benchmark::Counter(static_cast<double>(skipped), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(virtual_second, WfiSleep, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(virtual_second, Polling, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(virtual_second, PollingNoFastForward, true, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
