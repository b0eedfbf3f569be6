// The board's trimmer: a potentiometer across a divider whose supply is switched
// by P1.13 (low = powered). Its wiper goes to AD7 (P0.23).
//
// Powered, the wiper sits at position * supply (position 0..1, 0 = the ground
// end). Unpowered, the top of the pot floats and the wiper is pulled to ground
// through the lower part of the track: 0 V. The wiper's source resistance and the
// converter's sampling load are not modelled.
#pragma once
#include "vboard/core/net.hpp"

namespace vb {

class Trimmer {
 public:
  struct Options {
    bool power_active_low = true;  // the board's switch: powered while its pin is low
    double supply_volts = 3.3;
    double track_ohms = 10'000.0;  // end-to-end resistance, for the supply current
    double position = 0.5;         // at power-on
  };

  // power: the divider's supply switch pin; must outlive the trimmer.
  Trimmer(Net& power, Options options) : power_(power), options_(options) { set_position(options.position); }
  explicit Trimmer(Net& power) : Trimmer(power, Options{}) {}

  // Turn the knob: fraction 0..1 (clamped).
  void set_position(double fraction);
  double position() const { return position_; }

  bool powered() const { return options_.power_active_low ? !power_.level() : power_.level(); }
  // The voltage at the wiper (the ADC input), in volts.
  double wiper_volts() const { return powered() ? position_ * options_.supply_volts : 0.0; }
  const Options& options() const { return options_; }

 private:
  Net& power_;
  Options options_;
  double position_ = 0.5;
};

}  // namespace vb
