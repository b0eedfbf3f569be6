// PCF8885 capacitive touch-key controller, I2C address 0x20.
//
// Eight key inputs; a read returns the key byte (one bit per key, set = touched,
// key 0 in bit 7), every byte of a read burst the same. Each change of the reported
// key state pulls the open-drain interrupt output low; reading the key byte (or the
// clear-interrupt command, or a reset) releases it. Changes while it is still low
// only update the byte: one falling edge, and the read that follows gets the latest
// state.
//
// Sleep input high: sensing stops. The reported byte and the interrupt output keep
// their state, touches and releases are not seen; the I2C interface still answers.
// When the pin goes low again the keys are sensed at once, and a state that differs
// from the one last reported is reported with a new interrupt.
//
// Writes: a one-byte write is a command (0x00 reset, 0x03 clear interrupt, 0x06 wake
// up); a longer write puts the bytes after the first into the configuration
// registers from the first byte's address on. The configuration is stored for tests
// only: it does not change how the model senses.
//
// Data-sheet limits: SCL up to 1 MHz (Fast-mode Plus). No power-up time is given
// in our sources; the interface is taken to answer 10 us after its supply, the
// serial flash's tVSL (the one sourced supply-to-first-access figure on this
// board, an estimate). Addressed sooner, or unpowered, it does not acknowledge and
// the breach is reported (kind "power-up", device "I2C 0x20").
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "i2c_part.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

class Pcf8885 : public I2cPart {
 public:
  static constexpr std::uint8_t kAddress = 0x20;

  // Key bits as the board labels them.
  static constexpr std::uint8_t kKeyOk = 0x80;     // key 0
  static constexpr std::uint8_t kKeyDown = 0x08;   // key 4
  static constexpr std::uint8_t kKeyUp = 0x04;     // key 5
  static constexpr std::uint8_t kKeyLeft = 0x02;   // key 6
  static constexpr std::uint8_t kKeyRight = 0x01;  // key 7

  static constexpr std::uint8_t kCmdReset = 0x00;
  static constexpr std::uint8_t kCmdClearInt = 0x03;
  static constexpr std::uint8_t kCmdWakeup = 0x06;
  static constexpr Picos kPowerUpTime = us(10);  // estimate, see above

  // `int_out`: the interrupt output (open drain: the board provides the pull-up).
  // `sleep_in`: the sleep pin, high = asleep; its level is followed from now on.
  Pcf8885(Scheduler& scheduler, Net& int_out, Net& sleep_in);

  // ---- the user's fingers ---------------------------------------------------
  void touch(std::uint8_t mask) { set_keys(touched_ | mask); }
  void release(std::uint8_t mask) { set_keys(touched_ & ~mask); }
  void set_keys(std::uint8_t mask);
  std::uint8_t keys() const { return touched_; }  // keys touched now

  // ---- state ----------------------------------------------------------------
  std::uint8_t key_byte() const { return reported_; }  // what a read returns
  bool interrupt_asserted() const { return int_low_; }
  bool asleep() const { return asleep_; }

  // Supply switched (set_powered, the I2C devices' power switch). Unpowered: no
  // acknowledge, interrupt output released; power returning is a power-on reset.
  // Power-on state: nothing reported, interrupt released, configuration cleared.
  void power_on_reset() override;

  // Every write transaction's bytes, in order (commands and register writes).
  const std::vector<std::vector<std::uint8_t>>& writes() const { return writes_; }
  // The one-byte writes among them, in order.
  std::vector<std::uint8_t> commands() const;
  std::optional<std::uint8_t> config(std::uint8_t reg) const;
  unsigned key_reads() const { return key_reads_; }  // bytes read since power-on
  void clear_history() { writes_.clear(); key_reads_ = 0; }

  // ---- I2cDevice ------------------------------------------------------------
  bool start(bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void stop() override;
  const char* name() const override { return "PCF8885"; }
  std::uint64_t max_scl_hz() const override { return 1'000'000; }

 private:
  void supply_went_down() override;
  void sense();            // takes the touched keys as the reported state
  void drive_int(bool low);
  void end_write();

  Net& int_out_;
  int int_driver_;
  std::uint8_t touched_ = 0;
  std::uint8_t reported_ = 0;
  bool int_low_ = false;
  bool asleep_ = false;

  bool in_write_ = false;
  std::vector<std::uint8_t> pending_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::map<std::uint8_t, std::uint8_t> config_;
  unsigned key_reads_ = 0;
};

}  // namespace vb
