// The wires of the serial buses drawn from the controllers' transactions: the
// SSP model tells each frame with its start, end and SPI mode, the I2C model
// each bus action with its bus time and SCL's halves; these classes turn them
// into the edges a logic analyser on the pins would record.
//
// Each keeps the lines' levels and appends only changes, in time order, to the
// vector it is given (cleared by the caller; reused, so drawing allocates
// nothing once it has grown).
#pragma once
#include <cstdint>
#include <vector>

#include "vboard/core/time.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/ssp.hpp"

namespace vb::trace {

struct LineChange {
  Picos time;
  std::uint8_t line;
  bool level;
};

// SCK, MOSI and MISO of one SSP port, MSB first, at the frame's own bit rate.
// CPHA 0: data is set at the start of each bit, sampled on the leading (first)
// clock edge half a bit later, and the clock returns to CPOL at the end of the
// bit, where the next bit is set. CPHA 1: data is set on the leading edge at the
// start of each bit and sampled on the trailing edge half a bit later. Between
// frames SCK idles at CPOL (from the CR0 write that sets it; a frame that
// finds SCK at the other level sets it at the end of the frame before) and MOSI
// and MISO keep their last bits. MISO carries
// what the port read. A frame in loopback or not routed to the pins leaves the
// lines alone.
class SpiLines {
 public:
  enum Line : std::uint8_t { kSck, kMosi, kMiso };
  static constexpr int kLines = 3;

  SpiLines(bool sck, bool mosi, bool miso) : level_{sck, mosi, miso} {}
  void frame(const SspFrame& f, std::vector<LineChange>& out);
  // CR0 set a new CPOL at `t`: SCK's idle level from then on.
  void idle_clock(Picos t, bool cpol, std::vector<LineChange>& out);
  bool level(Line l) const { return level_[l]; }

 private:
  void set(Picos t, Line l, bool level, std::vector<LineChange>& out);
  bool level_[kLines];
  Picos last_end_ = 0;
};

// SCL and SDA of the I2C bus, T = one SCL period of the action, H and L its
// high and low halves (SCLH and SCLL):
//   START (from a free bus): SDA falls L into the period, SCL falls at its end.
//   Repeated START: SDA rises L/2 in, SCL rises at L, SDA falls at L + H/2,
//     SCL falls at T.
//   Byte (nine periods): in each, SDA takes the bit at L/2, SCL rises at L and
//     falls at T; bits 7..0, then the acknowledge (low = ACK) from whoever
//     receives. The receiver lets go of SDA L/4 after the ninth clock falls.
//   STOP: SDA falls at L/2 (if high), SCL rises at L, SDA rises at L + H/2.
//   Arbitration lost: the byte as sent, then the controller lets go of both.
//   Released (I2EN cleared, reset): SCL rises, SDA 100 ns later, a STOP's shape.
//   Held: SCL low until Freed; then as the controller leaves it (low between
//     the actions of a transfer, high on a free bus). The action the hold cut
//     is drawn as far as it got.
// Actions whose lines do not reach the pins leave the bus alone.
class I2cLines {
 public:
  enum Line : std::uint8_t { kScl, kSda };
  static constexpr int kLines = 2;

  I2cLines(bool scl, bool sda, bool controller_holds_scl)
      : level_{scl, sda}, controller_low_(controller_holds_scl) {}
  void event(const I2cWireEvent& e, std::vector<LineChange>& out);
  bool level(Line l) const { return level_[l]; }

 private:
  void set(Picos t, Line l, bool level, std::vector<LineChange>& out);
  bool level_[kLines];
  bool controller_low_;  // between the actions of a transfer
  bool held_ = false;
  Picos cut_ = kNever;   // drawing an action cut short: nothing from here on
};

}  // namespace vb::trace
