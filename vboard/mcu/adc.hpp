// The LPC11U14's 10-bit successive-approximation ADC (base and IRQ in lpc11u14.hpp), eight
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
  static constexpr int kChannels = 8;

  // CR fields.
  static constexpr std::uint32_t kCrSel = field(0, 8), kCrClkdiv = field(8, 8), kCrBurst = 1u << 16,
                                 kCrClks = field(17, 3), kCrStart = field(24, 3), kCrEdge = 1u << 27;
  static_assert(fields_disjoint({kCrSel, kCrClkdiv, kCrBurst, kCrClks, kCrStart, kCrEdge}));
  static constexpr std::uint32_t kStartNow = 1u << 24;  // START = 001
  // GDR and DRn fields (CHN in GDR only).
  static constexpr std::uint32_t kVVref = field(6, 10), kChn = field(24, 3), kOverrun = 1u << 30, kDone = 1u << 31;
  static_assert(fields_disjoint({kVVref, kChn, kOverrun, kDone}));
  // INTEN fields.
  static constexpr std::uint32_t kIntenAdintEn = field(0, 8), kIntenAdgintEn = 1u << 8;
  static_assert(fields_disjoint({kIntenAdintEn, kIntenAdgintEn}));
  // STAT fields: the DRn flags gathered.
  static constexpr std::uint32_t kStatDone = field(0, 8), kStatOverrun = field(8, 8), kStatAdint = 1u << 16;
  static_assert(fields_disjoint({kStatDone, kStatOverrun, kStatAdint}));

  // GDR, DRn and STAT are read-only, their reads act in on_read.
#define VB_ADC_REGISTERS(R)                                                                              \
  R(Cr, "CR", 0x000, 0x00000000, kCrSel | kCrClkdiv | kCrBurst | kCrClks | kCrStart | kCrEdge, 0)          \
  R(Gdr, "GDR", 0x004, 0x00000000, 0, 0)                                                                 \
  R(Inten, "INTEN", 0x00C, kIntenAdgintEn, kIntenAdintEn | kIntenAdgintEn, 0)                            \
  R(Dr0, "DR0", 0x010, 0x00000000, 0, 0)                                                                 \
  R(Dr1, "DR1", 0x014, 0x00000000, 0, 0)                                                                 \
  R(Dr2, "DR2", 0x018, 0x00000000, 0, 0)                                                                 \
  R(Dr3, "DR3", 0x01C, 0x00000000, 0, 0)                                                                 \
  R(Dr4, "DR4", 0x020, 0x00000000, 0, 0)                                                                 \
  R(Dr5, "DR5", 0x024, 0x00000000, 0, 0)                                                                 \
  R(Dr6, "DR6", 0x028, 0x00000000, 0, 0)                                                                 \
  R(Dr7, "DR7", 0x02C, 0x00000000, 0, 0)                                                                 \
  R(Stat, "STAT", 0x030, 0x00000000, 0, 0)
  VB_REGISTERS(VB_ADC_REGISTERS);
  static_assert(kDr7 == kDr0 + 4 * (kChannels - 1));
  static constexpr std::uint32_t kDr(int ch) { return kDr0 + 4u * static_cast<std::uint32_t>(ch); }

  static constexpr std::uint64_t kMaxAdcClockHz = 4'500'000;
  static constexpr unsigned kClocksPer10Bits = 11;

  struct Options {
    double vref = 3.3;
    double unconnected_volts = 0.0;
    double noise_lsb = 0.0;         // 0 = no noise; else uniform in [-noise, +noise] LSB
    std::uint32_t noise_seed = 12345;
  };

  // pclk_hz: the ADC's PCLK, the system clock. clocked: SYSAHBCLKCTRL bit 13.
  // powered: PDRUNCFG bit 4 (ADC_PD) clear. irq: its NVIC line, called on every
  // change with the new level. Empty functions mean 12 MHz / always / always / none.
  Adc(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz, std::function<bool()> clocked,
      std::function<bool()> powered, std::function<void(bool)> irq, Options options);
  Adc(Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz, std::function<bool()> clocked,
      std::function<bool()> powered, std::function<void(bool)> irq)
      : Adc(scheduler, std::move(pclk_hz), std::move(clocked), std::move(powered), std::move(irq), Options{}) {}
  ~Adc() override;
  Adc(const Adc&) = delete;
  Adc& operator=(const Adc&) = delete;

  // ---- wiring (the board) ------------------------------------------------------
  // The analogue voltage at channel ch's pin, in volts.
  void set_input(int ch, std::function<double()> volts);
  // Whether channel ch's pin is in its analogue function (IOCON: AD function and
  // ADMODE analogue). Empty = always connected.
  void set_pin_analog(int ch, std::function<bool()> analog);

  // ---- state for the board, tests and views ---------------------------------------
  bool converting() const { return converting_; }
  bool irq_level() const { return irq_level_; }
  // ADC clock from PCLK and CLKDIV now (0 without PCLK).
  std::uint64_t adc_clock_hz() const;
  std::uint64_t conversions() const { return conversions_; }

 private:
  std::uint32_t on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) override;
  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  bool analog_powered() const { return !powered_ || powered_(); }
  std::uint64_t pclk() const { return pclk_hz_ ? pclk_hz_() : 12'000'000; }
  double volts_at(int ch) const;
  void start(int ch, unsigned clocks, unsigned bits);
  void finish();
  void start_next_burst(int after);
  void cancel_conversion();
  void check_clock(std::uint64_t adc_hz);
  void update_irq();

  Scheduler& scheduler_;
  std::function<std::uint64_t()> pclk_hz_;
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
  std::uint64_t conversions_ = 0;
};

}  // namespace vb
