#include "adc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vb {

namespace {

constexpr std::array<RegDef, 12> kAdcRegs{{
    {Adc::kCr, "CR", 0x00000000, 0x0F0FFFFF},
    {Adc::kGdr, "GDR", 0x00000000, 0},
    {Adc::kInten, "INTEN", 0x00000100, 0x000001FF},
    {Adc::kDr(0), "DR0", 0x00000000, 0},
    {Adc::kDr(1), "DR1", 0x00000000, 0},
    {Adc::kDr(2), "DR2", 0x00000000, 0},
    {Adc::kDr(3), "DR3", 0x00000000, 0},
    {Adc::kDr(4), "DR4", 0x00000000, 0},
    {Adc::kDr(5), "DR5", 0x00000000, 0},
    {Adc::kDr(6), "DR6", 0x00000000, 0},
    {Adc::kDr(7), "DR7", 0x00000000, 0},
    {Adc::kStat, "STAT", 0x00000000, 0},
}};
static_assert(regdefs_well_formed(kAdcRegs));

int lowest_bit(std::uint32_t v) {
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) return i;
  return -1;
}

}  // namespace

Adc::Adc(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz, std::function<bool()> clocked,
         std::function<bool()> powered, std::function<void(bool)> irq, Options options)
    : RegisterBlock("ADC", kAdcRegs),
      scheduler_(scheduler),
      pclk_hz_(std::move(pclk_hz)),
      clocked_(std::move(clocked)),
      powered_(std::move(powered)),
      irq_(std::move(irq)),
      options_(options),
      rng_(options.noise_seed) {}

Adc::~Adc() { cancel_conversion(); }

void Adc::set_input(int ch, std::function<double()> volts) {
  if (ch >= 0 && ch < kChannels) inputs_[static_cast<std::size_t>(ch)] = std::move(volts);
}

void Adc::set_pin_analog(int ch, std::function<bool()> analog) {
  if (ch >= 0 && ch < kChannels) analog_[static_cast<std::size_t>(ch)] = std::move(analog);
}

std::uint64_t Adc::adc_clock_hz() const {
  const std::uint32_t clkdiv = (values_[iCr] & kCrClkdiv) >> 8;
  return pclk() / (clkdiv + 1);
}

double Adc::volts_at(int ch) const {
  const auto i = static_cast<std::size_t>(ch);
  if (analog_[i] && !analog_[i]()) return options_.unconnected_volts;
  if (!inputs_[i]) return options_.unconnected_volts;
  return inputs_[i]();
}

std::uint32_t Adc::code_for(int ch) const {
  if (ch < 0 || ch >= kChannels) return 0;
  const double x = std::round(volts_at(ch) / options_.vref * 1023.0);
  return static_cast<std::uint32_t>(std::clamp(x, 0.0, 1023.0));
}

// ---- register access ----------------------------------------------------------

std::uint32_t Adc::read(std::uint32_t offset, unsigned size, MmioAccess& access) {
  if (!usable()) {
    ++gated_accesses_;
    if (!gated_noted_) {
      gated_noted_ = true;
      breach("clock-off", "register read with the ADC clock off (SYSAHBCLKCTRL bit 13): reads 0");
    }
    return 0;
  }
  return RegisterBlock::read(offset, size, access);
}

void Adc::write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  if (!usable()) {
    ++gated_accesses_;
    if (!gated_noted_) {
      gated_noted_ = true;
      breach("clock-off", "register write with the ADC clock off (SYSAHBCLKCTRL bit 13): ignored");
    }
    return;
  }
  RegisterBlock::write(offset, value, size, access);
}

std::uint32_t Adc::on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) {
  if (index == iStat) {
    std::uint32_t stat = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
      const std::uint32_t dr = values_[iDr0 + static_cast<std::size_t>(ch)];
      if (dr & kDone) stat |= 1u << ch;
      if (dr & kOverrun) stat |= 1u << (8 + ch);
    }
    if (irq_level_) stat |= kStatAdint;
    return stat;
  }
  if (index == iGdr || (index >= iDr0 && index <= iDr7)) {
    if (stored & (kDone | kOverrun)) {
      // Read-to-clear: the value returned still shows the flags.
      values_[index] = stored & ~(kDone | kOverrun);
      access.side_effect = true;
      update_irq();
    }
  }
  return stored;
}

void Adc::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t, MmioAccess&) {
  if (index == iInten) {
    update_irq();
    return;
  }
  if (index != iCr) return;
  values_[iGdr] &= ~kDone;  // any CR write clears the global DONE
  update_irq();

  const std::uint32_t start_field = (after & kCrStart) >> 24;
  if (after & kCrBurst) {
    if (start_field != 0) breach("adc-register", "CR: START must be 000 while BURST is set");
    if (!(before & kCrBurst) && !converting_) start_next_burst(-1);
    return;
  }
  if (start_field == 0) return;
  if (start_field != 1) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "CR: START = %u (start on an edge) is not modelled; nothing converts",
                  start_field);
    note(buf);
    return;
  }
  const std::uint32_t sel = after & kCrSel;
  if (sel == 0) {
    breach("adc-register", "CR: conversion started with no channel selected (SEL = 0); nothing converts");
    return;
  }
  if (sel & (sel - 1)) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "CR: SEL = 0x%02X selects several channels in software mode; converting AD%d",
                  sel, lowest_bit(sel));
    breach("adc-register", buf);
  }
  if (converting_) note("CR: conversion started while one was running; the running one is abandoned");
  start(lowest_bit(sel), kClocksPer10Bits, 10);
}

void Adc::on_reset() {
  cancel_conversion();
  noted_clkdiv_ = ~0u;
  gated_noted_ = false;
  rng_.seed(options_.noise_seed);
  update_irq();
}

// ---- conversions ----------------------------------------------------------------

void Adc::check_clock(std::uint64_t adc_hz) {
  const std::uint32_t clkdiv = (values_[iCr] & kCrClkdiv) >> 8;
  if (adc_hz > kMaxAdcClockHz && noted_clkdiv_ != clkdiv) {
    noted_clkdiv_ = clkdiv;
    char buf[128];
    std::snprintf(buf, sizeof buf, "ADC clock %.3f MHz (PCLK / %u) is above the 4.5 MHz the converter allows",
                  static_cast<double>(adc_hz) / 1e6, clkdiv + 1);
    breach("adc-clock", buf);
  }
}

void Adc::start(int ch, unsigned clocks, unsigned bits) {
  cancel_conversion();
  if (!analog_powered()) {
    breach("adc-power", "conversion started with the ADC powered down (PDRUNCFG ADC_PD set): it never completes");
    return;
  }
  const std::uint64_t pclk_hz = pclk();
  if (pclk_hz == 0) {
    note("conversion started without a clock: it never completes");
    return;
  }
  const std::uint32_t clkdiv = (values_[iCr] & kCrClkdiv) >> 8;
  check_clock(pclk_hz / (clkdiv + 1));

  double x = volts_at(ch) / options_.vref * 1023.0;
  if (options_.noise_lsb > 0) {
    std::uniform_real_distribution<double> noise(-options_.noise_lsb, options_.noise_lsb);
    x += noise(rng_);
  }
  auto code = static_cast<std::uint32_t>(std::clamp(std::round(x), 0.0, 1023.0));
  if (bits < 10) code &= ~((1u << (10 - bits)) - 1);

  converting_ = true;
  channel_ = ch;
  pending_code_ = code;
  const std::uint64_t pclk_cycles = std::uint64_t{clocks} * (clkdiv + 1);
  event_ = scheduler_.after(cycles_to_picos(pclk_cycles, pclk_hz), [this] { finish(); });
}

void Adc::finish() {
  event_ = 0;
  converting_ = false;
  if (!analog_powered()) {
    note("ADC powered down during a conversion: no result");
    return;
  }
  const auto dr = iDr0 + static_cast<std::size_t>(channel_);
  const std::uint32_t result = pending_code_ << 6;
  values_[dr] = result | kDone | ((values_[dr] & kDone) ? kOverrun : 0u);
  values_[iGdr] = result | (static_cast<std::uint32_t>(channel_) << 24) | kDone |
                  ((values_[iGdr] & kDone) ? kOverrun : 0u);
  ++conversions_;
  update_irq();
  if (values_[iCr] & kCrBurst) start_next_burst(channel_);
}

void Adc::start_next_burst(int after) {
  const std::uint32_t sel = values_[iCr] & kCrSel;
  if (sel == 0) {
    breach("adc-register", "CR: BURST set with no channel selected; nothing converts");
    return;
  }
  int ch = after;
  do {
    ch = (ch + 1) % kChannels;
  } while (!(sel & (1u << ch)));
  const unsigned clks = (values_[iCr] & kCrClks) >> 17;
  start(ch, kClocksPer10Bits - clks, 10 - clks);
}

void Adc::cancel_conversion() {
  if (event_) scheduler_.cancel(event_);
  event_ = 0;
  converting_ = false;
}

void Adc::update_irq() {
  std::uint32_t done = 0;
  for (int ch = 0; ch < kChannels; ++ch)
    if (values_[iDr0 + static_cast<std::size_t>(ch)] & kDone) done |= 1u << ch;
  const std::uint32_t inten = values_[iInten];
  const bool level = (done & inten & 0xFF) != 0 || ((inten & kAdGIntEn) && (values_[iGdr] & kDone));
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(level);
}

}  // namespace vb
