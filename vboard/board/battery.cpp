/*
 * Turns a cell description and a current estimate into a running time. parse_cell produces the
 * Cell, battery_life finds the charge it can deliver and divides by the average current, and
 * battery_stats_text prints the result. For the coin cell, the usable share ends where the
 * discharge curve, less the drop caused by the load, meets the cutoff voltage; other cells count
 * in full.
 */
#include "battery.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vb {

namespace {

struct CurvePoint {
  double delivered, volts;
};
// Delivered shares must rise strictly, as interpolation divides by their difference, and volts
// must fall for the search in battery_life to find a single crossing.
constexpr CurvePoint kCurve[] = {
    {0.00, 3.00}, {0.10, 2.95}, {0.50, 2.90}, {0.80, 2.85}, {0.90, 2.75}, {0.95, 2.60}, {1.00, 2.00},
};

// The cell's terminal voltage at `delivered` under `load_ma`: the curve (drawn at
// the rated drain) less the extra drop across the internal resistance.
double loaded_volts(const CellFigures& f, double delivered, double load_ma) {
  // Half discharged, the default resistance is 25 Ohm; a 10.2 mA load is 10 mA over the rated
  // drain, so 2.90 V drops by 0.25 V to 2.65 V.
  const double ohms = f.ohms_fresh + (f.ohms_spent - f.ohms_fresh) * delivered;
  return coin_cell_volts(delivered) - std::max(0.0, load_ma - f.rated_ma) / 1000.0 * ohms;
}

}  // namespace

Cell cr2032() { return Cell{"cr2032", CellFigures{}.capacity_mah, true}; }

bool parse_cell(std::string_view text, Cell& cell, std::string& error) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "cr2032") {
    cell = cr2032();
    return true;
  }
  std::string number = lower;
  // A bare "mah" keeps its suffix and then fails as a number.
  if (number.size() > 3 && number.compare(number.size() - 3, 3, "mah") == 0) number.resize(number.size() - 3);
  char* end = nullptr;
  const double mah = number.empty() ? 0.0 : std::strtod(number.c_str(), &end);
  // The end check rejects trailing text such as "600x", and isfinite rejects the "inf" and "nan"
  // that strtod accepts. On failure cell is left untouched.
  if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(mah) || mah <= 0 || mah > 1e7) {
    error = "'" + std::string(text) + "' is not cr2032 or a capacity in mAh (e.g. 600 or 600mAh)";
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%gmAh", mah);
  cell = Cell{name, mah, false};
  return true;
}

double coin_cell_volts(double delivered) {
  delivered = std::clamp(delivered, 0.0, 1.0);
  for (std::size_t i = 1; i < std::size(kCurve); ++i) {
    const CurvePoint &a = kCurve[i - 1], &b = kCurve[i];
    // The first point at or past the share closes the segment: 0.30 lies midway between 0.10 and
    // 0.50, giving 2.925 V.
    if (delivered <= b.delivered)
      return a.volts + (b.volts - a.volts) * (delivered - a.delivered) / (b.delivered - a.delivered);
  }
  return kCurve[std::size(kCurve) - 1].volts;
}

BatteryLife battery_life(const Cell& cell, double average_ua, double peak_ua, const CellFigures& f) {
  BatteryLife life;
  life.cell = cell;
  life.average_ma = std::max(0.0, average_ua) / 1000.0;
  // Voltage is judged under the peak, but never under less than the average, even if the given
  // peak is lower.
  life.load_ma = std::max(life.average_ma, peak_ua / 1000.0);
  char text[200];
  if (!cell.coin_cell) {
    life.usable_mah = cell.capacity_mah;
  } else {
    // The loaded voltage only falls as the cell discharges: find where it crosses
    // the board's limit.
    double lo = 0.0, hi = 1.0;
    // The two ends are tested first because bisection needs a crossing between them. Here lo stays
    // 0, so the usable charge and the life are zero.
    if (loaded_volts(f, 0.0, life.load_ma) < f.cutoff_volts) {
      hi = 0.0;
      std::snprintf(text, sizeof text, "a fresh cell under %.3g mA is below the board's %.1f V already",
                    life.load_ma, f.cutoff_volts);
      life.warnings.push_back(text);
    } else if (loaded_volts(f, 1.0, life.load_ma) >= f.cutoff_volts) {
      // The cutoff is not reached even when fully discharged, so the whole capacity counts.
      lo = 1.0;
    } else {
      // Throughout, lo meets the cutoff and hi does not. At or below the rated drain, the default
      // figures cross 2.8 V at 0.85, so 225 mAh yields about 191 mAh.
      for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (loaded_volts(f, mid, life.load_ma) >= f.cutoff_volts ? lo : hi) = mid;
      }
    }
    life.usable_mah = cell.capacity_mah * lo;
    // The continuous limit is compared with the average and the pulse limit with the peak, so both
    // warnings can appear together.
    if (life.average_ma > f.max_continuous_ma) {
      std::snprintf(text, sizeof text, "%.3g mA continuous is above the cell's %.0f mA maximum", life.average_ma,
                    f.max_continuous_ma);
      life.warnings.push_back(text);
    }
    if (peak_ua / 1000.0 > f.max_pulse_ma) {
      std::snprintf(text, sizeof text, "pulses of %.3g mA are above the cell's %.0f mA maximum", peak_ua / 1000.0,
                    f.max_pulse_ma);
      life.warnings.push_back(text);
    }
  }
  // Applies to every kind of cell, including those given by capacity alone, whose usable charge is
  // not reduced for load.
  if (life.average_ma >= 1.0) {
    std::snprintf(text, sizeof text,
                  "a continuous load of %.3g mA: the cell's voltage will sag and it delivers less than this", 
                  life.average_ma);
    life.warnings.push_back(text);
  }
  // A zero average would divide by zero; 191.25 mAh at 0.01 mA gives 19125 h, about 797 days.
  life.hours = life.average_ma > 0 ? life.usable_mah / life.average_ma : 0.0;
  return life;
}

std::string battery_stats_text(const BatteryLife& life) {
  std::string out;
  char line[256];
  auto add = [&](const char* key, double v) {
    std::snprintf(line, sizeof line, "%s: %.6g\n", key, v);
    out += line;
  };
  out += "battery: " + life.cell.name + "\n";
  add("battery_capacity_mah", life.cell.capacity_mah);
  add("battery_usable_mah", life.usable_mah);
  add("battery_load_ma", life.load_ma);
  add("battery_life_h", life.hours);
  add("battery_life_days", life.hours / 24.0);
  // Hours for a milliamp load or a life under two days, days otherwise.
  if (life.average_ma >= 1.0 || life.hours < 48.0) std::snprintf(line, sizeof line, "battery_life: %.3g h\n", life.hours);
  else std::snprintf(line, sizeof line, "battery_life: %.3g days\n", life.hours / 24.0);
  out += line;
  for (const std::string& w : life.warnings) out += "battery_warning: " + w + "\n";
  return out;
}

}  // namespace vb
