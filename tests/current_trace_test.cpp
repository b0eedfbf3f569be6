// The current over time as people see it: the CSV rows (per change and at a fixed
// step, their integral against the charge fed in), the bounded history for the
// plot, and the name of the demonstration read from the real image.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tour_driver.hpp"
#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/trace/current_trace.hpp"
#include "vboard/trace/demo_tracker.hpp"

namespace {

using vb::Picos;
using vb::PowerInterval;
using vb::PowerMode;

struct Row {
  double t, ua;
};

std::vector<Row> rows_of(const std::string& csv, std::string& header) {
  std::istringstream in(csv);
  std::getline(in, header);
  std::vector<Row> out;
  std::string line;
  while (std::getline(in, line)) {
    Row r{};
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &r.t, &r.ua), 2) << line;
    out.push_back(r);
  }
  return out;
}

// Each row holds until the next; the last closes the run.
double integral_uc(const std::vector<Row>& rows) {
  double q = 0;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) q += rows[i].ua * (rows[i + 1].t - rows[i].t);
  return q;
}

std::string csv_of(const std::vector<PowerInterval>& ivs, Picos step) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  {
    vb::trace::CurrentCsv csv(f, step);
    for (const PowerInterval& iv : ivs) csv.add(iv);
    csv.finish();
  }
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// Intervals tiling [0, end) with currents that sometimes repeat, as the board
// reports them (several pieces of one state in a row).
std::vector<PowerInterval> random_run(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::vector<PowerInterval> out;
  Picos t = 0;
  double ua = 100;
  for (int i = 0; i < n; ++i) {
    const Picos d = vb::ns(20) * (1 + rng() % 50000);
    if (rng() % 3 != 0) ua = std::vector<double>{2.5, 57.3, 170.1, 1234.5, 9876.5}[rng() % 5];
    out.push_back({t, t + d, ua, static_cast<PowerMode>(rng() % 4)});
    t += d;
  }
  return out;
}

double charge_uc(const std::vector<PowerInterval>& ivs) {
  double q = 0;
  for (const PowerInterval& iv : ivs) q += iv.ua * static_cast<double>(iv.end - iv.start) / 1e12;
  return q;
}

TEST(CurrentCsvTest, RowsPerChangeHoldUntilTheNextAndCloseAtTheEnd) {
  const std::vector<PowerInterval> ivs = {{0, vb::ms(2), 100, PowerMode::Active},
                                          {vb::ms(2), vb::ms(3), 100, PowerMode::Active},
                                          {vb::ms(3), vb::ms(3) + vb::ns(21), 5, PowerMode::PowerDown},
                                          {vb::ms(3) + vb::ns(21), vb::sec(2), 60, PowerMode::PowerDown}};
  std::string header;
  const auto rows = rows_of(csv_of(ivs, 0), header);
  EXPECT_EQ(header, "time_s,current_ua");
  ASSERT_EQ(rows.size(), 4u) << "equal currents in a row make one row";
  EXPECT_EQ(rows[0].t, 0.0);
  EXPECT_EQ(rows[0].ua, 100.0);
  EXPECT_DOUBLE_EQ(rows[1].t, 0.003);
  EXPECT_DOUBLE_EQ(rows[2].t, 0.003000021);
  EXPECT_EQ(rows[3].t, 2.0);
  EXPECT_EQ(rows[3].ua, 60.0) << "the closing row holds the current at the end";
}

TEST(CurrentCsvTest, IntegralOfEitherFormEqualsTheChargeFedIn) {
  const unsigned seed = 20240613;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto ivs = random_run(seed, 5000);
  const double q = charge_uc(ivs);
  for (Picos step : {Picos{0}, vb::ms(1), vb::ms(7), vb::sec(1)}) {
    std::string header;
    const auto rows = rows_of(csv_of(ivs, step), header);
    EXPECT_NEAR(integral_uc(rows), q, q * 1e-6) << "step " << step;
    if (step == 0) continue;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
      ASSERT_NEAR(rows[i].t, static_cast<double>(i) * static_cast<double>(step) / 1e12, 1e-9) << "row " << i;
  }
}

TEST(CurrentHistoryTest, StaysBoundedAndKeepsChargeExtremesAndModes) {
  const unsigned seed = 77;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const auto ivs = random_run(seed, 20000);
  vb::trace::CurrentHistory h(256, vb::us(10));
  for (std::size_t i = 0; i < ivs.size(); ++i) h.add(ivs[i], static_cast<int>(i / 5000));
  EXPECT_LE(h.bins().size(), 256u);
  EXPECT_GT(h.bins().size(), 128u) << "the width doubled no more than needed";
  EXPECT_EQ(h.end(), ivs.back().end);
  double q = 0, seconds = 0, lo = 1e9, hi = 0;
  for (const auto& b : h.bins()) {
    q += b.charge_uas;
    seconds += b.seconds();
    if (!b.empty) {
      lo = std::min(lo, b.min_ua);
      hi = std::max(hi, b.max_ua);
    }
  }
  EXPECT_NEAR(q, charge_uc(ivs), charge_uc(ivs) * 1e-9);
  EXPECT_NEAR(seconds, static_cast<double>(h.end()) / 1e12, 1e-9);
  EXPECT_EQ(lo, 2.5);
  EXPECT_EQ(hi, 9876.5);
  EXPECT_NEAR(h.average_ua(), charge_uc(ivs) / (static_cast<double>(h.end()) / 1e12), 1e-9);
  ASSERT_EQ(h.labels().size(), 4u);
  EXPECT_EQ(h.labels()[2].start, ivs[10000].start);
  EXPECT_EQ(h.labels()[2].label, 2);
}

// The live strip: whole slots only, oldest first, the run's start counted from the
// first slot seen, and an interval longer than the ring filling all of it.
TEST(RecentCurrentTest, KeepsTheAveragesOfTheLastWholeSlots) {
  vb::trace::RecentCurrent r(vb::ms(10), 4);
  EXPECT_TRUE(r.averages().empty());
  r.add({vb::ms(100), vb::ms(105), 100, PowerMode::Active});
  EXPECT_TRUE(r.averages().empty()) << "the first slot is still under way";
  r.add({vb::ms(105), vb::ms(125), 20, PowerMode::PowerDown});
  EXPECT_EQ(r.averages(), (std::vector<double>{60, 20}));
  r.add({vb::ms(125), vb::ms(151), 10, PowerMode::PowerDown});
  EXPECT_EQ(r.averages(), (std::vector<double>{20, 15, 10, 10})) << "the last four whole slots";
  r.add({vb::ms(151), vb::sec(10) + vb::ms(5), 2, PowerMode::PowerDown});
  EXPECT_EQ(r.averages(), (std::vector<double>{2, 2, 2, 2}));
  r.add({vb::sec(10) + vb::ms(5), vb::sec(10) + vb::ms(20), 8, PowerMode::Active});
  EXPECT_EQ(r.averages(), (std::vector<double>{2, 2, 2, 5}));
}

// From power-on through the menu into each demonstration and back: the names the
// tracker gives are the menu items the user picked.
TEST(DemoTrackerTest, NamesWhatTheFirmwareRunsFromTheImage) {
  vb::Board board{DEMO_ELF};
  ui::Ui u{board};
  vb::trace::DemoTracker tracker{board};
  std::vector<std::string> seen;
  board.add_power_listener([&](const PowerInterval& iv) {
    const std::string n = tracker.name(tracker.at(iv.end));
    if (!n.empty() && (seen.empty() || seen.back() != n)) seen.push_back(n);
  });
  ASSERT_TRUE(u.boot_to_menu());
  EXPECT_EQ(tracker.look(), "menu");
  ASSERT_TRUE(u.open(ui::kMenuClock));
  board.run_for(vb::sec(2));
  EXPECT_EQ(tracker.look(), "Clock");
  ASSERT_TRUE(tour::by_wakeup(board, u));
  EXPECT_EQ(tracker.look(), "menu");
  ASSERT_TRUE(u.open(ui::kMenuBall));
  board.run_for(vb::ms(500));
  EXPECT_EQ(tracker.look(), "Bouncing ball");
  const std::vector<std::string> want = {"bring-up", "start-up", "menu", "Clock", "menu", "Bouncing ball"};
  EXPECT_EQ(seen, want);
}

}  // namespace
