// What each workload of tests/workloads.hpp makes the board report, as one line
// per stream: the run's statistics and rule log in full, and digests of every
// panel frame, SSP frame, I2C log entry, pin edge, interrupt line change, power
// interval, watcher call and (in the short runs) MMIO access. The output of two
// builds is compared with diff: a change to the board's speed must leave it
// byte for byte the same.
//
//   workload_digest [--short] [--no-fast-forward] [WORKLOAD...]
//
// Without --short the stays are the benchmark's (the globe's whole 10000 frames);
// with it the exactness test's, and the MMIO log is kept and digested too.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/digest.hpp"
#include "tests/workloads.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/ssp.hpp"

namespace {

using vb::Picos;

using vbtest::add_frame;
using vbtest::Digest;

// Folds the four kinds of board event into one digest: each callback adds the time and the new
// value, then raises count once, so count is a number of events and not of values added.
struct Watcher : vb::BoardWatcher {
  Digest d;
  void power_mode_changed(Picos t, vb::PowerMode m) override {
    d.add(t);
    d.add(static_cast<int>(m));
    ++d.count;
  }
  void core_clock_changed(Picos t, std::uint64_t hz) override {
    d.add(t);
    d.add(hz);
    ++d.count;
  }
  void exception_changed(Picos t, unsigned e) override {
    d.add(t);
    d.add(e);
    ++d.count;
  }
  void supply_current_changed(Picos t, double ua) override {
    d.add(t);
    d.add(ua);
    ++d.count;
  }
};

// Runs one workload on a freshly powered board and prints its report. Panel, SSP, pin, power and
// watcher events are digested live through callbacks, which must be attached before the run; the
// I2C, interrupt and MMIO logs are read from the board afterwards. The text is built only after
// the run, so a workload that throws prints nothing.
void report(const workload::Workload& w, bool short_run, bool fast_forward) {
  auto board = workload::power_on(PICTURE_STORE_IMAGE);
  vb::Board& b = *board;
  b.cpu().set_fast_forward(fast_forward);
  b.log_mmio(short_run);
  Digest panel, ssp0, ssp1, pins, power;
  b.net("lcd_cs").subscribe([&](bool level) {
    // Only a change to low is sampled, so each count stands for one low level of the line, with
    // the whole image as it is at that moment.
    if (level) return;
    panel.add(b.now());
    panel.add(b.lcd().image());
    ++panel.count;
  });
  for (const std::string& name : b.net_names()) {
    if (name.empty() || name[0] != 'P') continue;  // the pins, not their aliases
    vb::Net& n = b.net(name);
    // All pins share one digest, so the name's hash goes in with each edge to tell the pins apart.
    // The callback holds it by value because it outlives this loop pass.
    const std::uint64_t key = std::hash<std::string>{}(name);
    n.subscribe([&pins, &b, key](bool level) {
      pins.add(b.now());
      pins.add(key);
      pins.add(level);
      ++pins.count;
    });
  }
  b.ssp0().set_frame_observer([&](const vb::SspFrame& f) { add_frame(ssp0, f); });
  b.ssp1().set_frame_observer([&](const vb::SspFrame& f) { add_frame(ssp1, f); });
  b.add_power_listener([&](const vb::PowerInterval& iv) {
    power.add(iv.start);
    power.add(iv.end);
    power.add(iv.ua);
    power.add(static_cast<int>(iv.mode));
    ++power.count;
  });
  Watcher watcher;
  b.set_watcher(&watcher);
  ui::Ui u{b};
  const Picos stay = short_run ? w.exact_stay : w.bench_stay;
  w.run(b, u, stay);
  // The watcher is declared after the board and so is destroyed before it; detaching it here
  // leaves the board no pointer to a dead object.
  b.set_watcher(nullptr);

  Digest i2c, irq, mmio;
  for (const vb::I2cLogEntry& e : b.i2c().log()) {
    i2c.add(e.time);
    // Packs the entry into one word: kind from bit 0, byte from bit 8, ack at bit 16, read at bit
    // 17. Kind 2, byte 0x68, ack 1, read 0 give 0x16802.
    i2c.add(static_cast<unsigned>(e.kind) | e.byte << 8 | e.ack << 16 | e.read << 17);
    ++i2c.count;
  }
  for (const auto& e : b.irq_log()) {
    irq.add(e.time);
    irq.add(e.irq);
    irq.add(e.level);
    ++irq.count;
  }
  for (const vb::MmioEvent& e : b.mmio_log()) {
    mmio.add(e.time);
    mmio.add(e.address);
    mmio.add(e.value);
    mmio.add(e.size);
    mmio.add(e.write);
    ++mmio.count;
  }
  const vb::BoardStats s = b.stats();
  std::ostringstream o;
  // Every line carries this prefix, such as "Globe/executing: ", so a differing line names its
  // workload and mode by itself.
  const std::string p = std::string(w.name) + (fast_forward ? "" : "/executing") + ": ";
  o << p << "virtual_time " << s.virtual_time << '\n'
    << p << "instructions " << s.instructions << '\n'
    << p << "executed_instructions " << b.cpu().executed_instructions() << '\n'
    << p << "cycles " << s.cycles << '\n'
    << p << "fast_forwarded_cycles " << s.fast_forwarded_cycles << '\n'
    << p << "core_clock_hz " << s.core_clock_hz << '\n'
    << p << "stack_peak_bytes " << s.stack_peak_bytes << '\n'
    << p << "power_mode " << vb::power_mode_name(b.power_mode()) << '\n';
  for (Picos t : s.time_in_mode) o << p << "time_in_mode " << t << '\n';
  const auto t = b.rtc().time();
  o << p << "rtc " << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':'
    << t.second << '\n';
  // The statistics arrive as text of several lines, split here so that each gets the prefix.
  std::istringstream power_stats(b.power().stats_text());
  for (std::string line; std::getline(power_stats, line);) o << p << line << '\n';
  o << p << "lcd frames " << b.lcd().counters().frames << " lines " << b.lcd().counters().lines_written << " bits "
    << b.lcd().counters().bits << " violations " << b.lcd().violations().size() << '\n';
  o << p << "violations " << b.rules().total() << '\n';
  for (const auto& v : b.rules().kept())
    o << p << "rule " << v.time << ' ' << v.kind << ' ' << v.device << ' ' << v.pc << ' ' << v.text << '\n';
  o << p << "panel " << panel.text() << '\n'
    << p << "ssp0 " << ssp0.text() << '\n'
    << p << "ssp1 " << ssp1.text() << '\n'
    << p << "i2c " << i2c.text() << '\n'
    << p << "pins " << pins.text() << '\n'
    << p << "irq " << irq.text() << '\n'
    << p << "power " << power.text() << '\n'
    << p << "watcher " << watcher.d.text() << '\n';
  if (short_run) o << p << "mmio " << mmio.text() << '\n';
  if (b.fault()) o << p << "fault " << b.fault()->report() << '\n';
  std::fputs(o.str().c_str(), stdout);
  // Flushed per workload, so finished reports are already out if a later one fails.
  std::fflush(stdout);
}

}  // namespace

// Exits with 2 for a bad argument, 1 for an exception and 0 otherwise; a board fault is only a
// line in the report.
int main(int argc, char** argv) {
  bool short_run = false, fast_forward = true;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--short") short_run = true;
    else if (a == "--no-fast-forward") fast_forward = false;
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "workload_digest: unknown option '%s'\n", a.c_str());
      return 2;
    } else {
      names.push_back(a);
    }
  }
  // All names are checked before the first run, so a mistyped one fails at once and not after long
  // runs.
  for (const std::string& n : names) {
    if (workload::find(n) == nullptr) {
      std::fprintf(stderr, "workload_digest: no workload '%s'\n", n.c_str());
      return 2;
    }
  }
  try {
    // Workloads run in the table's order, whatever the order of the arguments, and a name given
    // twice runs once. With no names, all run.
    for (const auto& w : workload::all()) {
      bool wanted = names.empty();
      for (const std::string& n : names) wanted |= n == w.name;
      if (wanted) report(w, short_run, fast_forward);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "workload_digest: %s\n", e.what());
    return 1;
  }
  return 0;
}
