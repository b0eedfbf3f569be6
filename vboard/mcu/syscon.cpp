/*
 * Keeps the chip's clock tree, power state and reset routing in line with the SYSCON registers. A
 * register write first applies its own side effects, then recompute() derives the main and system
 * clocks again and calls the listeners whose clock changed. Clock selections act through latched
 * copies, taken on an update-enable edge, so the select registers alone change nothing. Crystal
 * start-up and PLL lock take time and finish in scheduler events. Power, input and sleep changes
 * must therefore update the crystal first, then the PLLs fed by it, then the clocks.
 */
#include "syscon.hpp"

#include <cstdio>

namespace vb {

namespace {

using namespace lpc11u14;

// Nominal watchdog-oscillator frequencies by FREQSEL, in kHz (0: no clock).
constexpr std::array<std::uint32_t, 16> kWdtFreqKhz{0,    600,  1050, 1400, 1750, 2100, 2400, 2700,
                                                     3000, 3250, 3500, 3750, 4000, 4200, 4400, 4600};

// CCO range of the PLLs.
constexpr std::uint64_t kCcoMinHz = 156'000'000, kCcoMaxHz = 320'000'000;

// MSEL holds the multiplier minus one: 12 MHz with MSEL = 3 gives 48 MHz. The field is used
// unshifted because it starts at bit 0. A stopped input gives 0, which callers take as no clock.
std::uint64_t pll_multiply(std::uint64_t in, std::uint32_t ctrl) { return in * ((ctrl & Syscon::kPllMsel) + 1); }

std::string hz_text(std::uint64_t hz) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g MHz", static_cast<double>(hz) / 1e6);
  return b;
}

}  // namespace

// The order of the two PLL entries matters, as kSysPll and kUsbPll index them. on_reset() is
// called here because a base-class constructor cannot reach this class's override.
Syscon::Syscon(Scheduler& scheduler, std::uint64_t crystal_hz, std::uint32_t device_id)
    : RegisterBlock("SYSCON", kRegs, &scheduler),
      scheduler_(scheduler),
      crystal_hz_(crystal_hz),
      device_id_(device_id),
      pll_{{Pll{"system PLL", iSysPllCtrl, iSysPllStat, pd::kSysPll},
            Pll{"USB PLL", iUsbPllCtrl, iUsbPllStat, pd::kUsbPll}}} {
  on_reset();
}

// Pending events hold a pointer to this object, so none may outlive it.
Syscon::~Syscon() { cancel_events(); }

// A handle of 0 means no event is pending. Each callback clears its own handle when it fires, so a
// finished event is not cancelled here.
void Syscon::cancel_events() {
  for (Pll& p : pll_) {
    if (p.lock_event) scheduler_.cancel(p.lock_event);
    p.lock_event = 0;
  }
  if (osc_event_) scheduler_.cancel(osc_event_);
  osc_event_ = 0;
}

void Syscon::on_reset() {
  // Events go first: a lock or crystal start scheduled before the reset would otherwise complete
  // after it and set state that was just cleared.
  cancel_events();
  for (Pll& p : pll_) {
    p.latched_sel = 0;
    p.locked = false;
    p.locking_config = 0;
  }
  latched_main_sel_ = latched_usb_sel_ = latched_clkout_sel_ = 0;
  asleep_ = false;
  osc_running_ = false;
  // These values come from the constructor and from capture_por_pins(), not from the register
  // table, so each reset has to put them back.
  values_[iDeviceId] = device_id_;
  values_[iPioPorCap0] = por_cap_[0];
  values_[iPioPorCap1] = por_cap_[1];
  update_sysosc();
  // Clocks are settled before the listeners below run, so a listener that asks for a frequency
  // gets the one after the reset.
  recompute();
  // Gates, resets and routing are back at their reset values: tell whoever follows them.
  for (auto& fn : ahb_listeners_) fn(values_[iSysAhbClkCtrl]);
  for (auto& fn : preset_listeners_) fn(values_[iPresetCtrl]);
  for (int ch = 0; ch < lpc11u14::kPinInterruptChannels; ++ch)
    for (auto& fn : pintsel_listeners_) fn(ch, pintsel(ch));
  power_changed();
}

void Syscon::system_reset() {
  // Read before reset(), which would otherwise lose the causes recorded so far.
  std::uint32_t rststat = values_[iSysRstStat];
  reset();
  values_[iSysRstStat] = (rststat & kRstAll) | kRstSysRst;  // the earlier causes stay until cleared
}

// The levels are stored twice: in por_cap_ so that later resets can restore them, and in the
// registers so that they read back at once. The masks drop bits for pins the port does not have.
void Syscon::capture_por_pins(std::uint32_t port0, std::uint32_t port1) {
  por_cap_[0] = port0 & kPortMask[0];
  por_cap_[1] = port1 & kPortMask[1];
  values_[iPioPorCap0] = por_cap_[0];
  values_[iPioPorCap1] = por_cap_[1];
}

// ---- clock sources -----------------------------------------------------------

std::uint32_t Syscon::powered_down() const {
  // A set bit means the block is off. Sleep leaves PDRUNCFG untouched and only changes where the
  // bits come from, so the crystal and PLLs must be updated after asleep_ flips.
  if (!asleep_) return values_[iPdRunCfg];
  // Deep-sleep / power-down: every analogue block off except the two PDSLEEPCFG chooses.
  return (kPdBits & ~kPdSleepChoice) | (values_[iPdSleepCfg] & kPdSleepChoice);
}

// The oscillator and its output gate have separate power bits; with either one off there is no IRC
// clock.
std::uint64_t Syscon::irc_hz() const { return powered(pd::kIrc) && powered(pd::kIrcOut) ? kIrcHz : 0; }

std::uint64_t Syscon::sysosc_hz() const { return sysosc_running() ? crystal_hz_ : 0; }

// May be called repeatedly: it acts only when power or bypass calls for a change. Power-down
// discards a start in progress, so the next power-up waits the full start time again. Stopping the
// crystal does not touch the PLLs; the caller updates them afterwards.
void Syscon::update_sysosc() {
  if (!powered(pd::kSysOsc)) {
    if (osc_event_) scheduler_.cancel(osc_event_);
    osc_event_ = 0;
    osc_running_ = false;
    return;
  }
  if (osc_running_) return;
  if (values_[iSysOscCtrl] & kSysOscBypass) {  // an external clock needs no start-up
    if (osc_event_) scheduler_.cancel(osc_event_);
    osc_event_ = 0;
    sysosc_started();
    return;
  }
  // A start already under way keeps its deadline, so unrelated register writes do not delay it.
  if (osc_event_) return;
  osc_event_ = scheduler_.after(kSysOscStartTime, [this] {
    osc_event_ = 0;
    sysosc_started();
  });
}

// osc_running_ must be set first, because the PLL input reads 0 until then. Only now can a PLL fed
// by the crystal begin its lock time.
void Syscon::sysosc_started() {
  osc_running_ = true;
  for (Pll& p : pll_) update_pll(p, true);
  check_unlocked_pll_clocks("crystal started");
  recompute();
}

// A PLL output of 0 is left out: that is a stopped clock, which check_main_source() reports under
// another kind.
void Syscon::check_unlocked_pll_clocks(const char* why) {
  if (asleep_ || main_source() != MainSource::PllOutput || sys_pll_out_hz() == 0 || sys_pll_locked()) return;
  breach("pll-unlocked", std::string(why) +
                                ": the main clock follows the system PLL output before SYSPLLSTAT.LOCK (select the "
                                "IRC before deep-sleep or power-down, the PLL again after LOCK)");
}

// The divider is 2 * (1 + DIVSEL): FREQSEL = 1 with DIVSEL = 0 gives 600 kHz / 2 = 300 kHz, and
// with DIVSEL = 31 gives 600 kHz / 64 = 9375 Hz.
std::uint64_t Syscon::wdtosc_hz() const {
  if (!powered(pd::kWdtOsc)) return 0;
  std::uint32_t v = values_[iWdtOscCtrl];
  std::uint64_t khz = kWdtFreqKhz[field_of(v, kWdtOscFreqSel)];
  return khz * 1000 / (2 * (1 + field_of(v, kWdtOscDivSel)));
}

std::uint64_t Syscon::pll_input_hz(const Pll& p) const {
  switch (p.latched_sel) {
    case 0: return irc_hz();
    case 1: return sysosc_hz();
    default: return 0;  // reserved selections
  }
}

// Lock is not required for a non-zero result. A PLL selected too early still drives the main
// clock, and the lock checks report it separately.
std::uint64_t Syscon::sys_pll_out_hz() const {
  const Pll& p = pll_[kSysPll];
  return powered(p.pd_bit) ? pll_multiply(pll_input_hz(p), values_[p.ctrl]) : 0;
}

std::uint64_t Syscon::usb_pll_out_hz() const {
  const Pll& p = pll_[kUsbPll];
  return powered(p.pd_bit) ? pll_multiply(pll_input_hz(p), values_[p.ctrl]) : 0;
}

// The CCO runs at output * 2 * 2^PSEL and must stay within its range. For a 48 MHz output, PSEL =
// 1 gives 192 MHz and can lock, while PSEL = 0 gives 96 MHz and PSEL = 2 gives 384 MHz, both
// outside.
bool Syscon::pll_can_lock(const Pll& p) const {
  if (!powered(p.pd_bit)) return false;
  std::uint64_t out = pll_multiply(pll_input_hz(p), values_[p.ctrl]);
  if (out == 0) return false;
  std::uint64_t cco = out * 2 * (std::uint64_t{1} << field_of(values_[p.ctrl], kPllPsel));
  return cco >= kCcoMinHz && cco <= kCcoMaxHz;
}

void Syscon::drop_lock(Pll& p) {
  if (p.lock_event) scheduler_.cancel(p.lock_event);
  p.lock_event = 0;
  p.locked = false;
  values_[p.stat] = 0;
}

// Brings the PLL's lock state in line with its power, input and control word.
// `quiet` suppresses the notes (used while going to sleep and waking up, where
// losing lock is the normal course of things).
void Syscon::update_pll(Pll& p, bool quiet) {
  std::uint32_t config = pll_config(p);
  bool in_use = &p == &pll_[kSysPll] && main_source() == MainSource::PllOutput;
  if (!pll_can_lock(p)) {
    // A PLL that was powered down is excluded here; the PDRUNCFG write reports that case as a
    // stopped clock.
    if (!quiet && p.locked && in_use && powered(p.pd_bit))
      breach("pll-unlocked", std::string(p.name) + " lost lock while it clocks the main clock");
    drop_lock(p);
    p.locking_config = config;
    return;
  }
  // Without this test, every PDRUNCFG write would restart the lock time. A changed configuration
  // falls through and waits the full time again, even if a lock was in progress.
  if ((p.locked || p.lock_event) && config == p.locking_config) return;  // locked or locking, nothing changed
  if (!quiet && p.locked && in_use)
    breach("pll-unlocked", std::string(p.name) + " input or control changed while it clocks the main clock: lock lost");
  drop_lock(p);
  p.locking_config = config;
  Pll* pp = &p;
  // No recompute() is needed when lock arrives, since the output frequency does not depend on it.
  p.lock_event = scheduler_.after(kPllLockTime, [this, pp] {
    pp->lock_event = 0;
    pp->locked = true;
    values_[pp->stat] = kPllLock;
  });
}

// Tells a source that reads 0 Hz only because the crystal is still starting from one that will
// stay stopped. Both PLL-related sources count only when the crystal is the latched input.
bool Syscon::source_starting(MainSource s) const {
  const Pll& p = pll_[kSysPll];
  bool osc_starting = powered(pd::kSysOsc) && !osc_running_;
  switch (s) {
    case MainSource::PllInput: return p.latched_sel == 1 && osc_starting;
    case MainSource::PllOutput: return powered(p.pd_bit) && p.latched_sel == 1 && osc_starting;
    default: return false;
  }
}

std::uint64_t Syscon::source_hz(MainSource s) const {
  switch (s) {
    case MainSource::Irc: return irc_hz();
    case MainSource::PllInput: return pll_input_hz(pll_[kSysPll]);
    case MainSource::WdtOsc: return wdtosc_hz();
    case MainSource::PllOutput: return sys_pll_out_hz();
  }
  return 0;
}

const char* Syscon::source_name(MainSource s) const {
  switch (s) {
    case MainSource::Irc: return "IRC";
    case MainSource::PllInput: return "system PLL input";
    case MainSource::WdtOsc: return "watchdog oscillator";
    case MainSource::PllOutput: return "system PLL output";
  }
  return "?";
}

// Reports at most one breach: a stopped source takes precedence over a missing lock.
void Syscon::check_main_source(const char* why) {
  if (asleep_) return;
  MainSource s = main_source();
  if (source_hz(s) == 0) {
    breach("clock-stopped", std::string(why) + ": main clock source " + source_name(s) + " is not running; the main clock stops");
  } else if (s == MainSource::PllOutput && !sys_pll_locked()) {
    breach("pll-unlocked", std::string(why) + ": main clock taken from the system PLL before SYSPLLSTAT.LOCK");
  }
}

// A divider of 0 stops the clock. The result is based on main_hz_ as last stored by recompute(),
// not on the live source.
std::uint64_t Syscon::divided_ssp_clock_hz(int port) const {
  std::uint32_t div = values_[port == 0 ? iSsp0ClkDiv : iSsp1ClkDiv];
  return div ? main_hz_ / div : 0;
}

std::uint64_t Syscon::uart_clock_hz() const {
  std::uint32_t div = values_[iUartClkDiv];
  return div ? main_hz_ / div : 0;
}

std::uint64_t Syscon::usb_clock_hz() const {
  std::uint32_t div = values_[iUsbClkDiv];
  if (!div) return 0;
  switch (latched_usb_sel_) {
    case 0: return usb_pll_out_hz() / div;
    case 1: return main_hz_ / div;
    default: return 0;
  }
}

std::uint64_t Syscon::clkout_hz() const {
  std::uint32_t div = values_[iClkOutDiv];
  if (!div) return 0;
  switch (latched_clkout_sel_) {
    case 0: return irc_hz() / div;
    case 1: return sysosc_hz() / div;
    case 2: return wdtosc_hz() / div;
    default: return main_hz_ / div;
  }
}

void Syscon::recompute() {
  std::uint64_t main = source_hz(main_source());
  std::uint32_t div = values_[iSysAhbClkDiv];
  std::uint64_t sys = div ? main / div : 0;
  bool main_changed = main != main_hz_;
  // Stored before the peripheral clocks are worked out, because those functions divide main_hz_.
  main_hz_ = main;
  std::uint64_t key[3] = {divided_ssp_clock_hz(0), divided_ssp_clock_hz(1), uart_clock_hz()};
  // A main clock change counts even when the three divided clocks stay the same, for example with
  // all their dividers at 0.
  bool pclk_changed = main_changed || key[0] != pclk_key_[0] || key[1] != pclk_key_[1] || key[2] != pclk_key_[2];
  for (int i = 0; i < 3; ++i) pclk_key_[i] = key[i];
  // Going from 48 MHz divided by 2 to 24 MHz divided by 1 leaves the system clock alone, so only
  // the peripheral-clock listeners hear of it. The limit breach is likewise reported per change,
  // not per write.
  if (sys != system_hz_) {
    system_hz_ = sys;
    if (sys > kMaxSystemClockHz) breach("clock-limit", "system clock " + hz_text(sys) + " above the chip's 50 MHz limit");
    for (auto& fn : clock_listeners_) fn(sys);
  }
  if (pclk_changed)
    for (auto& fn : pclk_listeners_) fn();
}

// ---- register side effects -----------------------------------------------------

void Syscon::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                      MmioAccess& access) {
  (void)access;
  (void)written;
  // Writing 1 over 1 latches nothing; software has to write 0 and then 1 for a new selection to
  // take effect.
  bool rising = !(before & kClkUenEna) && (after & kClkUenEna);  // UEN registers: latch on 0 -> 1
  switch (index) {
    case iSysPllClkUen:
      if (rising) {
        if (values_[iSysPllClkSel] > 1) note("SYSPLLCLKSEL selects a reserved input");
        pll_[kSysPll].latched_sel = static_cast<std::uint8_t>(values_[iSysPllClkSel]);
        update_pll(pll_[kSysPll], false);
        // Only the PLL input as main clock is checked here; update_pll() has already covered the
        // PLL output.
        if (main_source() == MainSource::PllInput) check_main_source("SYSPLLCLKUEN");
      }
      break;
    case iUsbPllClkUen:
      if (rising) {
        if (values_[iUsbPllClkSel] > 1) note("USBPLLCLKSEL selects a reserved input");
        pll_[kUsbPll].latched_sel = static_cast<std::uint8_t>(values_[iUsbPllClkSel]);
        update_pll(pll_[kUsbPll], false);
      }
      break;
    case iMainClkUen:
      if (rising) {
        latched_main_sel_ = static_cast<std::uint8_t>(values_[iMainClkSel]);
        check_main_source("MAINCLKUEN");
      }
      break;
    case iUsbClkUen:
      if (rising) {
        if (values_[iUsbClkSel] > 1) note("USBCLKSEL selects a reserved source");
        latched_usb_sel_ = static_cast<std::uint8_t>(values_[iUsbClkSel]);
      }
      break;
    case iClkOutUen:
      if (rising) latched_clkout_sel_ = static_cast<std::uint8_t>(values_[iClkOutSel]);
      break;
    case iSysPllCtrl:
    case iUsbPllCtrl: {
      // Using the crystal's nominal frequency while it is still starting lets a bad control word
      // be noted at the write, when the live input would still read 0.
      Pll& p = pll_[index == iSysPllCtrl ? kSysPll : kUsbPll];
      // The input as it runs, or will once the crystal has started.
      std::uint64_t in = p.latched_sel == 1 && powered(pd::kSysOsc) ? crystal_hz_ : pll_input_hz(p);
      std::uint64_t out = pll_multiply(in, after);
      std::uint64_t cco = out * 2 * (std::uint64_t{1} << field_of(after, kPllPsel));
      if (out != 0 && (cco < kCcoMinHz || cco > kCcoMaxHz))
        note(std::string(p.name) + ": control word gives a CCO of " + hz_text(cco) +
             ", outside 156..320 MHz; the PLL will not lock");
      update_pll(p, false);
      break;
    }
    case iSysOscCtrl:
      update_sysosc();
      break;
    case iSysAhbClkDiv:
      if (after == 0 && before != 0) note("SYSAHBCLKDIV = 0 stops the system clock");
      break;
    case iSysAhbClkCtrl:
      // Compared after the bit is forced on, so a write that clears nothing but SYS notifies
      // nobody.
      values_[index] |= 1u << ahb::kSys;  // SYS always on
      if (values_[index] != before)
        for (auto& fn : ahb_listeners_) fn(values_[index]);
      break;
    case iPresetCtrl:
      if (after != before)
        for (auto& fn : preset_listeners_) fn(after);
      break;
    case iPintSel0: case iPintSel1: case iPintSel2: case iPintSel3:
    case iPintSel4: case iPintSel5: case iPintSel6: case iPintSel7:
      if (after != before) {
        // Relies on the eight PINTSEL indices being consecutive.
        int ch = static_cast<int>(index - iPintSel0);
        for (auto& fn : pintsel_listeners_) fn(ch, static_cast<std::uint8_t>(after));
      }
      break;
    case iPdRunCfg:
    case iPdAwakeCfg:
      if ((after & kPdRunReserved) != (kPdRunReset & kPdRunReserved))
        note(std::string(index == iPdRunCfg ? "PDRUNCFG" : "PDAWAKECFG") + ": reserved bits changed from their fixed values");
      // PDAWAKECFG is only stored until wake-up, and PDRUNCFG is not in force during sleep, so
      // neither changes the power state in those cases.
      if (index == iPdRunCfg && !asleep_) {
        update_sysosc();
        for (Pll& p : pll_) update_pll(p, false);
        // main_hz_ still holds the clock from before this write, as recompute() runs after the
        // switch. The breach is thus raised only when a running main clock stops.
        if (source_hz(main_source()) == 0 && main_hz_ != 0) check_main_source("PDRUNCFG");
      }
      break;
    case iPdSleepCfg:
      if ((after & ~kPdSleepChoice) != (kPdSleepReset & ~kPdSleepChoice))
        note("PDSLEEPCFG: reserved bits changed from their fixed values");
      break;
    default: break;
  }
  recompute();
  // Sent after every register write, whether or not power changed, so listeners must tolerate
  // calls with nothing new.
  power_changed();
}

// The main clock selection is kept. Lock is lost quietly if the PLL goes off, and a main clock fed
// by a block that sleep turns off drops to 0.
void Syscon::enter_deep_sleep() {
  if (asleep_) return;
  asleep_ = true;
  update_sysosc();
  for (Pll& p : pll_) update_pll(p, true);
  recompute();
  power_changed();
}

void Syscon::exit_deep_sleep() {
  if (!asleep_) return;
  asleep_ = false;
  // The wake-up configuration becomes the running one before the crystal and PLLs are updated, so
  // they restart according to PDAWAKECFG.
  values_[iPdRunCfg] = values_[iPdAwakeCfg];
  update_sysosc();
  for (Pll& p : pll_) update_pll(p, true);
  // A source that is only starting is reported once it runs (sysosc_started()).
  MainSource s = main_source();
  if (source_hz(s) == 0 && !source_starting(s)) check_main_source("wake-up with PDAWAKECFG");
  // With the IRC feeding the PLL, the output is non-zero at once but unlocked, so it is reported
  // here. With the crystal still starting the output is 0, and sysosc_started() makes the same
  // check later.
  check_unlocked_pll_clocks("wake-up");
  recompute();
  power_changed();
}

void Syscon::power_changed() {
  for (auto& fn : power_listeners_) fn();
}

}  // namespace vb
