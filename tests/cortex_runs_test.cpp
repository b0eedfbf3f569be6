// The core's pre-decoded runs (cycles and counts added a run at a time, forward
// branches inside runs, the division step run as one) against the same code run
// one instruction at a time in single-step mode, where every instruction is its own
// run: compiled programs full of the run-time library's division and soft float
// must end in the same registers, flags, memory, cycle and instruction counts, and
// a run cut into slices of random length must stop at every limit on the
// instruction the single steps say (the first one starting at or after it), which
// is where the board's events land.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "chip_map.hpp"
#include "vboard/core/bus.hpp"
#include "vboard/core/cortex.hpp"
#include "vboard/core/image.hpp"
#include "vboard/core/scheduler.hpp"

namespace {

using vb::StopReason;

struct Program {
  const char* name;
  const char* file;
  const char* function;  // called with `arg`, returning to `done`; null: from the reset vector
  std::uint32_t arg;
};

const Program kPrograms[] = {
    {"LibgccProgram", "libgcc_prog.elf", nullptr, 0},
    {"Rotate", "bench_prog.elf", "rotate", 3},
    {"LoadStore", "bench_prog.elf", "loadstore", 700},
    {"SoftFloat", "bench_prog.elf", "softfloat", 60},
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// Where an instruction ends.
struct Point {
  std::uint64_t cycles, instructions;
  std::uint32_t pc;
};

struct Final {
  std::uint32_t r[16], xpsr;
  std::uint64_t cycles, instructions;
  std::vector<std::uint8_t> ram;
};

struct Machine {
  vb::Bus bus;
  vb::Scheduler sched;
  vb::Cortex cpu{bus, sched};

  Machine(const vb::Image& image, const Program& p) {
    bus.map_scs(&cpu.scs());
    for (const vb::Segment& s : image.segments())
      for (std::size_t i = 0; i < s.bytes.size(); ++i) bus.poke(s.address + static_cast<std::uint32_t>(i), s.bytes[i]);
    cpu.reset();
    const std::uint32_t done = image.address_of("done");
    cpu.set_reg(0, p.arg);
    cpu.set_reg(13, image.vector(0));
    cpu.set_reg(14, done | 1);
    cpu.set_reg(15, p.function ? image.address_of(p.function) : image.vector(1));
    cpu.set_halt_address(done);
  }
  Point point() const { return {cpu.cycles(), cpu.instructions(), cpu.reg(15)}; }
  Final final() {
    Final f;
    for (int i = 0; i < 16; ++i) f.r[i] = cpu.reg(i);
    f.xpsr = cpu.xpsr();
    f.cycles = cpu.cycles();
    f.instructions = cpu.instructions();
    const std::uint8_t* ram = bus.direct(chip::kRamBase, chip::kRamSize);
    f.ram.assign(ram, ram + chip::kRamSize);
    return f;
  }
};

void expect_same(const Final& a, const Final& b, const std::string& what) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.r[i], b.r[i]) << what << ": r" << i;
  EXPECT_EQ(a.xpsr, b.xpsr) << what;
  EXPECT_EQ(a.cycles, b.cycles) << what;
  EXPECT_EQ(a.instructions, b.instructions) << what;
  EXPECT_TRUE(a.ram == b.ram) << what << ": RAM differs";
}

class Runs : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    const std::string path = std::string(BUILD_DIR) + "/core_fixtures/" + GetParam().file;
    if (!std::ifstream(path)) GTEST_SKIP() << "fixture not built: " << path;
    image_ = std::make_unique<vb::Image>(vb::Image::load_elf(path));
    // The reference: one instruction at a time, every end recorded.
    Machine m(*image_, GetParam());
    m.cpu.set_fast_forward(false);
    m.cpu.set_single_step(true);
    trace_.push_back(m.point());
    for (;;) {
      const StopReason why = m.cpu.run(~std::uint64_t{0});
      if (why == StopReason::Halt) break;
      ASSERT_EQ(why, StopReason::CycleLimit) << "at " << bytes::hex_word(m.cpu.reg(15));
      trace_.push_back(m.point());
      ASSERT_LT(trace_.size(), 50'000'000u) << "did not return";
    }
    stepped_ = m.final();
    ASSERT_GT(trace_.size(), 1000u);
  }

  std::unique_ptr<vb::Image> image_;
  std::vector<Point> trace_;
  Final stepped_;
};

TEST_P(Runs, WholeRunEndsAsSingleStepsDo) {
  Machine m(*image_, GetParam());
  ASSERT_EQ(m.cpu.run(~std::uint64_t{0}), StopReason::Halt);
  expect_same(m.final(), stepped_, "whole run");
}

TEST_P(Runs, SlicesStopOnTheInstructionSingleStepsSay) {
  constexpr std::uint32_t kSeed = 0x5EED0011;
  std::mt19937 rng(kSeed);
  Machine m(*image_, GetParam());
  std::size_t at = 0;  // the trace's point the core is at
  int failures = 0;
  for (;;) {
    const std::uint64_t limit = m.cpu.cycles() + 1 + rng() % 48;
    const StopReason why = m.cpu.run(limit);
    if (why == StopReason::Halt) break;
    ASSERT_EQ(why, StopReason::CycleLimit);
    while (at < trace_.size() && trace_[at].cycles < limit) ++at;
    ASSERT_LT(at, trace_.size()) << "seed " << kSeed << ": ran past the single steps' end";
    const Point want = trace_[at], got = m.point();
    if (got.cycles != want.cycles || got.instructions != want.instructions || got.pc != want.pc) {
      ADD_FAILURE() << "seed " << kSeed << ", limit " << limit << ": stopped at " << bytes::hex_word(got.pc)
                    << " after " << got.instructions << " instructions, " << got.cycles << " cycles; single steps stop at "
                    << bytes::hex_word(want.pc) << " after " << want.instructions << ", " << want.cycles;
      if (++failures == 3) return;
      // Go on from where the core is.
      while (at < trace_.size() && trace_[at].cycles < got.cycles) ++at;
    }
  }
  expect_same(m.final(), stepped_, "sliced run");
}

INSTANTIATE_TEST_SUITE_P(Compiled, Runs, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
