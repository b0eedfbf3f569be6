// How the board is put together: the chip's blocks on the memory map, the chip's
// pins as nets, the devices on those nets and on the serial buses.
#include <cstdio>
#include <initializer_list>
#include <string_view>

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

using namespace lpc11u14;

namespace {
struct Alias {
  const char* name;
  int port, bit;
};
// Board signal names, for tests, scripts and the interactive view: where each of
// the board's signals meets the chip.
constexpr Alias kAliases[] = {
    {"lcd_cs", 0, 2},      {"led", 0, 7},         {"lcd_disp", 0, 8},     {"rtc_int", 0, 11},
    {"key_int", 0, 12},    {"acc_int1", 0, 13},   {"acc_int2", 0, 14},    {"wakeup", 0, 16},
    {"pwr_sleep", 0, 17},  {"pwr_irq", 0, 18},    {"pwr_48mhz", 0, 19},   {"pwr_12mhz", 0, 20},
    {"pwr_busy", 0, 21},   {"trimmer", 0, 23},    {"adc_power", 1, 13},   {"lcd_power", 1, 14},
    {"key_sleep", 1, 15},  {"flash_power", 1, 16}, {"flash_cs", 1, 19},   {"i2c_power", 1, 23},
};
constexpr const Alias& alias(std::string_view name) {
  for (const Alias& a : kAliases)
    if (name == a.name) return a;
  throw "no such board signal";  // only ever evaluated at compile time
}
// The lines with a pull-up resistor on the board: the 'wakeup' button and the
// two open-drain interrupt outputs.
constexpr const char* kBoardPullUps[] = {"rtc_int", "key_int", "wakeup"};
// The clock's INT1/CLKOUT pin, as PINTSEL numbers it.
constexpr int kRtcIntPintsel = pintsel_of(alias("rtc_int").port, alias("rtc_int").bit);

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

bool Board::has_function(const PinFunction& f) const { return iocon_->func(f.port, f.pin) == f.func; }

void Board::wire() {
  wire_pins();
  wire_chip();
  wire_devices();
  wire_power();

  bus_.set_mmio_hook([this] { sync_time(); });
  sched_.set_earlier_hook([this](Picos t) {
    if (mode_ == PowerMode::Active) cpu_.lower_cycle_limit(cycles_at(t));
  });
}

// Every pin of the package as a net, and the board's names for them.
void Board::wire_pins() {
  for (int port = 0; port < kPorts; ++port)
    for (int b = 0; b < kPinsPerPort[port]; ++b) add_net(pin_name(port, b));
  for (const Alias& a : kAliases) aliases_[a.name] = pin_name(a.port, a.bit);
}

// The chip's blocks, on the memory map and on the pins, and how SYSCON's clocks,
// gates and resets reach them.
void Board::wire_chip() {
  syscon_ = std::make_unique<Syscon>(sched_);
  iocon_ = std::make_unique<Iocon>(sched_, [this] { return syscon_->ahb_clock(ahb::kIocon); });
  gpio_ = std::make_unique<Gpio>(sched_, *iocon_, [this] { return syscon_->ahb_clock(ahb::kGpio); });
  for (int port = 0; port < kPorts; ++port)
    for (int b = 0; b < kPinsPerPort[port]; ++b) gpio_->attach(port, b, pin(port, b));
  auto irq = [this](int n, bool level) { set_irq(n, level); };
  pint_ = std::make_unique<PinInterrupts>(sched_, *syscon_, *gpio_, irq);
  gint0_ = std::make_unique<GroupInterrupt>(0, sched_, *syscon_, *gpio_, irq);
  gint1_ = std::make_unique<GroupInterrupt>(1, sched_, *syscon_, *gpio_, irq);
  pmu_ = std::make_unique<Pmu>();

  // Each SSP port answers while its AHB clock runs and PRESETCTRL lets it out of
  // reset, and runs from SSPnCLKDIV.
  auto make_ssp = [this](const SspPort& port, int n) {
    const SspPort* p = &port;
    return std::make_unique<Ssp>(
        port, sched_, [this, n] { return syscon_->ssp_clock_hz(n); },
        [this, p] { return syscon_->ahb_clock(p->ahb_clock) && !syscon_->peripheral_in_reset(p->reset); },
        [this, p](bool l) { set_irq(p->irq, l); });
  };
  ssp0_ = make_ssp(kSsp0Port, 0);
  ssp1_ = make_ssp(kSsp1Port, 1);
  // The ports reach the pins only through their IOCON functions. The panel has
  // no output, so SSP0's MISO has no wire to check.
  ssp0_->set_pins_routed([this] { return has_function(pinfunc::kMosi0) && has_function(pinfunc::kSck0Pio1_29); });
  ssp1_->set_pins_routed(
      [this] { return has_function(pinfunc::kSck1Pio1_20) && has_function(pinfunc::kMosi1Pio1_22); });
  ssp1_->set_miso_routed([this] { return has_function(pinfunc::kMiso1Pio1_21); });

  i2c_ = std::make_unique<I2c>(
      sched_, [this] { return syscon_->system_clock_hz(); },
      [this] { return syscon_->ahb_clock(ahb::kI2c) && !syscon_->peripheral_in_reset(preset::kI2c); },
      [this](bool l) { set_irq(irq::kI2c, l); });
  i2c_->set_pins_routed([this] { return has_function(pinfunc::kScl) && has_function(pinfunc::kSda); });
  i2c_->set_fast_mode_plus([this] {
    auto fm_plus = [this](const PinFunction& f) {
      return (iocon_->raw(f.port, f.pin) & Iocon::kI2cMode) == Iocon::kI2cModeFastPlus;
    };
    return fm_plus(pinfunc::kScl) && fm_plus(pinfunc::kSda);
  });

  adc_ = std::make_unique<Adc>(
      sched_, [this] { return syscon_->system_clock_hz(); }, [this] { return syscon_->ahb_clock(ahb::kAdc); },
      [this] { return syscon_->powered(pd::kAdc); }, [this](bool l) { set_irq(irq::kAdc, l); });

  const std::pair<std::uint32_t, Mmio*> apb[] = {
      {kI2cBase, i2c_.get()},     {kAdcBase, adc_.get()},         {kSysconBase, syscon_.get()},
      {kIoconBase, iocon_.get()}, {kPintBase, pint_.get()},       {kGint0Base, gint0_.get()},
      {kGint1Base, gint1_.get()}, {kPmuBase, pmu_.get()},         {kSsp0Port.base, ssp0_.get()},
      {kSsp1Port.base, ssp1_.get()}};
  for (const auto& [base, block] : apb) bus_.map_apb(base, block);
  bus_.map_gpio(gpio_.get());
  bus_.map_scs(&cpu_.scs());

  syscon_->on_clock_change([this](std::uint64_t hz) { on_clock_change(hz); });
  syscon_->on_peripheral_clock_change([this] {
    ssp0_->clock_changed();
    ssp1_->clock_changed();
  });
  ssp0_->pclk_pushed_by_owner();
  ssp1_->pclk_pushed_by_owner();
  syscon_->on_sysahbclkctrl_change([this](std::uint32_t v) { bus_.set_ahb_clocks(v); });
  syscon_->on_presetctrl_change([this](std::uint32_t v) {
    auto held = [v](int bit) { return ((v >> bit) & 1u) == 0; };
    ssp0_->hold_in_reset(held(kSsp0Port.reset));
    ssp1_->hold_in_reset(held(kSsp1Port.reset));
    if (held(preset::kI2c)) i2c_->reset();
  });

  // The status registers the drivers poll, read by the bus straight from the
  // models' stored values while their clock gates are open: the ports' SR, the
  // I2C STAT, the ADC's data registers until DONE or OVERRUN makes the read
  // clear them. The gates depend on SYSAHBCLKCTRL and PRESETCTRL alone (and the
  // ports' reset, which they refresh themselves).
  auto direct = [this](RegisterBlock& block, std::uint32_t base, std::uint32_t offset, std::uint32_t slow_bits) {
    bus_.map_direct_read(base + offset, block.stored_at(offset), block.gate_seen_open(), slow_bits);
  };
  direct(*ssp0_, kSsp0Port.base, Ssp::kSr, 0);
  direct(*ssp1_, kSsp1Port.base, Ssp::kSr, 0);
  direct(*i2c_, kI2cBase, I2c::kStat, 0);
  direct(*adc_, kAdcBase, Adc::kGdr, Adc::kDone | Adc::kOverrun);
  for (int ch = 0; ch < Adc::kChannels; ++ch) direct(*adc_, kAdcBase, Adc::kDr(ch), Adc::kDone | Adc::kOverrun);
  auto refresh_gates = [this](std::uint32_t) {
    for (RegisterBlock* block : std::initializer_list<RegisterBlock*>{ssp0_.get(), ssp1_.get(), i2c_.get(), adc_.get()})
      block->refresh_gate();
  };
  syscon_->on_sysahbclkctrl_change(refresh_gates);
  syscon_->on_presetctrl_change(refresh_gates);
  for (RegisterBlock* block : std::initializer_list<RegisterBlock*>{ssp0_.get(), ssp1_.get(), i2c_.get(), adc_.get()})
    block->gate_refreshed_by_owner();

  for (RegisterBlock* block : std::initializer_list<RegisterBlock*>{
           syscon_.get(), iocon_.get(), gpio_.get(), pint_.get(), gint0_.get(), gint1_.get(), ssp0_.get(),
           ssp1_.get(), i2c_.get(), adc_.get()})
    block->set_rule_log(&rules_);
  rules_.set_pc_source([this] { return cpu_.reg(15); });
}

// The board's parts on the chip's buses and pins.
void Board::wire_devices() {
  for (const char* line : kBoardPullUps) {
    Net& n = net(line);
    n.drive(n.add_driver("board pull-up"), Drive::PullUp);
    board_pullups_.push_back(&n);
  }
  wakeup_button_driver_ = net("wakeup").add_driver("wakeup button");

  // The panel on SSP0 (SCS on lcd_cs, active high; DISP; its supply switch).
  lcd_ = std::make_unique<MemoryLcd>(sched_, net("lcd_cs"), net("lcd_disp"), net("lcd_power"));
  ssp0_->attach(lcd_.get());
  lcd_->set_clock_probe([this] { return ssp0_->shifting(); });
  lcd_->set_rule_log(&rules_);

  // The I2C parts, each at its own address, all behind the power switch on
  // i2c_power (low = on): the keys (interrupt key_int, sleep pin key_sleep), the
  // clock (rtc_int), the accelerometer (acc_int1, acc_int2), the temperature sensor.
  keys_ = std::make_unique<Pcf8885>(sched_, net("key_int"), net("key_sleep"));
  rtc_ = std::make_unique<Pcf8523>(sched_, net("rtc_int"));
  accel_ = std::make_unique<Adxl345>(sched_, &net("acc_int1"), &net("acc_int2"));
  temp_ = std::make_unique<Lm75b>(sched_);
  i2c_parts_ = {keys_.get(), rtc_.get(), accel_.get(), temp_.get()};
  for (I2cPart* part : i2c_parts_) {
    i2c_->add_device(part->address(), *part);
    part->set_rule_log(&rules_);
  }
  net("i2c_power").subscribe([this](bool level) { power_i2c_devices(!level); });
  // The clock's CLKOUT edges are events only while a pin interrupt channel has
  // its pin selected (its RISE and FALL latch every edge, armed or not).
  syscon_->on_pintsel_change([this](int, std::uint8_t) { watch_rtc_clkout(); });

  // The serial flash on SSP1 (/CS on flash_cs, its supply switch flash_power,
  // low = on), and the trimmer behind its divider switch (adc_power, low = on) on
  // AD7, its pin in the AD7 function and in analogue mode.
  flash_ = std::make_unique<S25fl004>(sched_, net("flash_cs"), net("flash_power"));
  flash_->set_rule_log(&rules_);
  ssp1_->attach(flash_.get());
  trimmer_ = std::make_unique<Trimmer>(net("adc_power"));
  adc_->set_input(kAd7Channel, [this] { return trimmer_->wiper_volts(); });
  adc_->set_pin_analog(kAd7Channel, [this] {
    return has_function(pinfunc::kAd7) && !iocon_->admode_digital(pinfunc::kAd7.port, pinfunc::kAd7.pin);
  });
}

void Board::reset() {
  // Also mid-run (a debugger's reset): the fault is gone and the core is awake.
  fault_.reset();
  if (mode_ != PowerMode::Active) set_mode(PowerMode::Active);
  clock_stopped_ = false;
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
  for (I2cPart* part : i2c_parts_) part->power_on_reset();
  rtc_->set_time(2026, 1, 1, 12, 0, 0);
  watch_rtc_clkout();
  power_i2c_devices(!net("i2c_power").level());
  flash_->reset();
  adc_->reset();
  bus_.set_ahb_clocks(syscon_->sysahbclkctrl());
  cpu_.reset();
  epoch_time_ = sched_.now();
  epoch_cycles_ = cpu_.cycles();
  rate_ = ClockRate(syscon_->system_clock_hz());  // the IRC's 12 MHz after a reset, never 0
  cpu_.set_systick_clock(rate_.hz());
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
  for (int ch = 0; ch < kPinInterruptChannels; ++ch) watched |= syscon_->pintsel(ch) == kRtcIntPintsel;
  rtc_->set_clkout_watched(watched);
}

void Board::power_i2c_devices(bool on) {
  for (I2cPart* part : i2c_parts_) part->set_powered(on);
}

}  // namespace vb
