// The supply-current estimate: the state of chip and devices that the power model
// charges, taken again at every change that can alter it.
#include "board.hpp"
#include "adxl345.hpp"
#include "lm75b.hpp"
#include "memory_lcd.hpp"
#include "pcf8885.hpp"
#include "power_model.hpp"
#include "s25fl004.hpp"
#include "trimmer.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/iocon.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/syscon.hpp"

namespace vb {

void Board::wire_power() {
  power_ = std::make_unique<PowerModel>();
  power_state_ = std::make_unique<PowerState>();
  for (int port = 0; port < lpc11u14::kPorts; ++port)
    for (int bit = 0; bit < lpc11u14::kPinsPerPort[port]; ++bit) pin_nets_.push_back({port, bit, &pin(port, bit)});
  // Every pin level counts (the devices' supply switches and chip selects, the
  // LED, and any line a pull resistor works against), and so does a pin's pull
  // mode; SYSCON reports its own changes; device states that commands change are
  // taken after every event.
  for (const PinNet& p : pin_nets_)
    p.net->subscribe([this](bool) {
      pulls_dirty_ = true;
      account_power();
    });
  lcd_power_net_ = &net("lcd_power");
  lcd_cs_net_ = &net("lcd_cs");
  i2c_power_net_ = &net("i2c_power");
  led_net_ = &net("led");
  iocon_->on_change([this](int, int, std::uint32_t) { pulls_dirty_ = true; });
  syscon_->on_power_change([this] { account_power(); });
  i2c_->set_after_write([this] { account_power(); });
}

PowerState Board::power_state() const {
  PowerState s;
  s.mode = static_cast<McuPowerMode>(mode_);
  s.core_hz = syscon_->system_clock_hz();
  s.mcu_powered_down = syscon_->powered_down();
  s.ahb_clocks = syscon_->sysahbclkctrl();
  s.display_powered = !lcd_power_net_->level();
  s.display_writing = lcd_cs_net_->level();
  s.display_vcom_pulse = sched_.now() < vcom_pulse_until_;
  switch (flash_->state()) {
    case S25fl004::State::Unpowered: s.flash = FlashPower::Off; break;
    case S25fl004::State::DeepPowerDown:
    case S25fl004::State::Waking: s.flash = FlashPower::DeepPowerDown; break;
    case S25fl004::State::Standby:
      s.flash = flash_->busy() ? FlashPower::Busy : flash_->reading() ? FlashPower::Reading : FlashPower::Standby;
      break;
  }
  s.trimmer_powered = trimmer_->powered();
  s.i2c_powered = !i2c_power_net_->level();
  s.accel = accel_->measuring() ? AccelPower::Measuring : AccelPower::Standby;
  if (accel_->measuring()) s.accel_rate_hz = static_cast<double>(kPicosPerSec) / static_cast<double>(accel_->sample_period());
  s.touch_awake = !keys_->asleep();
  s.temp_sensor_shutdown = temp_->shut_down();
  s.led_on = led_net_->level();
  if (pulls_dirty_) count_pulls();
  s.board_pullups_low = pullups_low_;
  s.chip_pulls_against = chip_pulls_against_;
  s.i2c_lines = i2c_->holding_scl() ? I2cLines::ClockHeld : i2c_->bus_owned() ? I2cLines::Transferring : I2cLines::Idle;
  return s;
}

void Board::count_pulls() const {
  pulls_dirty_ = false;
  pullups_low_ = 0;
  for (const Net* n : board_pullups_)
    if (!n->level()) ++pullups_low_;
  // The chip's pull resistors, in digital mode only (the analogue mode takes the
  // pad's pulls away); the repeater mode pulls towards the level, drawing nothing.
  chip_pulls_against_ = 0;
  for (const PinNet& p : pin_nets_) {
    if (!iocon_->admode_digital(p.port, p.bit)) continue;
    const unsigned mode = iocon_->mode(p.port, p.bit);
    if ((mode == 2 && !p.net->level()) || (mode == 1 && p.net->level())) ++chip_pulls_against_;
  }
}

void Board::note_vcom_inversion(Picos now) {
  const std::uint64_t n = lcd_->counters().vcom_toggles;
  if (n == vcom_inversions_seen_) return;
  vcom_inversions_seen_ = n;
  vcom_pulse_until_ = now + kVcomPulse;
  sched_.at(vcom_pulse_until_, [this] { account_power(); });
}

void Board::account_power() {
  const Picos t = sched_.now();
  if (t > power_since_) {
    const double ua = power_->account(t - power_since_, *power_state_);
    if (!power_listeners_.empty()) {
      const PowerInterval iv{power_since_, t, ua, static_cast<PowerMode>(power_state_->mode)};
      for (auto& [id, fn] : power_listeners_) fn(iv);
    }
  }
  power_since_ = t;
  note_vcom_inversion(t);
  *power_state_ = power_state();
  if (watcher_) watcher_->supply_current_changed(t, power_->current_ua(*power_state_));
}

int Board::add_power_listener(std::function<void(const PowerInterval&)> fn) {
  const int id = next_power_listener_++;
  power_listeners_.emplace_back(id, std::move(fn));
  return id;
}

void Board::remove_power_listener(int id) {
  std::erase_if(power_listeners_, [id](const auto& l) { return l.first == id; });
}

}  // namespace vb
