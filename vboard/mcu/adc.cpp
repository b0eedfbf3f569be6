/*
 * Simulates an A/D converter whose conversions take simulated time. A CR write reaches start,
 * directly or through start_next_burst, which samples the input at once and schedules finish for
 * the moment the conversion ends. finish publishes the held code in the channel's data register
 * and in GDR, then starts the next channel while BURST is set. At most one conversion is pending,
 * and event_ holds its scheduler entry. The DONE flags in the data registers are the source for
 * both STAT and the interrupt level, so code that changes them or INTEN has to call update_irq
 * afterwards.
 */
#include "adc.hpp"

#include "vboard/mcu/lpc11u14.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vb {

namespace {

int lowest_bit(std::uint32_t v) {
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) return i;
  return -1;
}

}  // namespace

Adc::Adc(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz, std::function<bool()> clocked,
         std::function<bool()> powered, std::function<void(bool)> irq, Options options)
    : RegisterBlock("ADC", kRegs, &scheduler),
      scheduler_(scheduler),
      pclk_hz_(std::move(pclk_hz)),
      powered_(std::move(powered)),
      irq_(std::move(irq)),
      options_(options),
      rng_(options.noise_seed) {
  if (clocked)
    set_clock_gate(std::move(clocked),
                   "the ADC clock off (SYSAHBCLKCTRL bit " + std::to_string(lpc11u14::ahb::kAdc) + ")");
}

// The scheduled callback captures this, so it must not outlive the object.
Adc::~Adc() { cancel_conversion(); }

void Adc::set_input(int ch, std::function<double()> volts) {
  if (ch >= 0 && ch < kChannels) inputs_[static_cast<std::size_t>(ch)] = std::move(volts);
}

void Adc::set_pin_analog(int ch, std::function<bool()> analog) {
  if (ch >= 0 && ch < kChannels) analog_[static_cast<std::size_t>(ch)] = std::move(analog);
}

// Integer division rounds down; 12 MHz with CLKDIV = 2 gives 4 MHz. The + 1 also keeps the divisor
// from being zero.
std::uint64_t Adc::adc_clock_hz() const {
  const std::uint32_t clkdiv = field_of(values_[iCr], kCrClkdiv);
  return pclk() / (clkdiv + 1);
}

double Adc::volts_at(int ch) const {
  const auto i = static_cast<std::size_t>(ch);
  if (analog_[i] && !analog_[i]()) return options_.unconnected_volts;
  if (!inputs_[i]) return options_.unconnected_volts;
  return inputs_[i]();
}

// ---- register access ----------------------------------------------------------

std::uint32_t Adc::on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) {
  // STAT is put together from the DRn flags on each read, and reading it clears none of them.
  if (index == iStat) {
    std::uint32_t stat = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
      const std::uint32_t dr = values_[iDr0 + static_cast<std::size_t>(ch)];
      if (dr & kDone) stat |= (1u << ch) & kStatDone;
      if (dr & kOverrun) stat |= (1u << (8 + ch)) & kStatOverrun;
    }
    if (irq_level_) stat |= kStatAdint;
    return stat;
  }
  if (index == iGdr || (index >= iDr0 && index <= iDr7)) {
    // GDR and the DRn hold separate copies of the flags, so reading one leaves DONE set in the
    // other.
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

  const std::uint32_t start_field = field_of(after, kCrStart);
  if (after & kCrBurst) {
    if (start_field != 0) breach("adc-register", "CR: START must be 000 while BURST is set");
    // Only BURST going from 0 to 1 starts a chain here. If a conversion is already running, finish
    // sees BURST and carries on from that channel.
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
  // sel & (sel - 1) removes the lowest set bit, so anything left means several channels: 0x06 &
  // 0x05 = 0x04.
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
  // CLKDIV has 8 bits and can't equal ~0u, so the first clock that is too fast after a reset is
  // reported again.
  noted_clkdiv_ = ~0u;
  rng_.seed(options_.noise_seed);
  update_irq();
}

// ---- conversions ----------------------------------------------------------------

void Adc::check_clock(std::uint64_t adc_hz) {
  const std::uint32_t clkdiv = field_of(values_[iCr], kCrClkdiv);
  if (adc_hz > kMaxAdcClockHz && noted_clkdiv_ != clkdiv) {
    noted_clkdiv_ = clkdiv;
    char buf[128];
    std::snprintf(buf, sizeof buf, "ADC clock %.3f MHz (PCLK / %u) is above the 4.5 MHz the converter allows",
                  static_cast<double>(adc_hz) / 1e6, clkdiv + 1);
    breach("adc-clock", buf);
  }
}

void Adc::start(int ch, unsigned clocks, unsigned bits) {
  // The old conversion is dropped before the checks below, so it is lost even when the new one
  // can't start.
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
  const std::uint32_t clkdiv = field_of(values_[iCr], kCrClkdiv);
  check_clock(pclk_hz / (clkdiv + 1));

  // With vref 3.3, an input of 1.65 V gives 511.5, which rounds to 512. Noise is added before the
  // clamp, so the code stays within 0 to 1023.
  double x = volts_at(ch) / options_.vref * 1023.0;
  if (options_.noise_lsb > 0) {
    std::uniform_real_distribution<double> noise(-options_.noise_lsb, options_.noise_lsb);
    x += noise(rng_);
  }
  auto code = static_cast<std::uint32_t>(std::clamp(std::round(x), 0.0, 1023.0));
  // Shorter conversions keep the scale and lose low bits: with 8 bits the mask is 3 and the two
  // lowest are cleared.
  if (bits < 10) code &= ~((1u << (10 - bits)) - 1);

  converting_ = true;
  channel_ = ch;
  pending_code_ = code;
  // 11 ADC clocks with CLKDIV = 2 make 33 PCLK cycles, or 2.75 us at 12 MHz.
  const std::uint64_t pclk_cycles = std::uint64_t{clocks} * (clkdiv + 1);
  event_ = scheduler_.after(cycles_to_picos(pclk_cycles, pclk_hz), [this] { finish(); });
}

void Adc::finish() {
  // The event has fired, so its id is forgotten before start can run again and try to cancel it.
  event_ = 0;
  converting_ = false;
  if (!analog_powered()) {
    note("ADC powered down during a conversion: no result");
    return;
  }
  const auto dr = iDr0 + static_cast<std::size_t>(channel_);
  const std::uint32_t result = in_field(pending_code_, kVVref);
  // The old DONE is read before the assignment replaces it: still set means the previous result
  // was never read.
  values_[dr] = result | kDone | ((values_[dr] & kDone) ? kOverrun : 0u);
  values_[iGdr] = result | in_field(static_cast<std::uint32_t>(channel_), kChn) | kDone |
                  ((values_[iGdr] & kDone) ? kOverrun : 0u);
  ++conversions_;
  update_irq();
  // CR is read afresh here, so changes to SEL, CLKS or BURST made during a conversion take effect
  // from the next one.
  if (values_[iCr] & kCrBurst) start_next_burst(channel_);
}

void Adc::start_next_burst(int after) {
  const std::uint32_t sel = values_[iCr] & kCrSel;
  // Without this test the search loop below would never end.
  if (sel == 0) {
    breach("adc-register", "CR: BURST set with no channel selected; nothing converts");
    return;
  }
  // The search begins one past the given channel and wraps, so -1 begins at channel 0. With SEL =
  // 0x05, channel 0 is followed by 2, and 2 by 0.
  int ch = after;
  do {
    ch = (ch + 1) % kChannels;
  } while (!(sel & (1u << ch)));
  // CLKS = 0 gives 11 clocks and 10 bits, CLKS = 7 gives 4 clocks and 3 bits.
  const unsigned clks = field_of(values_[iCr], kCrClks);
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
  const bool level = (done & inten & kIntenAdintEn) != 0 || ((inten & kIntenAdgintEn) && (values_[iGdr] & kDone));
  // irq_ is called on changes only, so calling update_irq more often than needed does no harm.
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(level);
}

}  // namespace vb
