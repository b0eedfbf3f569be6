// How the board is put together: the chip's blocks on the memory map, the chip's
// pins as nets, the devices on those nets and on the serial buses.
#include <cstdio>

#include "board.hpp"
#include "adxl345.hpp"
#include "lm75b.hpp"
#include "memory_lcd.hpp"
#include "pcf8523.hpp"
#include "pcf8885.hpp"
#include "power_model.hpp"
#include "s25fl004.hpp"
#include "trimmer.hpp"
#include "vboard/mcu/adc.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/gpio.hpp"
#include "vboard/mcu/iocon.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/pint.hpp"
#include "vboard/mcu/pmu.hpp"
#include "vboard/mcu/ssp.hpp"
#include "vboard/mcu/syscon.hpp"

namespace vb {

namespace {
// The pins the package brings out.
constexpr int kPort0Pins = 24;
constexpr int kPort1Pins = 32;

struct Alias {
  const char* name;
  int port, bit;
};
// Board signal names, for tests, scripts and the interactive view.
constexpr Alias kAliases[] = {
    {"lcd_cs", 0, 2},      {"led", 0, 7},         {"lcd_disp", 0, 8},     {"rtc_int", 0, 11},
    {"key_int", 0, 12},    {"acc_int1", 0, 13},   {"acc_int2", 0, 14},    {"wakeup", 0, 16},
    {"pwr_sleep", 0, 17},  {"pwr_irq", 0, 18},    {"pwr_48mhz", 0, 19},   {"pwr_12mhz", 0, 20},
    {"pwr_busy", 0, 21},   {"trimmer", 0, 23},    {"adc_power", 1, 13},   {"lcd_power", 1, 14},
    {"key_sleep", 1, 15},  {"flash_power", 1, 16}, {"flash_cs", 1, 19},   {"i2c_power", 1, 23},
};

std::string pin_name(int port, int bit) {
  char name[16];
  std::snprintf(name, sizeof name, "P%d.%d", port, bit);
  return name;
}
}  // namespace

Net& Board::pin(int port, int bit) { return net(pin_name(port, bit)); }

void Board::add_net(const std::string& name) {
  auto net = std::make_unique<Net>(name, sched_);
  net->set_rule_log(&rules_);
  nets_[name] = std::move(net);
}

void Board::wire() {
  using namespace lpc11u14;
  for (int b = 0; b < kPort0Pins; ++b) add_net(pin_name(0, b));
  for (int b = 0; b < kPort1Pins; ++b) add_net(pin_name(1, b));
  for (const Alias& a : kAliases) aliases_[a.name] = pin_name(a.port, a.bit);

  syscon_ = std::make_unique<Syscon>(sched_);
  iocon_ = std::make_unique<Iocon>(sched_, [this] { return syscon_->ahb_clock(ahb::kIocon); });
  gpio_ = std::make_unique<Gpio>(sched_, *iocon_, [this] { return syscon_->ahb_clock(ahb::kGpio); });
  for (int b = 0; b < kPort0Pins; ++b) gpio_->attach(0, b, pin(0, b));
  for (int b = 0; b < kPort1Pins; ++b) gpio_->attach(1, b, pin(1, b));
  auto irq = [this](int n, bool level) { set_irq(n, level); };
  pint_ = std::make_unique<PinInterrupts>(sched_, *syscon_, *gpio_, irq);
  gint0_ = std::make_unique<GroupInterrupt>(0, sched_, *syscon_, *gpio_, irq);
  gint1_ = std::make_unique<GroupInterrupt>(1, sched_, *syscon_, *gpio_, irq);
  pmu_ = std::make_unique<Pmu>();

  auto ssp_ready = [this](int ahb_bit, int reset_bit) {
    return [this, ahb_bit, reset_bit] {
      return syscon_->ahb_clock(ahb_bit) && !syscon_->peripheral_in_reset(reset_bit);
    };
  };
  ssp0_ = std::make_unique<Ssp>(lpc11u14::kSsp0Port, sched_, [this] { return syscon_->ssp_clock_hz(0); },
                                ssp_ready(ahb::kSsp0, 0), [this](bool l) { set_irq(irq::kSsp0, l); });
  ssp1_ = std::make_unique<Ssp>(lpc11u14::kSsp1Port, sched_, [this] { return syscon_->ssp_clock_hz(1); },
                                ssp_ready(ahb::kSsp1, 2), [this](bool l) { set_irq(irq::kSsp1, l); });
  // The ports reach the pins only through their IOCON functions: SCK0 on P1.29 and
  // MOSI0 on P0.9 (function 1); SCK1, MISO1, MOSI1 on P1.20..22 (function 2). The
  // panel has no output, so SSP0's MISO has no wire to check.
  ssp0_->set_pins_routed([this] { return iocon_->func(0, 9) == 1 && iocon_->func(1, 29) == 1; });
  ssp1_->set_pins_routed([this] { return iocon_->func(1, 20) == 2 && iocon_->func(1, 22) == 2; });
  ssp1_->set_miso_routed([this] { return iocon_->func(1, 21) == 2; });
  ssp0_->set_rule_log(&rules_);
  ssp1_->set_rule_log(&rules_);

  i2c_ = std::make_unique<I2c>(
      sched_, [this] { return syscon_->system_clock_hz(); },
      [this] { return syscon_->ahb_clock(ahb::kI2c) && !syscon_->peripheral_in_reset(1); },
      [this](bool l) { set_irq(irq::kI2c, l); });
  // SCL on P0.4 and SDA on P0.5, function 1; Fast-mode Plus is I2CMODE 2 on both.
  i2c_->set_pins_routed([this] { return iocon_->func(0, 4) == 1 && iocon_->func(0, 5) == 1; });
  i2c_->set_fast_mode_plus([this] {
    return (iocon_->raw(0, 4) & Iocon::kI2cMode) == 0x200 && (iocon_->raw(0, 5) & Iocon::kI2cMode) == 0x200;
  });
  i2c_->set_rule_log(&rules_);

  adc_ = std::make_unique<Adc>(
      sched_, [this] { return syscon_->system_clock_hz(); }, [this] { return syscon_->ahb_clock(ahb::kAdc); },
      [this] { return syscon_->powered(pd::kAdc); }, [this](bool l) { set_irq(irq::kAdc, l); });

  bus_.map_apb(kI2cBase, i2c_.get());
  bus_.map_apb(kAdcBase, adc_.get());
  bus_.map_apb(kSysconBase, syscon_.get());
  bus_.map_apb(kIoconBase, iocon_.get());
  bus_.map_apb(kPintBase, pint_.get());
  bus_.map_apb(kGint0Base, gint0_.get());
  bus_.map_apb(kGint1Base, gint1_.get());
  bus_.map_apb(kPmuBase, pmu_.get());
  bus_.map_apb(kSsp0Base, ssp0_.get());
  bus_.map_apb(kSsp1Base, ssp1_.get());
  bus_.map_gpio(gpio_.get());
  bus_.map_scs(&cpu_.scs());

  syscon_->on_clock_change([this](std::uint64_t hz) { on_clock_change(hz); });
  syscon_->on_peripheral_clock_change([this] {
    ssp0_->clock_changed();
    ssp1_->clock_changed();
  });
  syscon_->on_sysahbclkctrl_change([this](std::uint32_t v) { bus_.set_ahb_clocks(v); });
  syscon_->on_presetctrl_change([this](std::uint32_t v) {
    ssp0_->hold_in_reset(!(v & 0x1));
    ssp1_->hold_in_reset(!(v & 0x4));
    if (!(v & 0x2)) i2c_->reset();
  });

  // Board parts. The 'wakeup' button and the two interrupt outputs (open drain)
  // have pull-up resistors on the board.
  for (int b : {11, 12, 16}) {
    pin(0, b).drive(pin(0, b).add_driver("board pull-up"), Drive::PullUp);
    board_pullups_.push_back(&pin(0, b));
  }
  wakeup_button_driver_ = pin(0, 16).add_driver("wakeup button");

  lcd_ = std::make_unique<MemoryLcd>(sched_, net("lcd_cs"), net("lcd_disp"), net("lcd_power"));
  ssp0_->attach(lcd_.get());
  lcd_->set_clock_probe([this] { return ssp0_->shifting(); });
  lcd_->set_rule_log(&rules_);
  syscon_->set_rule_log(&rules_);
  iocon_->set_rule_log(&rules_);
  gpio_->set_rule_log(&rules_);
  pint_->set_rule_log(&rules_);
  gint0_->set_rule_log(&rules_);
  gint1_->set_rule_log(&rules_);
  adc_->set_rule_log(&rules_);
  rules_.set_pc_source([this] { return cpu_.reg(15); });

  // The I2C devices: keys on 0x20 (interrupt on P0.12, sleep pin P1.15), clock on
  // 0x68 (interrupt on P0.11), accelerometer on 0x1D (P0.13, P0.14), temperature
  // sensor on 0x48, all behind the power switch on P1.23 (low = on).
  keys_ = std::make_unique<Pcf8885>(sched_, net("key_int"), net("key_sleep"));
  rtc_ = std::make_unique<Pcf8523>(sched_, net("rtc_int"));
  accel_ = std::make_unique<Adxl345>(sched_, &net("acc_int1"), &net("acc_int2"));
  temp_ = std::make_unique<Lm75b>(sched_);
  keys_->set_rule_log(&rules_);
  rtc_->set_rule_log(&rules_);
  accel_->set_rule_log(&rules_);
  temp_->set_rule_log(&rules_);
  // The clock's CLKOUT edges are events only while a pin interrupt channel has
  // P0.11 selected (its RISE and FALL latch every edge, armed or not).
  syscon_->on_pintsel_change([this](int, std::uint8_t) { watch_rtc_clkout(); });
  i2c_->add_device(0x20, *keys_);
  i2c_->add_device(0x68, *rtc_);
  i2c_->add_device(0x1D, *accel_);
  i2c_->add_device(0x48, *temp_);
  net("i2c_power").subscribe([this](bool level) { power_i2c_devices(!level); });

  // The serial flash on SSP1 (chip select P1.19 low, power switch P1.16 low), and
  // the trimmer behind its divider switch (P1.13 low) on AD7, P0.23 function 1 in
  // analogue mode.
  flash_ = std::make_unique<S25fl004>(sched_, net("flash_cs"), net("flash_power"));
  flash_->set_rule_log(&rules_);
  ssp1_->attach(flash_.get());
  trimmer_ = std::make_unique<Trimmer>(net("adc_power"));
  adc_->set_input(7, [this] { return trimmer_->wiper_volts(); });
  adc_->set_pin_analog(7, [this] { return iocon_->func(0, 23) == 1 && !iocon_->admode_digital(0, 23); });

  wire_power();

  bus_.set_mmio_hook([this] { sync_time(); });
  bus_.set_mmio_log([this](const Bus::MmioRecord& r) {
    if (log_mmio_) mmio_log_.push_back(MmioEvent{sched_.now(), r.address, r.value, r.size, r.write});
    if (r.write && (r.address & ~0x3FFFu) == kIoconBase) pulls_dirty_ = true;
  });
  sched_.set_earlier_hook([this](Picos t) {
    if (mode_ == PowerMode::Active) cpu_.lower_cycle_limit(cycles_at(t));
  });
}

void Board::reset() {
  syscon_->reset();
  iocon_->reset();
  gpio_->reset();
  pint_->reset();
  gint0_->reset();
  gint1_->reset();
  pmu_->reset();
  ssp0_->hold_in_reset(true);
  ssp1_->hold_in_reset(true);
  lcd_->reset();
  i2c_->reset();
  keys_->power_on_reset();
  rtc_->power_on_reset();
  rtc_->set_time(2026, 1, 1, 12, 0, 0);
  watch_rtc_clkout();
  accel_->power_on_reset();
  temp_->power_on_reset();
  power_i2c_devices(!net("i2c_power").level());
  flash_->reset();
  adc_->reset();
  bus_.set_ahb_clocks(syscon_->sysahbclkctrl());
  cpu_.reset();
  epoch_time_ = sched_.now();
  epoch_cycles_ = cpu_.cycles();
  hz_ = syscon_->system_clock_hz();
  cpu_.set_systick_clock(hz_);
  cpu_.set_systick_running(true);
  power_->reset();
  power_since_ = sched_.now();
  vcom_inversions_seen_ = lcd_->counters().vcom_toggles;
  vcom_pulse_until_ = 0;
  *power_state_ = power_state();
}

// AIRCR.SYSRESETREQ: the chip's blocks return to their reset values, the board's
// devices keep their state (they are not reset by the chip).
void Board::system_reset() {
  syscon_->system_reset();
  iocon_->reset();
  gpio_->reset();
  pint_->reset();
  gint0_->reset();
  gint1_->reset();
  pmu_->system_reset();
  ssp0_->hold_in_reset(true);
  ssp1_->hold_in_reset(true);
  i2c_->reset();
  adc_->reset();
  bus_.set_ahb_clocks(syscon_->sysahbclkctrl());
  cpu_.clear_reset_request();
  cpu_.reset();
  if (mode_ != PowerMode::Active) set_mode(PowerMode::Active);
  on_clock_change(syscon_->system_clock_hz());
}

void Board::load_flash(const std::string& path) { flash_->load_file(path); }

const PowerModel& Board::power() {
  sync_time();
  account_power();
  return *power_;
}

void Board::watch_rtc_clkout() {
  if (!rtc_) return;
  bool watched = false;
  for (int ch = 0; ch < lpc11u14::kPinInterruptChannels; ++ch) watched |= syscon_->pintsel(ch) == 11;
  rtc_->set_clkout_watched(watched);
}

void Board::power_i2c_devices(bool on) {
  keys_->set_powered(on);
  rtc_->set_powered(on);
  accel_->set_powered(on);
  temp_->set_powered(on);
}

}  // namespace vb
