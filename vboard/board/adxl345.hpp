// ADXL345 three-axis accelerometer, I2C address 0x1D (ALT ADDRESS high).
//
// One register file 0x00..0x39; the register address is the first byte written and
// advances after every byte. The acceleration is set in g; in measurement mode
// (POWER_CTL Measure) a sample is taken at every output data period of BW_RATE
// (3200 Hz / 2^(15 - rate code); in sleep mode at the wake-up rate), each in a
// scheduler event, and written to DATAX0..DATAZ1:
//   counts = round((a + OFSx * 15.625 mg) * LSB per g), clamped to the output width,
// with full resolution 256 LSB/g at every range (10 to 13 bits for +-2 to +-16 g)
// and otherwise 10 bits, 256/128/64/32 LSB/g for +-2/4/8/16 g; two's complement,
// right-justified with sign extension or left-justified (DATA_FORMAT Justify).
// The first sample comes one data period after Measure is set. In standby the data
// registers keep their last sample.
//
// During an I2C access new samples are held and written when it ends, so a burst
// read of the six data bytes is one sample. INT_SOURCE DATA_READY is set by every
// sample and Overrun by a sample that replaces one not read; reading any data
// register clears both (and the Watermark bit). INT_ENABLE / INT_MAP route them to
// the INT1 / INT2 outputs (push-pull, active high unless DATA_FORMAT INT_INVERT).
// Tap, activity, free fall, the FIFO (FIFO_STATUS reads 0 entries, the data
// registers behave as in bypass mode), self-test and the low-power noise are not
// modelled; their registers are stored.
//
// Data-sheet limits: SCL up to 400 kHz. Power-up: the data sheet's turn-on time
// is 1.1 ms + 1/ODR from the supply to valid data; the interface is taken to
// answer after the 1.1 ms (the strict reading: our sources give no separate figure
// for it), and the first sample comes a data period after Measure as above.
// Addressed sooner, or unpowered, the device does not acknowledge and the breach
// is reported (kind "power-up", device "I2C 0x1d").
#pragma once
#include <array>
#include <cstdint>

#include "i2c_part.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

class Adxl345 : public I2cPart {
 public:
  static constexpr std::uint8_t kAddress = 0x1D;
  static constexpr std::uint8_t kDevId = 0xE5;
  static constexpr Picos kPowerUpTime = us(1100);

  enum Reg : std::uint8_t {
    DEVID = 0x00,
    THRESH_TAP = 0x1D, OFSX = 0x1E, OFSY = 0x1F, OFSZ = 0x20, DUR = 0x21, LATENT = 0x22, WINDOW = 0x23,
    THRESH_ACT = 0x24, THRESH_INACT = 0x25, TIME_INACT = 0x26, ACT_INACT_CTL = 0x27, THRESH_FF = 0x28,
    TIME_FF = 0x29, TAP_AXES = 0x2A, ACT_TAP_STATUS = 0x2B, BW_RATE = 0x2C, POWER_CTL = 0x2D,
    INT_ENABLE = 0x2E, INT_MAP = 0x2F, INT_SOURCE = 0x30, DATA_FORMAT = 0x31, DATAX0 = 0x32,
    DATAX1 = 0x33, DATAY0 = 0x34, DATAY1 = 0x35, DATAZ0 = 0x36, DATAZ1 = 0x37, FIFO_CTL = 0x38,
    FIFO_STATUS = 0x39, kRegCount = 0x3A
  };
  // POWER_CTL
  static constexpr std::uint8_t LINK = 0x20, AUTO_SLEEP = 0x10, MEASURE = 0x08, SLEEP = 0x04,
                                WAKEUP_MASK = 0x03;
  // BW_RATE
  static constexpr std::uint8_t LOW_POWER = 0x10, RATE_MASK = 0x0F;
  // DATA_FORMAT
  static constexpr std::uint8_t SELF_TEST = 0x80, SPI3 = 0x40, INT_INVERT = 0x20, FULL_RES = 0x08,
                                JUSTIFY = 0x04, RANGE_MASK = 0x03;
  // INT_ENABLE / INT_MAP / INT_SOURCE
  static constexpr std::uint8_t DATA_READY = 0x80, WATERMARK = 0x02, OVERRUN = 0x01;

  // Interrupt outputs; either may be null when not wired.
  Adxl345(Scheduler& scheduler, Net* int1 = nullptr, Net* int2 = nullptr);
  ~Adxl345() override;

  // The acceleration the board feels, in g, taken at the next sample.
  void set_acceleration(double x, double y, double z);
  std::array<double, 3> acceleration() const { return accel_; }

  // Register level, as over the bus (reads of data registers clear DATA_READY).
  std::uint8_t read_register(std::uint8_t reg);
  void write_register(std::uint8_t reg, std::uint8_t value);
  std::uint8_t peek(std::uint8_t reg) const { return reg < kRegCount ? regs_[reg] : 0; }
  // The three axes as the data registers hold them, sign-extended (right-justified).
  std::array<std::int16_t, 3> output() const;

  bool measuring() const { return regs_[POWER_CTL] & MEASURE; }
  Picos sample_period() const;  // at the present settings
  unsigned samples() const { return samples_; }  // taken since power-on

  void power_on_reset() override;

  // ---- I2cDevice -----------------------------------------------------------
  bool start(bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void stop() override;
  const char* name() const override { return "ADXL345"; }
  std::uint64_t max_scl_hz() const override { return 400'000; }

 private:
  void supply_went_down() override;
  void schedule_sample();
  void cancel_sample();
  void take_sample();
  void store_sample();
  void update_ints();

  Scheduler& sched_;
  Net* int1_;
  Net* int2_;
  int int1_driver_ = -1, int2_driver_ = -1;
  std::array<std::uint8_t, kRegCount> regs_{};
  std::array<double, 3> accel_{0.0, 0.0, 1.0};  // lying flat
  Scheduler::EventId sample_event_ = 0;
  bool sample_live_ = false;
  bool in_access_ = false;
  bool sample_held_ = false;
  RegisterPointer pointer_;
  unsigned samples_ = 0;
};

}  // namespace vb
