// The LPC11U14's 10-bit successive-approximation ADC at 0x4001C000, eight
// channels AD0..AD7 through one converter.
//
// Registers:
//   0x000 CR     SEL 7:0 (channels), CLKDIV 15:8 (ADC clock = PCLK / (CLKDIV + 1)),
//                BURST 16, CLKS 19:17 (burst: 11 - CLKS clocks, 10 - CLKS bits),
//                START 26:24 (001 = start now; 010..111 = on a pin or timer edge),
//                EDGE 27
//   0x004 GDR    RESULT 15:6, CHN 26:24, OVERRUN 30, DONE 31: the latest conversion
//   0x00C INTEN  ADINTEN 7:0 (per channel), ADGINTEN 8 (GDR.DONE); reset 0x100
//   0x010 + 4n   DR0..DR7: RESULT 15:6, OVERRUN 30, DONE 31 of channel n
//   0x030 STAT   DONE 7:0, OVERRUN 15:8 (the DRn flags), ADINT 16
//
// Behaviour as modelled:
// - PCLK is the system clock (pclk_hz). A conversion of 10 bits takes 11 ADC
//   clocks; the duration is fixed from PCLK and CLKDIV when it starts. An ADC
//   clock above 4.5 MHz is noted once per setting and converts all the same.
// - A CR write with START = 001 (and BURST = 0) starts a conversion of the lowest
//   selected channel at once; no channel selected is noted and converts nothing;
//   several are noted and the lowest is converted. A start while a conversion is
//   still running abandons that one (noted). Writing START = 000 does not stop a
//   running conversion. The edge-triggered start modes are not modelled (noted).
// - Every CR write clears GDR.DONE.
// - The input is sampled when the conversion starts; the result, DONE and the
//   interrupt change at its end, inside a scheduled event. The result is
//   round(V / Vref * 1023), clamped, with Vref = 3.3 V; Options::noise_lsb adds a
//   uniform +-noise from a fixed seed (off by default).
// - A result written into a DRn whose DONE is still set sets that DRn's OVERRUN;
//   likewise GDR.OVERRUN when GDR.DONE was still set.
// - Reading GDR clears GDR.DONE and GDR.OVERRUN; reading DRn clears that
//   channel's DONE and OVERRUN. Such a read is reported as a side effect only when
//   it actually clears a flag, so a loop polling for DONE can be fast-forwarded to
//   the conversion's end.
// - ADINT = (STAT.DONE & ADINTEN) != 0, or ADGINTEN and GDR.DONE. The IRQ line
//   follows ADINT.
// - A channel whose pin is not in its analogue function (pin_analog(ch) false)
//   reads Options::unconnected_volts (0 V: the converter's input is disconnected
//   and settles near ground). A channel with no input function reads the same.
// - Burst mode: the selected channels are converted in turn, lowest first, for as
//   long as BURST stays set, with 11 - CLKS clocks and 10 - CLKS significant bits
//   (the low result bits read 0). Clearing BURST lets the current conversion end.
// - Power and clock: with the AHB clock off (clocked() false) reads return 0 and
//   writes are ignored (counted, the first noted). With the converter powered down
//   (powered() false) the registers work but a conversion never ends: starting one
//   is noted, and one running when power goes is dropped at its end. The driver's
//   unbounded wait for DONE then never returns, as on the chip.
// - Of the notes, the breaches of the user manual and data sheet also go to the
//   board's rule log (device "ADC"): register access with the clock off
//   ("clock-off"), START with BURST, no or several channels in software mode,
//   BURST with no channel ("adc-register"), the ADC clock above 4.5 MHz
//   ("adc-clock"), a start with the converter powered down ("adc-power"). What
//   the model does not support (edge starts) and a start over a running
//   conversion stay notes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/regs.hpp"

namespace vb {

class Adc : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = 0x4001C000;
  static constexpr int kIrq = 24;
  static constexpr int kChannels = 8;

  static constexpr std::uint32_t kCr = 0x000, kGdr = 0x004, kInten = 0x00C, kDr0 = 0x010, kStat = 0x030;
  static constexpr std::uint32_t kDr(int ch) { return kDr0 + 4u * static_cast<std::uint32_t>(ch); }

  // CR fields.
  static constexpr std::uint32_t kCrSel = 0x000000FF, kCrClkdiv = 0x0000FF00, kCrBurst = 0x00010000,
                                 kCrClks = 0x000E0000, kCrStart = 0x07000000, kCrEdge = 0x08000000;
  static_assert(fields_disjoint({kCrSel, kCrClkdiv, kCrBurst, kCrClks, kCrStart, kCrEdge}));
  static constexpr std::uint32_t kStartNow = 0x01000000;
  // GDR / DRn fields.
  static constexpr std::uint32_t kResult = 0x0000FFC0, kChn = 0x07000000, kOverrun = 0x40000000,
                                 kDone = 0x80000000;
  static_assert(fields_disjoint({kResult, kChn, kOverrun, kDone}));
  // INTEN and STAT.
  static constexpr std::uint32_t kAdGIntEn = 0x100, kStatAdint = 0x10000;

  static constexpr std::uint64_t kMaxAdcClockHz = 4'500'000;
  static constexpr unsigned kClocksPer10Bits = 11;

  struct Options {
    double vref = 3.3;
    double unconnected_volts = 0.0;
    double noise_lsb = 0.0;         // 0 = no noise; else uniform in [-noise, +noise] LSB
    std::uint32_t noise_seed = 12345;
  };

  // pclk_hz: the ADC's PCLK, the system clock. clocked: SYSAHBCLKCTRL bit 13.
  // powered: PDRUNCFG bit 4 (ADC_PD) clear. irq: NVIC line 24, called on every
  // change with the new level. Empty functions mean 12 MHz / always / always / none.
  Adc(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz, std::function<bool()> clocked,
      std::function<bool()> powered, std::function<void(bool)> irq, Options options);
  Adc(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz, std::function<bool()> clocked,
      std::function<bool()> powered, std::function<void(bool)> irq)
      : Adc(scheduler, std::move(pclk_hz), std::move(clocked), std::move(powered), std::move(irq), Options{}) {}
  ~Adc() override;
  Adc(const Adc&) = delete;
  Adc& operator=(const Adc&) = delete;

  std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;

  // ---- wiring (the board) ------------------------------------------------------
  // The analogue voltage at channel ch's pin, in volts.
  void set_input(int ch, std::function<double()> volts);
  // Whether channel ch's pin is in its analogue function (IOCON: AD function and
  // ADMODE analogue). Empty = always connected.
  void set_pin_analog(int ch, std::function<bool()> analog);

  // ---- state for the board, tests and views ---------------------------------------
  bool converting() const { return converting_; }
  int converting_channel() const { return converting_ ? channel_ : -1; }
  bool irq_level() const { return irq_level_; }
  // ADC clock from PCLK and CLKDIV now (0 without PCLK).
  std::uint64_t adc_clock_hz() const;
  // The code a conversion of channel ch would give now (no noise).
  std::uint32_t code_for(int ch) const;
  std::uint64_t conversions() const { return conversions_; }
  std::uint64_t gated_accesses() const { return gated_accesses_; }
  const std::vector<ModelNote>& notes() const { return notes_.all(); }
  void clear_notes() { notes_.clear(); }
  // Breaches of the user manual and data sheet among the notes go to the rule log too.
  void set_rule_log(RuleLog* rules) { notes_.set_rule_log(rules, "ADC"); }

 private:
  enum Index : std::size_t { iCr, iGdr, iInten, iDr0, iDr1, iDr2, iDr3, iDr4, iDr5, iDr6, iDr7, iStat };

  std::uint32_t on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) override;
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  bool usable() const { return !clocked_ || clocked_(); }
  bool analog_powered() const { return !powered_ || powered_(); }
  std::uint64_t pclk() const { return pclk_hz_ ? pclk_hz_() : 12'000'000; }
  double volts_at(int ch) const;
  void start(int ch, unsigned clocks, unsigned bits);
  void finish();
  void start_next_burst(int after);
  void cancel_conversion();
  void check_clock(std::uint64_t adc_hz);
  void update_irq();
  void note(std::string text) { notes_.add(scheduler_.now(), std::move(text)); }
  void breach(const char* kind, std::string text) { notes_.breach(scheduler_.now(), kind, std::move(text)); }

  Scheduler& scheduler_;
  std::function<std::uint64_t()> pclk_hz_;
  std::function<bool()> clocked_;
  std::function<bool()> powered_;
  std::function<void(bool)> irq_;
  Options options_;
  std::array<std::function<double()>, kChannels> inputs_{};
  std::array<std::function<bool()>, kChannels> analog_{};
  std::mt19937 rng_;

  bool converting_ = false;
  int channel_ = 0;
  std::uint32_t pending_code_ = 0;  // sampled at the start, published at the end
  Scheduler::EventId event_ = 0;
  bool irq_level_ = false;
  std::uint32_t noted_clkdiv_ = ~0u;
  bool gated_noted_ = false;
  std::uint64_t conversions_ = 0;
  std::uint64_t gated_accesses_ = 0;
  NoteLog notes_;
};

}  // namespace vb
