// The board's 96x96 one-bit memory LCD, as the panel itself sees its inputs: the
// serial data and clock of an SPI port, the chip select SCS (active high), DISP
// (high = display on) and the switched supply.
//
// The panel's serial protocol, bit by bit in wire order, while SCS is high:
//   mode byte:  M0 (1 = write lines), M1 (VCOM level), M2 (1 = clear all to white),
//               then 5 dummy bits;
//   write mode: for each line an 8-bit gate address, least significant bit first
//               (lines 1..96, top to bottom), 96 data bits for x = 0..95 (1 = white,
//               the pixel reflects; 0 = black), 8 dummy bits; after the last line 8
//               more dummy bits (16 in all at the end);
//   other modes (VCOM only, clear): the mode byte and at least 8 dummy bits.
// An SPI master that sends each byte most significant bit first therefore puts M0
// in bit 7 (0x80), M1 in bit 6 (0x40), M2 in bit 5 (0x20), the line address
// bit-reversed (line 1 = 0x80, line 96 = 0x06), and pixel x = 8k in bit 7 of data
// byte k. The model decodes bits, so frames of any size work.
//
// Decisions:
// - Dummy bits are don't-care. After a line's dummy bits the next 8 bits are taken
//   as an address; if SCS falls right after them they were the closing dummy bits.
//   An address of 0 followed only by zero bits until SCS falls is a longer closing
//   run, not a violation; an address of 0 followed by a one bit or by a whole line,
//   or an address above 96 followed by any data bit, is.
// - A line is stored when its own 8 dummy bits have arrived; a line cut short by
//   SCS falling is discarded. The mode byte takes effect (VCOM level latched,
//   memory cleared) as soon as its 8 bits are in.
// - SPI traffic while SCS is low is not the panel's: an SPI device ignores it (the
//   SSP does not even deliver it). What is flagged is SCS changing while a frame is
//   on the wire (needs set_clock_probe) or in the middle of a line or command.
// - MISO: the panel has no serial output; transfer() returns all ones (not driven).
// - Data-sheet limits: SPI mode 0 only (the port garbles frames in the others),
//   SCLK at most 1 MHz, both checked by the port. No power-up time is given in our
//   sources; the first SCS rise is taken to need 10 us after the supply, the
//   serial flash's tVSL (the one sourced supply-to-first-select figure on this
//   board, an estimate). An SCS period that starts sooner is reported (kind
//   "power-up") and ignored.
// - Power: the glass shows white and the memory is lost while unpowered; at
//   power-up the memory holds a fixed pseudo-random pattern (Options), as a real
//   panel powers up with arbitrary content until it is cleared. DISP low shows
//   white but keeps the memory. Bits sent while unpowered are ignored and flagged
//   once per SCS period.
// - VCOM: the M1 level must alternate while powered; more than Options::vcom_limit
//   (2 s) without a change is flagged once per stuck period, by a scheduled
//   watchdog event and also by the checks at each frame, each SCS edge and check().
//
// Lifetime: the panel subscribes to its three nets and must not be driven through
// them after it is destroyed (a destroyed panel ignores their edges).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "power_up.hpp"
#include "vboard/core/buses.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

enum class LcdViolationKind : std::uint8_t {
  BadAddress,      // line address outside 1..96 followed by line data
  ShortLine,       // SCS fell inside a line (address, data or its dummy bits)
  ShortCommand,    // SCS fell inside the mode byte or before a command's 8 dummy bits
  MissingTrailer,  // SCS fell right after a line without the closing 8 dummy bits
  NoLines,         // a write command with no line at all
  ModeConflict,    // M0 and M2 both set
  ScsMidFrame,     // SCS changed while a frame was being clocked
  Unpowered,       // data clocked in while the panel had no supply
  VcomStuck,       // VCOM not alternated for more than the limit while powered
};
const char* to_string(LcdViolationKind kind);
// The kind in the board's rule log: "panel-vcom-stuck", "panel-short-line", ...
std::string rule_kind(LcdViolationKind kind);

struct LcdViolation {
  Picos time = 0;
  LcdViolationKind kind{};
  std::string text;
};

// One frame of the SPI port as the panel received it, at the end of the frame.
struct LcdByte {
  Picos time = 0;
  std::uint16_t value = 0;
  std::uint8_t bits = 8;
};

// One SCS-high period.
struct LcdTransfer {
  Picos scs_rise = 0;
  Picos scs_fall = kNever;  // kNever while SCS is still high
  std::vector<LcdByte> bytes;
  bool has_mode = false;
  std::uint8_t mode = 0;    // M0, M1, M2 of MemoryLcd (the mode byte as sent MSB first)
  int lines_written = 0;
  bool clean = true;        // no violation was raised during it
};

struct LcdCounters {
  std::uint64_t transfers = 0;      // SCS-high periods with at least one bit
  std::uint64_t frames = 0;         // write transfers that ended cleanly
  std::uint64_t lines_written = 0;
  std::uint64_t clears = 0;         // M2 commands
  std::uint64_t vcom_commands = 0;  // mode bytes without M0 and M2 (display mode)
  std::uint64_t vcom_toggles = 0;   // changes of the latched M1 level
  std::uint64_t bits = 0;           // bits clocked in while selected and powered
};

class MemoryLcd : public SpiDevice {
 public:
  // The mode byte's bits as the data sheet names them, placed as a master that
  // sends most significant bit first sends them.
  static constexpr std::uint8_t M0 = 0x80;  // data update: write lines (clear: display mode)
  static constexpr std::uint8_t M1 = 0x40;  // the VCOM level
  static constexpr std::uint8_t M2 = 0x20;  // all clear: the whole panel white
  static constexpr int kWidth = 96;
  static constexpr int kHeight = 96;
  // [y][x], true = black (the pixel does not reflect).
  using Image = std::array<std::array<bool, kWidth>, kHeight>;

  struct Options {
    bool power_active_low = true;  // the board's switch: powered while its pin is low
    Picos vcom_limit = sec(2);
    bool vcom_watchdog = true;     // also check with a scheduled event
    bool noise_at_power_up = true; // false: memory is white at power-up
    std::size_t transfer_record_limit = 256;   // newest SCS periods kept in transfers()
    std::size_t violation_limit = 10000;
  };

  // scs: chip select, active high. disp: DISP, high = on. power: the supply switch
  // pin, with the polarity in options. All three nets must outlive the panel.
  MemoryLcd(Scheduler& scheduler, Net& scs, Net& disp, Net& power, Options options);
  MemoryLcd(Scheduler& scheduler, Net& scs, Net& disp, Net& power) : MemoryLcd(scheduler, scs, disp, power, Options{}) {}
  ~MemoryLcd() override;
  MemoryLcd(const MemoryLcd&) = delete;
  MemoryLcd& operator=(const MemoryLcd&) = delete;

  // SpiDevice
  bool selected() const override;
  std::uint16_t transfer(std::uint16_t mosi, unsigned bits) override;
  const char* name() const override { return "panel"; }
  unsigned spi_modes() const override { return kMode0; }
  std::uint64_t max_sck_hz() const override { return kMaxSckHz; }

  static constexpr std::uint64_t kMaxSckHz = 1'000'000;
  static constexpr Picos kPowerUpTime = us(10);  // estimate, see above

  // True while a frame is being clocked on the port (the SSP's shifting()); lets
  // the panel flag SCS edges in the middle of a frame.
  void set_clock_probe(std::function<bool()> probe) { clock_probe_ = std::move(probe); }
  // Called after the glass picture changed: at the end of an SCS period that
  // changed it, and on DISP and power changes.
  void set_on_image_change(std::function<void()> hook) { on_image_change_ = std::move(hook); }

  // What the glass shows: memory while powered and DISP is high, white otherwise.
  bool pixel(int x, int y) const;  // true = black; false outside the panel
  Image image() const;
  // The panel's memory, whatever DISP says.
  const Image& memory() const { return memory_; }
  std::uint64_t image_version() const { return image_version_; }

  bool powered() const { return powered_; }
  bool display_on() const;
  bool vcom() const { return vcom_; }

  const LcdCounters& counters() const { return counters_; }
  const std::vector<LcdViolation>& violations() const { return violations_; }
  void clear_violations() { violations_.clear(); }
  // Violations are also reported to the board's rule log, under rule_kind().
  void set_rule_log(RuleLog* rules) {
    rules_ = rules;
    power_up_.set_rule_log(rules, "panel");
  }
  const std::deque<LcdTransfer>& transfers() const { return transfers_; }
  void clear_transfers() { transfers_.clear(); }

  // Run the time-based checks (VCOM) now.
  void check();

  // Board power-on reset: counters, records and violations cleared, decoder idle,
  // supply and SCS read again from the nets (memory as at power-up if powered).
  void reset();

 private:
  enum class Phase : std::uint8_t { Deselected, Mode, CommandDummy, Address, Data, LineDummy, Ignore };

  void on_scs(bool level);
  void on_disp(bool level);
  void on_power(bool level);
  void begin_transfer();
  void end_transfer();
  void feed_bit(bool bit);
  void mode_complete();
  void commit_line();
  void violation(LcdViolationKind kind, std::string text);
  void check_vcom();
  void arm_watchdog();
  void power_up_memory();
  void glass_changed();
  bool glass_visible() const { return powered_ && disp_.level(); }

  Scheduler& scheduler_;
  Net& scs_;
  Net& disp_;
  Net& power_;
  Options options_;
  std::shared_ptr<bool> alive_;
  std::function<bool()> clock_probe_;
  std::function<void()> on_image_change_;
  PowerUp power_up_;

  Image memory_{};
  std::uint64_t image_version_ = 0;
  bool powered_ = false;
  bool vcom_ = false;
  Picos vcom_since_ = 0;
  bool vcom_reported_ = false;
  Scheduler::EventId watchdog_ = 0;

  // Decoder state for the current SCS period.
  Phase phase_ = Phase::Deselected;
  unsigned field_bits_ = 0;
  std::uint8_t mode_ = 0;
  unsigned address_ = 0;
  bool line_ok_ = true;
  bool address_zero_run_ = false;  // address 0 with only zero bits after it so far
  std::array<bool, kWidth> line_{};
  int lines_this_transfer_ = 0;
  int lines_started_ = 0;  // lines whose data began (address 0 only once confirmed)
  bool unpowered_flagged_ = false;
  bool transfer_clean_ = true;
  bool transfer_has_bits_ = false;
  bool changed_this_transfer_ = false;

  LcdCounters counters_;
  std::vector<LcdViolation> violations_;
  RuleLog* rules_ = nullptr;
  std::deque<LcdTransfer> transfers_;
};

}  // namespace vb
