// How long a cell would run the board at an estimated current.
//
// The CR2032 (the board's coin cell) is modelled: its nominal capacity, the part
// of it delivered before the cell's voltage under the board's load falls below
// the board's lowest supply, and so a derating for pulsed and for heavy
// continuous loads through the cell's internal resistance. Any other cell is
// given by its capacity alone and taken as it is.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vb {

struct Cell {
  std::string name;       // "cr2032", or the capacity as given ("600mAh")
  double capacity_mah = 0;
  bool coin_cell = false;  // the CR2032's curve and resistance apply
};

Cell cr2032();
// "cr2032" (any case), or a capacity in mAh: "600", "600mAh". False with a
// one-line message in `error` for anything else.
bool parse_cell(std::string_view text, Cell& cell, std::string& error);

struct CellFigures {
  // Li/MnO2, 3.0 V nominal, 225 mAh to 2.0 V (IEC table as quoted by the
  // Wikipedia article "CR2032 battery").
  double capacity_mah = 225.0;
  // The standard discharge the capacity is rated at: 15 kOhm, about 0.2 mA
  // (encyc.org CR2032; a manufacturer-derived summary).
  double rated_ma = 0.2;
  // Maximum continuous discharge about 3 mA, maximum pulse about 15 mA (encyc.org
  // CR2032, typical manufacturer figures).
  double max_continuous_ma = 3.0;
  double max_pulse_ma = 15.0;
  // Internal resistance 10 to 40 Ohm, rising as the cell discharges (manufacturer-
  // derived summary); taken as rising linearly with the charge delivered.
  double ohms_fresh = 10.0;
  double ohms_spent = 40.0;
  // The board's lowest supply: the LM75B's 2.8 V minimum (LM75B data sheet).
  double cutoff_volts = 2.8;
};

struct BatteryLife {
  Cell cell;
  double usable_mah = 0;   // delivered before the board's supply limit
  double average_ma = 0;
  double load_ma = 0;      // the current the cell's voltage is judged under
  double hours = 0;        // usable / average; 0 when nothing was drawn
  std::vector<std::string> warnings;
};

// The life at `average_ua`, with `peak_ua` the highest current held for about a
// millisecond (the board's decoupling carries shorter pulses).
BatteryLife battery_life(const Cell& cell, double average_ua, double peak_ua, const CellFigures& figures = {});

// The CR2032's voltage at `delivered` (0..1 of its capacity) under its rated
// drain. Our estimate of the typical Li/MnO2 curve (flat near 2.9 V for most of
// the charge, a knee near the end, 2.0 V at the rated capacity); no source we
// have gives the curve as numbers.
double coin_cell_volts(double delivered);

// "key: value" lines for --stats.
std::string battery_stats_text(const BatteryLife& life);

}  // namespace vb
