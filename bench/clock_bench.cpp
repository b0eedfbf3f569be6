// The clock demonstration on the real image, an hour of virtual time per run, in
// seconds mode and in minute mode. Reported:
//  - awake_us_per_tick: the core's time out of power-down per second;
//  - handler_us_per_tick: the 1 Hz handler's marker pulse (P0.18 high) per second;
//  - i2c_read_us: the bus time of one 7-byte time read (START to STOP), per read;
//  - panel_us: the time of one panel update with the chip select high, per update
//    (lines 24..40, 240 bytes, in seconds mode), and bus_us_per_tick, the two
//    together as a tick needs them;
//  - power_down_share: the share of the hour in power-down;
//  - i2c_reads, panel_updates: how many of each the hour had;
//  - virtual_per_wall: virtual seconds per wall second (the benchmark's own time is
//    the wall time of the hour; the bring-up and the way into the clock are not
//    timed).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"
#include "vboard/board/pcf8523.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/mcu/i2c.hpp"

namespace {

using vb::Picos;

constexpr Picos kHour = vb::sec(3600);

double us(Picos t) { return static_cast<double>(t) / static_cast<double>(vb::kPicosPerUs); }

// Powered up, through the splash to the menu, OK on "Clock"; returns once the clock
// has entered its first power-down.
std::unique_ptr<vb::Board> board_in_clock(bool seconds_mode) {
  auto b = std::make_unique<vb::Board>(DEMO_ELF);
  if (!b->run_to("activateMenu", vb::sec(20))) return nullptr;
  b->run_for(vb::ms(200));
  b->rtc().set_time(2031, 7, 19, 8, 30, 0);
  b->write8(b->address_of("updateSeconds"), seconds_mode ? 1 : 0);
  b->keys().touch(vb::Pcf8885::kKeyOk);
  if (!b->run_to("applicationClock", vb::sec(1))) return nullptr;
  if (!b->run_until([&] { return b->power_mode() == vb::PowerMode::PowerDown; }, vb::sec(1))) return nullptr;
  b->keys().release(vb::Pcf8885::kKeyOk);
  return b;
}

void ClockHour(benchmark::State& state, bool seconds_mode) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = board_in_clock(seconds_mode);
    if (!b) {
      state.SkipWithError("the clock did not start");
      return;
    }
    b->i2c().clear_log();
    b->net("pwr_irq").record_history();
    vb::BoardStats s0 = b->stats();
    std::uint64_t lines0 = b->lcd().counters().lines_written, frames0 = b->lcd().counters().frames;
    state.ResumeTiming();

    b->run_for(kHour);

    state.PauseTiming();
    vb::BoardStats s1 = b->stats();
    Picos awake = s1.time_in_mode[0] - s0.time_in_mode[0];
    Picos down = s1.time_in_mode[3] - s0.time_in_mode[3];

    Picos handler = 0;
    const auto& irq = b->net("pwr_irq").history();
    for (std::size_t i = 1; i < irq.size(); ++i)
      if (irq[i - 1].level && !irq[i].level) handler += irq[i].time - irq[i - 1].time;

    Picos i2c = 0, started = 0;
    int reads = 0;
    for (const vb::I2cLogEntry& e : b->i2c().log()) {
      if (e.kind == vb::I2cLogEntry::Kind::Start) started = e.time;
      if (e.kind == vb::I2cLogEntry::Kind::Stop) {
        i2c += e.time - started;
        ++reads;
      }
    }
    // The newest transfers are kept: the band updates among them (minute mode has
    // one a minute, so few of them are in the record).
    Picos panel = 0;
    int band = 0;
    for (const vb::LcdTransfer& t : b->lcd().transfers())
      if (t.lines_written == 17 && t.scs_fall != vb::kNever) {
        panel += t.scs_fall - t.scs_rise;
        ++band;
      }
    double ticks = 3600.0;
    double read_us = reads ? us(i2c) / reads : 0.0;
    double panel_us = band ? us(panel) / band : 0.0;
    state.counters["awake_us_per_tick"] = us(awake) / ticks;
    state.counters["handler_us_per_tick"] = us(handler) / ticks;
    state.counters["i2c_read_us"] = read_us;
    state.counters["panel_us"] = panel_us;
    state.counters["bus_us_per_tick"] = seconds_mode ? read_us + panel_us : (read_us + panel_us) * reads / ticks;
    state.counters["power_down_share"] = static_cast<double>(down) / static_cast<double>(kHour);
    state.counters["i2c_reads"] = reads;
    state.counters["panel_updates"] = static_cast<double>(b->lcd().counters().frames - frames0);
    state.counters["lines_per_tick"] = static_cast<double>(b->lcd().counters().lines_written - lines0) / ticks;
    state.counters["virtual_per_wall"] = 3600.0 / (s1.wall_seconds - s0.wall_seconds);
    b.reset();
    state.ResumeTiming();
  }
}

void BM_ClockHourSecondsMode(benchmark::State& state) { ClockHour(state, true); }
void BM_ClockHourMinuteMode(benchmark::State& state) { ClockHour(state, false); }

BENCHMARK(BM_ClockHourSecondsMode)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ClockHourMinuteMode)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
