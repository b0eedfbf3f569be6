// LM75B digital temperature sensor, I2C address 0x48 (A2..A0 low).
//
// Pointer register (first byte written, bits 1..0): 0 Temp, 1 Conf, 2 Thyst, 3 Tos.
// The pointer does not advance: a longer read repeats the register (MSB, LSB, MSB,
// ... for the two-byte ones); bytes written beyond the register's size are ignored.
//   Temp  read-only, 11-bit two's complement in bits 15..5, 0.125 degC per LSB
//   Conf  bit 0 SHUTDOWN, bit 1 OS_COMP_INT, bit 2 OS_POL, bits 4..3 OS_F_QUE
//   Thyst, Tos  9-bit two's complement in bits 15..7, 0.5 degC per LSB (75, 80 degC)
// A conversion ends every 100 ms while not shut down (the first 100 ms after
// power-on or leaving shutdown) and loads Temp from the temperature set; shut
// down, Temp keeps its last value and the I2C interface still works. Temp can
// only be seen over the bus, so without an OS pin the conversions are worked out
// when it is read; with one, every conversion is a scheduler event.
//
// OS output (open drain, optional): active when Temp > Tos and inactive when
// Temp < Thyst for OS_F_QUE (1, 2, 4, 6) conversions in a row. Comparator mode
// holds it; interrupt mode clears it on any register read and then waits for the
// opposite crossing. OS_POL 0 = active low. Without the pin the OS logic is not run.
//
// Data-sheet limits: SCL up to 400 kHz; the first valid result 100 ms after
// power-up or leaving shutdown (a Temp read before it is reported, kind
// "power-up"). No power-up time of the interface is given in our sources; it is
// taken to answer 10 us after its supply, the serial flash's tVSL (the one sourced
// supply-to-first-access figure on this board, an estimate). Addressed sooner, or
// unpowered, it does not acknowledge and the breach is reported (device
// "I2C 0x48").
#pragma once
#include <cstdint>

#include "i2c_part.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

class Lm75b : public I2cPart {
 public:
  static constexpr std::uint8_t kAddress = 0x48;
  enum Pointer : std::uint8_t { TEMP = 0, CONF = 1, THYST = 2, TOS = 3 };
  static constexpr std::uint8_t SHUTDOWN = 0x01, OS_COMP_INT = 0x02, OS_POL = 0x04, OS_F_QUE = 0x18;
  static constexpr Picos kConversionPeriod = 100 * kPicosPerMs;
  static constexpr Picos kPowerUpTime = us(10);  // estimate, see above

  explicit Lm75b(Scheduler& scheduler, Net* os = nullptr);
  ~Lm75b() override;

  // Temperature of the die; Temp follows at the end of the next conversion.
  void set_temperature(double celsius);
  double temperature() const { return celsius_; }

  // The register as a read would return it (16-bit registers MSB first).
  std::uint16_t temp_register();
  std::uint8_t conf() const { return conf_; }
  bool shut_down() const { return conf_ & SHUTDOWN; }
  // The Temp register value for a temperature (rounded to 0.125 degC, clamped).
  static std::uint16_t encode(double celsius);

  // Pointer 0, Conf 0, Thyst 75 degC, Tos 80 degC, Temp from the present temperature.
  void power_on_reset() override;

  // ---- I2cDevice -----------------------------------------------------------
  bool start(bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void stop() override;
  const char* name() const override { return "LM75B"; }
  std::uint64_t max_scl_hz() const override { return 400'000; }

 private:
  void supply_went_down() override;
  void schedule_conversion();
  void cancel_conversion();
  void convert();
  void settle();  // Temp as the conversions up to now left it
  void drive_os();
  void any_read();

  Scheduler& sched_;
  Net* os_;
  int os_driver_ = -1;
  bool early_read_reported_ = false;  // once per conversion start-up
  double celsius_ = 25.0;

  RegisterPointer pointer_{TEMP};
  std::uint8_t conf_ = 0;
  std::uint16_t temp_ = 0;
  Picos conv_origin_ = 0;  // conversions end at origin + k * 100 ms, k >= 1
  Picos settled_at_ = 0;
  static constexpr std::uint16_t kTosReset = 0x5000, kThystReset = 0x4B00;  // 80 and 75 degC
  std::uint16_t tos_ = kTosReset;
  std::uint16_t thyst_ = kThystReset;

  bool os_active_ = false;
  bool int_waits_for_low_ = false;  // interrupt mode: next event is Temp < Thyst
  unsigned faults_ = 0;             // conversions in a row on the far side

  unsigned byte_index_ = 0;         // within the read or write after the pointer
  std::uint16_t write_word_ = 0;

  Scheduler::EventId conv_event_ = 0;
  bool conv_live_ = false;
};

}  // namespace vb
