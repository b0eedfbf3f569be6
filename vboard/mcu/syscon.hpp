// SYSCON, the LPC11U14's system configuration block: the clock
// tree (internal 12 MHz oscillator, crystal oscillator, watchdog oscillator, the
// system and USB PLLs, main clock, system clock divider, peripheral dividers),
// the AHB clock gates, peripheral resets, pin-interrupt routing, start logic and
// the power-down configuration.
//
// Clock tree as modelled:
// - IRC: 12 MHz while IRCOUT_PD and IRC_PD are both clear (both are at reset).
// - System oscillator: the crystal frequency (12 MHz on this board) once it has
//   started: kSysOscStartTime after SYSOSC_PD is cleared (at once with BYPASS,
//   an external clock on XTALIN). It has no ready flag; what waits for it is the
//   system PLL, which cannot lock before its input runs. Powering it down (also
//   by deep-sleep and power-down) stops it, and the next power-up starts again.
// - Watchdog oscillator: FREQSEL's nominal frequency / (2 * (1 + DIVSEL)) while
//   WDTOSC_PD is clear; FREQSEL 0 gives no clock.
// - System PLL: input * (MSEL + 1) while SYS_PLL_PD is clear and its input
//   (SYSPLLCLKSEL as latched: 0 IRC, 1 system oscillator) runs. SYSPLLSTAT.LOCK
//   becomes 1 kPllLockTime after the PLL is powered with a running input and a
//   control word whose CCO frequency (output * 2 * 2^PSEL) lies in 156..320 MHz;
//   the change happens in an event on the scheduler, never in a register read.
//   Powering the PLL down, changing its input or its control word drops LOCK and
//   restarts the lock time. The manual's lock detector raises LOCK only after the
//   phase difference of input and feedback clock has stayed below its criterion
//   for eight input periods, and after a power-down the PLL "will make the lock
//   signal high once it has regained lock on the input clock"; what the CCO
//   gives before that is not specified. Modelled: no output while the input does
//   not run, the nominal output once it runs (the loop pulls the CCO to its
//   target within the lock time). A main clock taken from the PLL output before
//   LOCK is a firmware fault, reported as "pll-unlocked".
//   The USB PLL works the same way on its own registers and USB_PLL_PD.
// - Clock selects with an update-enable register (SYSPLLCLKSEL, USBPLLCLKSEL,
//   MAINCLKSEL, USBCLKSEL, CLKOUTSEL): the select register is only stored; the
//   selection takes effect when bit 0 of the matching ...UEN register is written
//   0 then 1 (the value in the select register at that rising edge is latched).
//   UEN reads return what was written.
// - MAINCLKSEL: 0 IRC, 1 PLL input, 2 watchdog oscillator, 3 PLL output. A main
//   clock whose source does not run is 0 Hz (the chip would stop); every such
//   switch, or power-down of the running source, is noted.
// - System clock = main clock / SYSAHBCLKDIV, 0 when the divider is 0.
// - SSP0, SSP1 and UART clocks = main clock / their divider (0 = off). They do not
//   depend on SYSAHBCLKDIV.
//
// Deep-sleep and power-down: enter_deep_sleep() powers down every analogue block
// except the brown-out detector and the watchdog oscillator, which follow
// PDSLEEPCFG (the chip offers no other choice); all clocks derived from the IRC,
// the crystal or the PLLs stop, so the PLLs lose lock. exit_deep_sleep() copies
// PDAWAKECFG into PDRUNCFG as the chip does on wake-up. The IRC runs again at
// once; the crystal needs kSysOscStartTime and a PLL fed by it locks
// kPllLockTime after that. The main clock select is not touched by the wake-up
// (the manual: after wake-up, reprogram the clock source for the main clock), so
// a main clock left on the PLL output gives the core no clock until the crystal
// runs and then the unlocked PLL's output until LOCK: reported as
// "pll-unlocked". Selecting the IRC before WFI and the PLL again after LOCK is
// the sequence the manual asks for. PDRUNCFG reads what was last written (or
// PDAWAKECFG after a wake-up) also while asleep.
//
// Reset values are those of the LPC11U1x user manual as far as known; the ones
// not certain are marked in syscon.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/mcu/regs.hpp"

namespace vb {

class Syscon : public RegisterBlock {
 public:
  // ---- fields (the user manual's names) ---------------------------------------
  static constexpr std::uint32_t kPllMsel = field(0, 5), kPllPsel = field(5, 2);  // SYSPLLCTRL, USBPLLCTRL
  static_assert(fields_disjoint({kPllMsel, kPllPsel}));
  static constexpr std::uint32_t kPllLock = 1u << 0;                               // SYSPLLSTAT, USBPLLSTAT
  static constexpr std::uint32_t kSysOscBypass = 1u << 0, kSysOscFreqRange = 1u << 1;  // SYSOSCCTRL
  static_assert(fields_disjoint({kSysOscBypass, kSysOscFreqRange}));
  static constexpr std::uint32_t kWdtOscDivSel = field(0, 5), kWdtOscFreqSel = field(5, 4);  // WDTOSCCTRL
  static_assert(fields_disjoint({kWdtOscDivSel, kWdtOscFreqSel}));
  // SYSRSTSTAT: the causes of the last reset; a write of 1 clears.
  static constexpr std::uint32_t kRstPor = 1u << 0, kRstExtRst = 1u << 1, kRstWdt = 1u << 2, kRstBod = 1u << 3,
                                 kRstSysRst = 1u << 4;
  static_assert(fields_disjoint({kRstPor, kRstExtRst, kRstWdt, kRstBod, kRstSysRst}));
  static constexpr std::uint32_t kRstAll = kRstPor | kRstExtRst | kRstWdt | kRstBod | kRstSysRst;
  static constexpr std::uint32_t kClkSel = field(0, 2);  // the ...CLKSEL registers' SEL
  static constexpr std::uint32_t kClkUenEna = 1u << 0;   // the ...CLKUEN registers' ENA
  static constexpr std::uint32_t kClkDiv = field(0, 8);  // the clock dividers' DIV
  // PRESETCTRL: SSP0_RST_N, I2C_RST_N, SSP1_RST_N (lpc11u14::preset).
  static constexpr std::uint32_t kPresetCtrlBits =
      1u << lpc11u14::preset::kSsp0 | 1u << lpc11u14::preset::kI2c | 1u << lpc11u14::preset::kSsp1;
  // SYSAHBCLKCTRL: bit 0 reads 1 and cannot be cleared; 17, 20..22, 25 and 28..31 are reserved.
  static constexpr std::uint32_t kAhbWritable = 0x0D8DFFFE;
  // PINTSEL: INTPIN, 0..23 P0.n, 24..55 P1.(n - 24), 56..63 no pin.
  static constexpr std::uint32_t kPintselIntPin = field(0, 6);
  // PDRUNCFG / PDAWAKECFG: bits 9, 11 and 15:12 are reserved with fixed values
  // (those of the reset value 0xEDF0). PDSLEEPCFG: only BOD_PD and WDTOSC_PD
  // choose anything; the other low 16 bits are reserved and must stay as at reset.
  static constexpr std::uint32_t kPdRunReserved = 0xFA00, kPdRunReset = 0xEDF0;
  static constexpr std::uint32_t kPdSleepChoice = lpc11u14::pd::kBod | lpc11u14::pd::kWdtOsc, kPdSleepReset = 0xFFFF;
  static constexpr std::uint32_t kPdBits = field(0, 16);
  // Part identification: the LPC11U14/201 as far as known; the board passes its
  // own value to the constructor if it needs another.
  static constexpr std::uint32_t kDefaultDeviceId = 0x0998802Bu;

  // ---- registers -----------------------------------------------------------------
  // Reset values from the user manual. The UEN registers' reset of 0, SYSAHBCLKCTRL's
  // USB bit (14) on at reset and SYSTCKCAL's 0 are not certain; nothing in this
  // system depends on them.
#define VB_SYSCON_REGISTERS(R)                                                                        \
  R(SysMemRemap, "SYSMEMREMAP", 0x000, 0x2, 0x3, 0) /* 2: vectors from flash */                        \
  R(PresetCtrl, "PRESETCTRL", 0x004, 0x0, kPresetCtrlBits, 0) /* SSP0, I2C, SSP1 held in reset */      \
  R(SysPllCtrl, "SYSPLLCTRL", 0x008, 0x0, kPllMsel | kPllPsel, 0)                                      \
  R(SysPllStat, "SYSPLLSTAT", 0x00C, 0x0, 0, 0) /* LOCK, set by the lock event */                      \
  R(UsbPllCtrl, "USBPLLCTRL", 0x010, 0x0, kPllMsel | kPllPsel, 0)                                      \
  R(UsbPllStat, "USBPLLSTAT", 0x014, 0x0, 0, 0)                                                        \
  R(SysOscCtrl, "SYSOSCCTRL", 0x020, 0x0, kSysOscBypass | kSysOscFreqRange, 0)                         \
  R(WdtOscCtrl, "WDTOSCCTRL", 0x024, 0x0A0, kWdtOscDivSel | kWdtOscFreqSel, 0) /* 2.1 MHz, DIVSEL 0 */ \
  R(SysRstStat, "SYSRSTSTAT", 0x030, kRstPor, 0, kRstAll)                                              \
  R(SysPllClkSel, "SYSPLLCLKSEL", 0x040, 0x0, kClkSel, 0)                                              \
  R(SysPllClkUen, "SYSPLLCLKUEN", 0x044, 0x0, kClkUenEna, 0)                                           \
  R(UsbPllClkSel, "USBPLLCLKSEL", 0x048, 0x0, kClkSel, 0)                                              \
  R(UsbPllClkUen, "USBPLLCLKUEN", 0x04C, 0x0, kClkUenEna, 0)                                           \
  R(MainClkSel, "MAINCLKSEL", 0x070, 0x0, kClkSel, 0)                                                  \
  R(MainClkUen, "MAINCLKUEN", 0x074, 0x0, kClkUenEna, 0)                                               \
  R(SysAhbClkDiv, "SYSAHBCLKDIV", 0x078, 0x1, kClkDiv, 0)                                              \
  R(SysAhbClkCtrl, "SYSAHBCLKCTRL", 0x080, 0x485F, kAhbWritable, 0)                                    \
  R(Ssp0ClkDiv, "SSP0CLKDIV", 0x094, 0x0, kClkDiv, 0)                                                  \
  R(UartClkDiv, "UARTCLKDIV", 0x098, 0x0, kClkDiv, 0)                                                  \
  R(Ssp1ClkDiv, "SSP1CLKDIV", 0x09C, 0x0, kClkDiv, 0)                                                  \
  R(UsbClkSel, "USBCLKSEL", 0x0C0, 0x0, kClkSel, 0)                                                    \
  R(UsbClkUen, "USBCLKUEN", 0x0C4, 0x0, kClkUenEna, 0)                                                 \
  R(UsbClkDiv, "USBCLKDIV", 0x0C8, 0x1, kClkDiv, 0)                                                    \
  R(ClkOutSel, "CLKOUTSEL", 0x0E0, 0x0, kClkSel, 0)                                                    \
  R(ClkOutUen, "CLKOUTUEN", 0x0E4, 0x0, kClkUenEna, 0)                                                 \
  R(ClkOutDiv, "CLKOUTDIV", 0x0E8, 0x0, kClkDiv, 0)                                                    \
  R(PioPorCap0, "PIOPORCAP0", 0x100, 0x0, 0, 0) /* pin levels at power-on */                           \
  R(PioPorCap1, "PIOPORCAP1", 0x104, 0x0, 0, 0)                                                        \
  R(BodCtrl, "BODCTRL", 0x150, 0x0, 0x1F, 0)                                                           \
  R(SysTckCal, "SYSTCKCAL", 0x154, 0x0, 0x03FFFFFF, 0)                                                 \
  R(IrqLatency, "IRQLATENCY", 0x170, 0x10, 0xFF, 0)                                                    \
  R(NmiSrc, "NMISRC", 0x174, 0x0, 0x8000001F, 0)                                                       \
  R(PintSel0, "PINTSEL0", 0x178, 0x0, kPintselIntPin, 0)                                               \
  R(PintSel1, "PINTSEL1", 0x17C, 0x0, kPintselIntPin, 0)                                               \
  R(PintSel2, "PINTSEL2", 0x180, 0x0, kPintselIntPin, 0)                                               \
  R(PintSel3, "PINTSEL3", 0x184, 0x0, kPintselIntPin, 0)                                               \
  R(PintSel4, "PINTSEL4", 0x188, 0x0, kPintselIntPin, 0)                                               \
  R(PintSel5, "PINTSEL5", 0x18C, 0x0, kPintselIntPin, 0)                                               \
  R(PintSel6, "PINTSEL6", 0x190, 0x0, kPintselIntPin, 0)                                               \
  R(PintSel7, "PINTSEL7", 0x194, 0x0, kPintselIntPin, 0)                                               \
  R(UsbClkCtrl, "USBCLKCTRL", 0x198, 0x0, 0x3, 0)                                                      \
  R(UsbClkSt, "USBCLKST", 0x19C, 0x0, 0, 0) /* USB not modelled: need_clock low */                     \
  R(StartErP0, "STARTERP0", 0x204, 0x0, lpc11u14::kStartErP0Mask, 0)                                   \
  R(StartErP1, "STARTERP1", 0x214, 0x0, lpc11u14::starterp1_mask(), 0)                                 \
  R(PdSleepCfg, "PDSLEEPCFG", 0x230, kPdSleepReset, kPdBits, 0)                                        \
  R(PdAwakeCfg, "PDAWAKECFG", 0x234, kPdRunReset, kPdBits, 0)                                          \
  R(PdRunCfg, "PDRUNCFG", 0x238, kPdRunReset, kPdBits, 0)                                              \
  R(DeviceId, "DEVICE_ID", 0x3F4, kDefaultDeviceId, 0, 0)
  VB_REGISTERS(VB_SYSCON_REGISTERS);
  static_assert(kPintSel7 == kPintSel0 + 4 * (lpc11u14::kPinInterruptChannels - 1));
  static constexpr std::uint32_t kPintSel(int ch) { return kPintSel0 + 4u * static_cast<std::uint32_t>(ch); }

  // Time from "PLL powered with a running input and a valid control word" to LOCK.
  // An estimate: neither the LPC11U1x data sheet nor the user manual is at hand
  // with a figure. 100 us is the typical lock time of the PLLs of comparable
  // Cortex-M0 parts (STM32F030: tLOCK 200 us at most; recalled, not re-checked).
  static constexpr Picos kPllLockTime = us(100);
  // Time from powering the crystal oscillator to a usable clock. An estimate as
  // well: the LPC11U1x figure was not found. 2 ms is the typical start-up time
  // the nearest source we have gives for a 4..32 MHz crystal oscillator on a
  // Cortex-M0 part (STM32F030 data sheet, tSU(HSE), VDD stable; recalled, not
  // re-checked). It depends on the crystal and its load capacitors.
  static constexpr Picos kSysOscStartTime = ms(2);

  enum class MainSource : std::uint8_t { Irc = 0, PllInput = 1, WdtOsc = 2, PllOutput = 3 };

  explicit Syscon(Scheduler& scheduler, std::uint64_t crystal_hz = 12'000'000,
                  std::uint32_t device_id = kDefaultDeviceId);
  ~Syscon() override;
  Syscon(const Syscon&) = delete;
  Syscon& operator=(const Syscon&) = delete;

  // ---- clocks ----------------------------------------------------------------
  std::uint64_t main_clock_hz() const { return main_hz_; }
  // The core and AHB clock: main clock / SYSAHBCLKDIV; 0 while the divider is 0
  // or the main clock's source does not run (in deep-sleep too).
  std::uint64_t system_clock_hz() const { return system_hz_; }
  // SSP_PCLK of port 0 or 1 (any non-zero port is 1): main clock / SSPnCLKDIV, 0 when the divider is 0.
  // As of the last register write or clock change (every one of them ends in
  // recompute()), without a division: the ports ask at every frame.
  std::uint64_t ssp_clock_hz(int port) const { return pclk_key_[port == 0 ? 0 : 1]; }
  std::uint64_t uart_clock_hz() const;
  std::uint64_t usb_clock_hz() const;
  std::uint64_t clkout_hz() const;
  std::uint64_t irc_hz() const;
  std::uint64_t sysosc_hz() const;
  // The crystal oscillator is powered and past its start-up time.
  bool sysosc_running() const { return osc_running_ && powered(lpc11u14::pd::kSysOsc); }
  std::uint64_t wdtosc_hz() const;
  std::uint64_t sys_pll_out_hz() const;
  std::uint64_t usb_pll_out_hz() const;
  bool sys_pll_locked() const { return pll_[kSysPll].locked; }
  MainSource main_source() const { return static_cast<MainSource>(latched_main_sel_); }

  // Listeners (any number; called in the order added).
  // After every change of system_clock_hz(), with the new value.
  void on_clock_change(std::function<void(std::uint64_t hz)> fn) { clock_listeners_.push_back(std::move(fn)); }
  // After every change of the main clock or of the SSP0/SSP1/UART dividers: the
  // peripheral clocks may have changed (the SSP models' clock_changed()).
  void on_peripheral_clock_change(std::function<void()> fn) { pclk_listeners_.push_back(std::move(fn)); }

  // ---- gates and resets -------------------------------------------------------
  bool ahb_clock(int bit) const { return (sysahbclkctrl() >> bit) & 1u; }
  std::uint32_t sysahbclkctrl() const { return values_[iSysAhbClkCtrl]; }
  // After every write that changes SYSAHBCLKCTRL, with the new value, and after reset().
  void on_sysahbclkctrl_change(std::function<void(std::uint32_t)> fn) { ahb_listeners_.push_back(std::move(fn)); }
  // PRESETCTRL bit `bit` (lpc11u14::preset): 0 holds the block in reset.
  bool peripheral_in_reset(int bit) const { return ((values_[iPresetCtrl] >> bit) & 1u) == 0; }
  // After every write that changes PRESETCTRL, and after reset().
  void on_presetctrl_change(std::function<void(std::uint32_t)> fn) { preset_listeners_.push_back(std::move(fn)); }

  // ---- pin interrupts and start logic -------------------------------------------
  // PINTSEL[ch]: 0..23 P0.n, 24..55 P1.(n - 24), 56..63 no pin.
  std::uint8_t pintsel(int ch) const { return static_cast<std::uint8_t>(values_[iPintSel0 + static_cast<std::size_t>(ch)]); }
  // After every write that changes PINTSEL[ch], and for every channel after reset().
  void on_pintsel_change(std::function<void(int ch, std::uint8_t pin)> fn) { pintsel_listeners_.push_back(std::move(fn)); }
  std::uint32_t starterp0() const { return values_[iStartErP0]; }
  std::uint32_t starterp1() const { return values_[iStartErP1]; }

  // ---- power ------------------------------------------------------------------
  std::uint32_t pdsleepcfg() const { return values_[iPdSleepCfg]; }
  // What is actually powered down now (PDRUNCFG when awake, the deep-sleep set when asleep).
  std::uint32_t powered_down() const;
  bool powered(std::uint32_t pd_bit) const { return (powered_down() & pd_bit) == 0; }

  // Around deep-sleep and power-down (the board calls these; plain sleep needs neither).
  void enter_deep_sleep();
  void exit_deep_sleep();
  // After anything that can change what the chip draws: every register write,
  // entering and leaving deep-sleep, and reset().
  void on_power_change(std::function<void()> fn) { power_listeners_.push_back(std::move(fn)); }

  // ---- resets -------------------------------------------------------------------
  // reset() (RegisterBlock) is a power-on reset: SYSRSTSTAT = POR.
  // A system reset (AIRCR.SYSRESETREQ): reset values, SYSRSTSTAT gains SYSRST,
  // PIOPORCAP keeps the power-on capture.
  void system_reset();
  // The pin levels at power-on, as PIOPORCAP0/1 read (the board captures them).
  void capture_por_pins(std::uint32_t port0, std::uint32_t port1);

  // notes() (RegisterBlock): firmware faults about clocks and power (switch to a
  // dead source, PLL selected before lock, reserved bits changed...); the breaches
  // among them also go to the rule log.

 private:
  struct Pll {
    const char* name;
    std::size_t ctrl, stat;     // register indices
    std::uint32_t pd_bit;
    std::uint8_t latched_sel = 0;  // input select as latched by its UEN
    bool locked = false;
    Scheduler::EventId lock_event = 0;
    std::uint32_t locking_config = 0;  // (input select << 8) | control word the lock is for
  };
  static constexpr std::size_t kSysPll = 0, kUsbPll = 1;

  void on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                MmioAccess& access) override;
  void on_reset() override;

  std::uint64_t pll_input_hz(const Pll& p) const;
  bool pll_can_lock(const Pll& p) const;
  std::uint32_t pll_config(const Pll& p) const { return (std::uint32_t{p.latched_sel} << 8) | values_[p.ctrl]; }
  void update_pll(Pll& p, bool quiet);
  void drop_lock(Pll& p);
  // Starts or stops the crystal oscillator to match its power and BYPASS.
  void update_sysosc();
  void sysosc_started();
  std::uint64_t source_hz(MainSource s) const;
  // The source does not run yet but will by itself: the crystal still starting
  // (directly or under a powered PLL).
  bool source_starting(MainSource s) const;
  const char* source_name(MainSource s) const;
  void recompute();  // clocks from the state; fires listeners on changes
  std::uint64_t divided_ssp_clock_hz(int port) const;  // main clock / SSPnCLKDIV, as it stands
  void power_changed();
  void check_main_source(const char* why);
  // A main clock on the system PLL output while the PLL runs unlocked: reported.
  void check_unlocked_pll_clocks(const char* why);
  void cancel_events();

  Scheduler& scheduler_;
  std::uint64_t crystal_hz_;
  std::uint32_t device_id_;
  std::array<Pll, 2> pll_;
  std::uint8_t latched_main_sel_ = 0;
  std::uint8_t latched_usb_sel_ = 0;
  std::uint8_t latched_clkout_sel_ = 0;
  bool asleep_ = false;
  bool osc_running_ = false;
  Scheduler::EventId osc_event_ = 0;
  std::uint32_t por_cap_[2] = {0, 0};

  std::uint64_t main_hz_ = lpc11u14::kIrcHz;
  std::uint64_t system_hz_ = lpc11u14::kIrcHz;
  std::uint64_t pclk_key_[3] = {0, 0, 0};  // SSP0, SSP1, UART clocks as last announced

  std::vector<std::function<void(std::uint64_t)>> clock_listeners_;
  std::vector<std::function<void()>> pclk_listeners_;
  std::vector<std::function<void(std::uint32_t)>> ahb_listeners_;
  std::vector<std::function<void(std::uint32_t)>> preset_listeners_;
  std::vector<std::function<void(int, std::uint8_t)>> pintsel_listeners_;
  std::vector<std::function<void()>> power_listeners_;
};

}  // namespace vb
