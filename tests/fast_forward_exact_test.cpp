// Skipping polling loops changes nothing but the wall time: each workload runs on
// the real image twice, skipping and executing every instruction, and the two runs
// agree on every figure of the run's statistics (fast-forwarded cycles aside), every
// panel frame, every SSP frame of both ports and the I2C log. Streams are compared
// as digests, so the long stays cost no memory.
#include <gtest/gtest.h>

#include <sstream>

#include "digest.hpp"
#include "workloads.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/ssp.hpp"

namespace {

using vb::Picos;

using vbtest::add_frame;
using vbtest::Digest;

struct Observed {
  Digest panel, ssp0, ssp1, i2c;
  std::string stats;
};

// The figures `vboard --stats` prints, less the wall time and the skipped cycles.
std::string stats_of(vb::Board& b) {
  const vb::BoardStats s = b.stats();
  std::ostringstream o;
  o << "virtual_time " << s.virtual_time << "\ninstructions " << s.instructions << "\ncycles " << s.cycles
    << "\ncore_clock_hz " << s.core_clock_hz << "\nstack_peak_bytes " << s.stack_peak_bytes << "\npower_mode "
    << vb::power_mode_name(b.power_mode()) << '\n';
  for (Picos t : s.time_in_mode) o << "time_in_mode " << t << '\n';
  const auto t = b.rtc().time();
  o << "rtc " << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':' << t.second
    << '\n';
  o << b.power().stats_text();
  o << "violations " << b.rules().total() << '\n';
  for (const auto& v : b.rules().kept()) o << v.time << ' ' << v.kind << ' ' << v.device << ' ' << v.text << '\n';
  return o.str();
}

Observed observe(const workload::Workload& w, Picos stay, bool fast_forward) {
  auto board = workload::power_on(PICTURE_STORE_IMAGE);
  vb::Board& b = *board;
  b.cpu().set_fast_forward(fast_forward);
  Observed o;
  b.net("lcd_cs").subscribe([&](bool level) {
    if (level) return;
    o.panel.add(b.now());
    o.panel.add(b.lcd().image());
    ++o.panel.count;
  });
  b.ssp0().set_frame_observer([&](const vb::SspFrame& f) { add_frame(o.ssp0, f); });
  b.ssp1().set_frame_observer([&](const vb::SspFrame& f) { add_frame(o.ssp1, f); });
  ui::Ui u{b};
  w.run(b, u, stay);
  for (const vb::I2cLogEntry& e : b.i2c().log()) {
    o.i2c.add(e.time);
    o.i2c.add(static_cast<unsigned>(e.kind) | e.byte << 8 | e.ack << 16 | e.read << 17);
    ++o.i2c.count;
  }
  o.stats = stats_of(b);
  EXPECT_FALSE(b.fault().has_value()) << b.fault()->report();
  if (fast_forward) EXPECT_GT(b.stats().fast_forwarded_cycles, 0u);
  return o;
}

class FastForwardExact : public ::testing::TestWithParam<std::string> {};

TEST_P(FastForwardExact, SkippingChangesNothingTheBoardReports) {
  const workload::Workload* w = workload::find(GetParam());
  ASSERT_NE(w, nullptr);
  const Observed skipping = observe(*w, w->exact_stay, true);
  const Observed executing = observe(*w, w->exact_stay, false);
  EXPECT_EQ(skipping.stats, executing.stats);
  EXPECT_EQ(skipping.panel, executing.panel) << "panel frames";
  EXPECT_EQ(skipping.ssp0, executing.ssp0) << "SSP0 frames";
  EXPECT_EQ(skipping.ssp1, executing.ssp1) << "SSP1 frames";
  EXPECT_EQ(skipping.i2c, executing.i2c) << "I2C log";
  EXPECT_GT(skipping.panel.count, 0u);
}

std::vector<std::string> workload_names() {
  std::vector<std::string> names;
  for (const workload::Workload& w : workload::all()) names.emplace_back(w.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Board, FastForwardExact, ::testing::ValuesIn(workload_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
