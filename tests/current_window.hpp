// What the board draws over the next stretch of virtual time, from its power
// intervals: the average current, the highest millisecond and the share of time
// in power-down. For the power benchmark and the energy report.
#pragma once
#include <stdexcept>

#include "vboard/board/board.hpp"
#include "vboard/board/power_model.hpp"

namespace energy {

struct Measured {
  double average_ua = 0, peak_ua = 0, power_down_share = 0;
  vb::Picos time = 0;
};

// Runs `d` and measures it; throws std::runtime_error if the firmware faults.
inline Measured measure(vb::Board& b, vb::Picos d) {
  auto secs = [](vb::Picos t) { return static_cast<double>(t) / static_cast<double>(vb::kPicosPerSec); };
  double charge_uas = 0;
  vb::Picos time = 0, power_down = 0;
  vb::PeakTracker peak;
  b.power();
  const int id = b.add_power_listener([&](const vb::PowerInterval& iv) {
    const vb::Picos dt = iv.end - iv.start;
    charge_uas += iv.ua * secs(dt);
    time += dt;
    if (iv.mode == vb::PowerMode::PowerDown) power_down += dt;
    peak.add(dt, iv.ua);
  });
  b.run_for(d);
  b.power();
  b.remove_power_listener(id);
  if (b.fault()) throw std::runtime_error("the firmware faulted:\n" + b.fault()->report());
  if (time == 0) return {};
  return {charge_uas / secs(time), peak.peak_ua(), secs(power_down) / secs(time), time};
}

}  // namespace energy
