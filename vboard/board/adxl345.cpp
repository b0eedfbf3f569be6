/*
 * Simulates the sensor as a register file fed by a scheduler event that rearms itself. Each event
 * scales the set acceleration into the data registers and raises status bits, from which both
 * interrupt pins are recomputed. Bus transfers go through the same read_register and
 * write_register as direct callers, with the pointer advancing per byte. A sample due between
 * start and stop waits for stop, so no transfer sees half-updated axes.
 */
#include "adxl345.hpp"

#include <algorithm>
#include <cmath>

namespace vb {

namespace {

// Registers software may write; the others read as the device sets them.
constexpr bool writable(std::uint8_t reg) {
  return (reg >= Adxl345::THRESH_TAP && reg <= Adxl345::TAP_AXES) || reg == Adxl345::BW_RATE ||
         reg == Adxl345::POWER_CTL || reg == Adxl345::INT_ENABLE || reg == Adxl345::INT_MAP ||
         reg == Adxl345::DATA_FORMAT || reg == Adxl345::FIFO_CTL;
}

// Offsets are 15.6 mg per LSB: exactly 1/64 g.
constexpr double kOffsetG = 1.0 / 64.0;

// One output data period at 3200 Hz; each rate code below 15 doubles it.
constexpr Picos kFastestPeriod = kPicosPerSec / 3200;
// Sleep mode samples at 8 Hz, halved for each step of the wake-up field.
constexpr Picos kSleepPeriod = kPicosPerSec / 8;

}  // namespace

Adxl345::Adxl345(Scheduler& scheduler, Net* int1, Net* int2)
    : I2cPart(scheduler, "ADXL345", kPowerUpTime, kAddress), sched_(scheduler), int1_(int1), int2_(int2) {
  if (int1_) int1_driver_ = int1_->add_driver("ADXL345 INT1");
  if (int2_) int2_driver_ = int2_->add_driver("ADXL345 INT2");
  power_on_reset();
}

// The pending event captures this, so it must not outlive the object.
Adxl345::~Adxl345() { cancel_sample(); }

// Clearing POWER_CTL leaves the part in standby, so no sample is scheduled here. accel_ is kept,
// being the board's surroundings and not device state. The pins are updated last, from the cleared
// registers.
void Adxl345::power_on_reset() {
  cancel_sample();
  regs_.fill(0);
  regs_[DEVID] = kDevId;
  regs_[BW_RATE] = 0x0A;     // 100 Hz
  regs_[INT_SOURCE] = WATERMARK;
  in_access_ = false;
  sample_held_ = false;
  pointer_ = RegisterPointer{};
  samples_ = 0;
  update_ints();
}

void Adxl345::supply_went_down() {
  cancel_sample();
  update_ints();
}

void Adxl345::set_acceleration(double x, double y, double z) { accel_ = {x, y, z}; }

Picos Adxl345::sample_period() const {
  std::uint8_t pc = regs_[POWER_CTL];
  // Sleep takes precedence over the BW_RATE code: a wake-up field of 3 gives 125 ms << 3 = 1 s.
  // Otherwise the reset code 0x0A shifts 312.5 us left by 5, giving 10 ms.
  if (pc & SLEEP) return kSleepPeriod << (pc & WAKEUP_MASK);
  return kFastestPeriod << (15 - (regs_[BW_RATE] & RATE_MASK));
}

std::array<std::int16_t, 3> Adxl345::output() const {
  std::array<std::int16_t, 3> out{};
  bool left = regs_[DATA_FORMAT] & JUSTIFY;
  unsigned range = regs_[DATA_FORMAT] & RANGE_MASK;
  unsigned bits = (regs_[DATA_FORMAT] & FULL_RES) ? 10 + range : 10;
  for (int i = 0; i < 3; ++i) {
    auto raw = static_cast<std::int16_t>(regs_[DATAX0 + 2 * i] | (regs_[DATAX1 + 2 * i] << 8));
    // The signed right shift brings the sign down with the value: in 10-bit mode 0x2000 >> 6 is
    // 128.
    out[i] = left ? static_cast<std::int16_t>(raw >> (16 - bits)) : raw;
  }
  return out;
}

// ---- sampling ------------------------------------------------------------------

void Adxl345::cancel_sample() {
  if (sample_live_) sched_.cancel(sample_event_);
  sample_live_ = false;
}

// Cancelling first keeps at most one event pending, so a changed rate replaces the old timing
// instead of adding to it.
void Adxl345::schedule_sample() {
  cancel_sample();
  if (!powered_ || !measuring()) return;
  sample_event_ = sched_.after(sample_period(), [this] {
    // Cleared before take_sample, which reschedules: cancel_sample would otherwise try to cancel
    // the event that is already running.
    sample_live_ = false;
    take_sample();
  });
  sample_live_ = true;
}

void Adxl345::take_sample() {
  // One flag is enough: several periods passing in a long access leave a single sample, computed
  // at stop from the acceleration set by then. The timer keeps running meanwhile.
  if (in_access_) sample_held_ = true;
  else store_sample();
  schedule_sample();
}

void Adxl345::store_sample() {
  ++samples_;
  std::uint8_t fmt = regs_[DATA_FORMAT];
  unsigned range = fmt & RANGE_MASK;
  bool full = fmt & FULL_RES;
  unsigned bits = full ? 10 + range : 10;
  double lsb_per_g = full ? 256.0 : 256.0 / (1u << range);
  long lo = -(1L << (bits - 1)), hi = (1L << (bits - 1)) - 1;
  for (int i = 0; i < 3; ++i) {
    // The offset register is a signed byte: 0xC0 is -64, which shifts the axis by -1 g.
    double g = accel_[i] + static_cast<std::int8_t>(regs_[OFSX + i]) * kOffsetG;
    // At +-2 g in 10 bits, 3 g would be 768 counts and is held at 511. At +-4 g, 1 g gives 128
    // counts.
    long counts = std::clamp(std::lround(g * lsb_per_g), lo, hi);
    auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(counts));
    if (fmt & JUSTIFY) word = static_cast<std::uint16_t>(word << (16 - bits));
    regs_[DATAX0 + 2 * i] = static_cast<std::uint8_t>(word);
    regs_[DATAX1 + 2 * i] = static_cast<std::uint8_t>(word >> 8);
  }
  // Tested before DATA_READY is set again, since a bit still standing here means the previous
  // sample was not read.
  if (regs_[INT_SOURCE] & DATA_READY) regs_[INT_SOURCE] |= OVERRUN;
  regs_[INT_SOURCE] |= DATA_READY;
  update_ints();
}

// Must run after any change to the status, enable, map or invert bits, as the pin levels are
// derived and not stored.
void Adxl345::update_ints() {
  std::uint8_t active = regs_[INT_SOURCE] & regs_[INT_ENABLE];
  bool invert = regs_[DATA_FORMAT] & INT_INVERT;
  auto drive = [&](Net* net, int driver, bool on) {
    if (!net) return;
    // An unpowered part releases its pins instead of driving them low.
    if (!powered_) net->drive(driver, Drive::None);
    else net->drive(driver, on != invert ? Drive::High : Drive::Low);
  };
  // A clear INT_MAP bit routes its source to INT1, a set bit to INT2.
  drive(int1_, int1_driver_, active & ~regs_[INT_MAP]);
  drive(int2_, int2_driver_, active & regs_[INT_MAP]);
}

// ---- registers -------------------------------------------------------------------

std::uint8_t Adxl345::read_register(std::uint8_t reg) {
  if (reg >= kRegCount) return 0;
  std::uint8_t v = regs_[reg];
  // The value is already fetched, so clearing the status affects only later reads. Reading one
  // byte of one axis is enough to clear it.
  if (reg >= DATAX0 && reg <= DATAZ1) {
    regs_[INT_SOURCE] &= ~(DATA_READY | WATERMARK | OVERRUN);
    update_ints();
  }
  return v;
}

void Adxl345::write_register(std::uint8_t reg, std::uint8_t value) {
  if (reg >= kRegCount || !writable(reg)) return;
  // Both are taken before the store because they are computed from regs_ and would otherwise show
  // the new setting.
  bool was_measuring = measuring();
  Picos old_period = sample_period();
  regs_[reg] = value;
  // A new mode or rate starts a new sampling period; rewriting the same setting
  // leaves the samples where they were.
  if ((reg == POWER_CTL || reg == BW_RATE) && (measuring() != was_measuring || sample_period() != old_period))
    schedule_sample();
  if (reg == INT_ENABLE || reg == INT_MAP || reg == DATA_FORMAT) update_ints();
}

// ---- bus adapter -------------------------------------------------------------------

bool Adxl345::start(bool read) {
  // A refused start leaves in_access_ false, so samples are not held for a transfer that never
  // began.
  if (!admitted()) return false;
  in_access_ = true;
  pointer_.start(read);
  return true;
}

bool Adxl345::write(std::uint8_t byte) {
  if (!powered_) return false;
  // take consumes the register address; bytes it declines are data for successive registers.
  // Read-only addresses still advance the pointer.
  if (!pointer_.take(byte)) write_register(pointer_.value++, byte);
  return true;
}

std::uint8_t Adxl345::read() {
  if (!powered_) return 0xFF;
  return read_register(pointer_.value++);
}

void Adxl345::stop() {
  pointer_.stop();
  in_access_ = false;
  if (sample_held_) {
    sample_held_ = false;
    store_sample();
  }
}

}  // namespace vb
