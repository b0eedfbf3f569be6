// The LPC11U14 I2C controller, master mode.
//
// Software drives the bus one state at a time: each bus event ends with SI set and
// a status code in STAT; the next event starts when software clears SI (CONCLR
// SIC), chosen by the STA, STO and AA bits at that moment. Every event takes bus
// time from SCLH + SCLL (PCLK cycles per SCL period) and completes in a scheduler
// event, so a polling loop on STAT or CONSET is never fast-forwarded past a change.
//
// Devices are attached by 7-bit address; an address nobody answers is not
// acknowledged. Slave mode (own addresses, AA while idle) is not modelled: ADR0..3,
// MASK0..3 and MMCTRL are plain storage.
//
// Speed: SCL = PCLK / (SCLH + SCLL) (each at least 4). A device clocked faster
// than its max_scl_hz() does not take part: its address and the bytes after it
// are not acknowledged, reads see SDA released (0xFF); the breach goes to the rule
// log (kind "i2c-speed", device "I2C 0x1d"), once per device and SCL rate. The
// controller's own rule: above 400 kHz the pads must be in Fast-mode Plus
// (IOCON I2CMODE, set_fast_mode_plus), and 1 MHz is the most it drives; a START
// that breaks it is reported (device "I2C") and the bus runs all the same.
//
// Faults for tests: a device that stops acknowledging from its k-th byte, a bus
// held low (nothing completes, no SI, until released) and arbitration lost at the
// k-th transmitted byte.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vboard/core/buses.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/regs.hpp"

namespace vb {

// One thing seen on the bus, stamped with the time it completed.
struct I2cLogEntry {
  enum class Kind : std::uint8_t {
    Start,           // START condition
    RepeatedStart,   // repeated START
    Address,         // address byte (8 bits, R/W in bit 0); ack = a device answered
    Data,            // data byte; written: ack by the device; read: ack by the controller
    Stop,            // STOP condition
    ArbitrationLost, // the controller lost the bus during `byte`
    Abort,           // I2EN cleared or block reset with a transfer under way
  };
  Picos time = 0;
  Kind kind = Kind::Start;
  std::uint8_t byte = 0;
  bool ack = false;
  bool read = false;  // Data: the byte came from the device

  bool operator==(const I2cLogEntry&) const = default;
};

// What the controller did to SCL and SDA, for observers that draw the lines (a
// trace). Each action is told as it completes, with the bus time it took: from
// `start` (SCL low after the previous action, or the bus free) to `end`, in
// `periods` SCL periods split into high and low halves as SCLH and SCLL set
// them. A START leaves SCL low, as does each byte (its ninth clock the ACK, low
// = ACK); between actions the controller holds SCL low until software clears
// SI; a STOP frees the bus. Held and Freed: someone else holds the lines low and
// lets go (fault injection); an action under way at the hold is told first, cut
// at the hold (`cut`: the lines as far as it got; a byte being read shows SDA
// released), and runs again whole after Freed. Released: the controller let go
// of both lines (I2EN cleared, block reset) with a transfer under way.
struct I2cWireEvent {
  enum class Kind : std::uint8_t { Start, RepeatedStart, Byte, Stop, ArbitrationLost, Released, Held, Freed };
  Kind kind = Kind::Start;
  Picos start = 0, end = 0;
  Picos cut = kNever;  // the action stopped here, before its end
  unsigned periods = 1;
  std::uint32_t scl_high = 4, scl_low = 4;  // PCLK cycles, as they act (at least 4)
  std::uint8_t byte = 0;                    // Byte, ArbitrationLost
  bool ack = false;                         // Byte
  bool on_pins = true;                      // the controller's lines reach the pins (IOCON)
};

// "S D0+ 03+ Sr D1+ 12+ 59- P": S START, Sr repeated START, P STOP, bytes in hex
// with + for ACK and - for NACK, AL(xx) arbitration lost during xx, ABORT.
// With `times`, one entry per line prefixed by its time.
std::string format_i2c_log(std::span<const I2cLogEntry> entries, bool times = false);
// The log cut into transactions, each from a START to the STOP (or to the entry
// that ended it otherwise), formatted as above.
std::vector<std::string> i2c_transactions(std::span<const I2cLogEntry> entries);

class I2c : public RegisterBlock {
 public:
  // CONSET fields (read at CONSET too); CONCLR clears them, SI by SIC.
  static constexpr std::uint32_t kConsetAa = 1u << 2;    // assert acknowledge
  static constexpr std::uint32_t kConsetSi = 1u << 3;    // interrupt flag (state change); set by the hardware only
  static constexpr std::uint32_t kConsetSto = 1u << 4;   // STOP (clears itself)
  static constexpr std::uint32_t kConsetSta = 1u << 5;   // START
  static constexpr std::uint32_t kConsetI2en = 1u << 6;  // interface enable
  static_assert(fields_disjoint({kConsetAa, kConsetSi, kConsetSto, kConsetSta, kConsetI2en}));
  // CONCLR fields: STO has no clear bit.
  static constexpr std::uint32_t kConclrAac = kConsetAa, kConclrSic = kConsetSi, kConclrStac = kConsetSta,
                                 kConclrI2enc = kConsetI2en;
  // MMCTRL fields.
  static constexpr std::uint32_t kMmctrlMmEna = 1u << 0, kMmctrlEnaScl = 1u << 1, kMmctrlMatchAll = 1u << 2;
  static_assert(fields_disjoint({kMmctrlMmEna, kMmctrlEnaScl, kMmctrlMatchAll}));
  // SCLH, SCLL: the high and low halves of SCL, in PCLK cycles.
  static constexpr std::uint32_t kSclDuty = field(0, 16);
  // MASKn: bit 0 reserved.
  static constexpr std::uint32_t kMaskBits = field(1, 7);

  // CONSET and CONCLR address the same control bits; the stored control word lives
  // at CONSET and is changed in on_write only (both entries are writable 0).
  // STAT and DATA_BUFFER are read-only.
#define VB_I2C_REGISTERS(R)                                                       \
  R(Conset, "CONSET", 0x00, 0x00, 0, 0)                                           \
  R(Stat, "STAT", 0x04, 0xF8, 0, 0)                                               \
  R(Dat, "DAT", 0x08, 0x00, 0xFF, 0)                                              \
  R(Adr0, "ADR0", 0x0C, 0x00, 0xFF, 0)                                            \
  R(Sclh, "SCLH", 0x10, 0x04, kSclDuty, 0)                                        \
  R(Scll, "SCLL", 0x14, 0x04, kSclDuty, 0)                                        \
  R(Conclr, "CONCLR", 0x18, 0x00, 0, 0)                                           \
  R(Mmctrl, "MMCTRL", 0x1C, 0x00, kMmctrlMmEna | kMmctrlEnaScl | kMmctrlMatchAll, 0) \
  R(Adr1, "ADR1", 0x20, 0x00, 0xFF, 0)                                            \
  R(Adr2, "ADR2", 0x24, 0x00, 0xFF, 0)                                            \
  R(Adr3, "ADR3", 0x28, 0x00, 0xFF, 0)                                            \
  R(DataBuffer, "DATA_BUFFER", 0x2C, 0x00, 0, 0)                                  \
  R(Mask0, "MASK0", 0x30, 0x00, kMaskBits, 0)                                     \
  R(Mask1, "MASK1", 0x34, 0x00, kMaskBits, 0)                                     \
  R(Mask2, "MASK2", 0x38, 0x00, kMaskBits, 0)                                     \
  R(Mask3, "MASK3", 0x3C, 0x00, kMaskBits, 0)
  VB_REGISTERS(VB_I2C_REGISTERS);

  // Master-mode status codes.
  enum Status : std::uint8_t {
    kStarted = 0x08,
    kRepeatedStarted = 0x10,
    kAddrWriteAck = 0x18,
    kAddrWriteNack = 0x20,
    kDataSentAck = 0x28,
    kDataSentNack = 0x30,
    kArbitrationLost = 0x38,
    kAddrReadAck = 0x40,
    kAddrReadNack = 0x48,
    kDataReceivedAck = 0x50,
    kDataReceivedNack = 0x58,
    kNoInfo = 0xF8,
  };

  // Bus time of each action, in SCL periods.
  static constexpr unsigned kStartPeriods = 1;  // START and repeated START
  static constexpr unsigned kBytePeriods = 9;   // 8 data bits and the acknowledge
  static constexpr unsigned kStopPeriods = 1;

  // `pclk_hz`: the clock the block runs from (the system clock).
  // `clocked_and_out_of_reset`: SYSAHBCLKCTRL bit 5 and PRESETCTRL bit 1 both set;
  // while false, reads return 0 and writes are dropped. May be empty (always on).
  // `irq`: its NVIC line, called with the new level whenever SI && I2EN changes.
  I2c(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz,
      std::function<bool()> clocked_and_out_of_reset, std::function<void(bool)> irq);
  ~I2c() override;

  // A device at a 7-bit address (a later one replaces an earlier one there).
  void add_device(std::uint8_t address7, I2cDevice& device);

  // SCL and SDA on the pins (IOCON function I2C on both). While false the devices
  // see nothing and SDA stays under its pull-up: no acknowledge, bytes read 0xFF.
  // Empty = always routed.
  void set_pins_routed(std::function<bool()> routed) { pins_routed_ = std::move(routed); }
  // Both pads in Fast-mode Plus (IOCON I2CMODE 2). Empty = never.
  void set_fast_mode_plus(std::function<bool()> fm_plus) { fm_plus_ = std::move(fm_plus); }

  static constexpr std::uint64_t kFastModeHz = 400'000;
  static constexpr std::uint64_t kFastModePlusHz = 1'000'000;

  // ---- fault injection ----------------------------------------------------
  // The device at `address7` stops responding from byte `k` of each addressing
  // (0 = its address byte, 1 = the first data byte after it, ...): written bytes
  // are not delivered and not acknowledged, read bytes come back 0xFF.
  void set_nack_from(std::uint8_t address7, unsigned k);
  // The device at `address7` answers again.
  void clear_nack(std::uint8_t address7) { nack_from_.erase(address7 & 0x7F); }
  // SDA or SCL held low by someone: the action under way (or the next START) does
  // not complete and no SI comes; on release it runs again from its beginning.
  void hold_bus_low(bool held);
  bool bus_held_low() const { return bus_held_; }
  // Arbitration is lost during the k-th byte the controller transmits after the
  // next START (0 = the address byte). Used once.
  void lose_arbitration_at(unsigned k);
  void clear_faults();

  // ---- observation --------------------------------------------------------
  // The wire events above; one observer at a time, empty = none. The action on
  // the wire now, if any: when it took the bus.
  void set_wire_observer(std::function<void(const I2cWireEvent&)> observer) { wire_observer_ = std::move(observer); }
  std::optional<Picos> action_on_wire_since() const {
    return event_live_ ? std::optional<Picos>(action_start_) : std::nullopt;
  }
  // The newest bus events: at most kLogLimit, the older half dropped when full.
  static constexpr std::size_t kLogLimit = std::size_t{1} << 18;
  const std::vector<I2cLogEntry>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  std::string format_log(bool times = false) const { return format_i2c_log(log_, times); }

  bool irq_level() const { return irq_level_; }
  std::uint8_t status() const;    // as STAT reads
  bool bus_owned() const { return master_; }  // between our START and STOP
  // The controller stretches SCL low while it owns the bus and SI waits for software.
  bool holding_scl() const { return master_ && si_; }
  // Called after every register write that reached the block (clearing SI lets the
  // clock go; every other change of the bus happens in a scheduled event).
  void set_after_write(std::function<void()> fn) { after_write_ = std::move(fn); }
  bool idle() const;               // no action under way, bus not owned
  // Bus time of `periods` SCL periods at the current settings and clock.
  Picos bus_time(unsigned periods) const;
  Picos scl_period() const { return bus_time(1); }
  // SCL in Hz at the current settings and clock.
  std::uint64_t scl_hz() const;

 private:
  void write_open(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  enum class Action : std::uint8_t { None, Start, RepeatedStart, Address, Transmit, Receive, Stop };

  std::uint32_t& con() { return values_[iConset]; }
  void begin(Action a);
  void schedule_pending();
  void cancel_pending();
  void complete();
  void on_si_cleared();
  void kick();  // acts on STA/STO while nothing is under way and SI is clear
  void enter_state(std::uint8_t state);
  void lose_arbitration(std::uint8_t byte);
  void abort_transfer();
  void release_device();
  bool nack_fault(unsigned index) const;
  bool routed() const { return !pins_routed_ || pins_routed_(); }
  std::uint32_t scl_divider() const;  // PCLK cycles per SCL period
  // False (and reported) when the device cannot follow SCL as it is now.
  bool keeps_up(std::uint8_t address7, const I2cDevice& device);
  void check_controller_speed();
  void update_irq();
  void add_log(I2cLogEntry::Kind kind, std::uint8_t byte = 0, bool ack = false, bool read = false);
  void tell_wire(I2cWireEvent::Kind kind, std::uint8_t byte = 0, bool ack = false, Picos cut = kNever);
  void tell_cut();  // the action under way, as far as it got

  Scheduler& sched_;
  std::function<std::uint64_t()> pclk_hz_;
  std::function<void(bool)> irq_;
  std::function<bool()> pins_routed_;
  std::function<bool()> fm_plus_;
  std::array<std::uint64_t, 128> speed_reported_hz_{};  // per address: the SCL last reported
  std::uint64_t controller_reported_hz_ = 0;

  std::map<std::uint8_t, I2cDevice*> devices_;
  std::map<std::uint8_t, unsigned> nack_from_;
  bool bus_held_ = false;
  int arbitration_at_ = -1;  // armed for the next START
  int arbitration_now_ = -1; // armed for the current transaction

  // Bus engine.
  Action pending_ = Action::None;
  Scheduler::EventId event_ = 0;
  bool event_live_ = false;
  Picos action_start_ = 0, action_end_ = 0;  // of the live event
  bool si_ = false;
  std::uint8_t state_ = kNoInfo;  // status of the last completed action
  bool master_ = false;
  std::uint8_t shift_ = 0;        // byte being sent
  bool ack_out_ = false;          // AA latched for the byte being received
  I2cDevice* current_ = nullptr;  // device addressed and acknowledged
  std::uint8_t current_addr_ = 0;
  bool current_read_ = false;
  unsigned segment_index_ = 0;    // byte index since the last address byte
  unsigned tx_count_ = 0;         // bytes transmitted since START
  bool irq_level_ = false;
  std::function<void()> after_write_;

  std::vector<I2cLogEntry> log_;
  std::function<void(const I2cWireEvent&)> wire_observer_;
};

}  // namespace vb
