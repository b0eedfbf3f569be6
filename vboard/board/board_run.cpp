// The run loop: the core executes in slices that end at the next scheduled event;
// asleep, time jumps from event to event until the wake-up rule holds.
#include <chrono>

#include "board.hpp"
#include "power_model.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/pmu.hpp"
#include "vboard/mcu/ssp.hpp"
#include "vboard/mcu/syscon.hpp"

namespace vb {

namespace {
// The call() return address: in the boot ROM's range, where no image code lives.
constexpr std::uint32_t kCallReturn = lpc11u14::kBootRomBase;
}  // namespace

const char* power_mode_name(PowerMode m) {
  switch (m) {
    case PowerMode::Active: return "active";
    case PowerMode::Sleep: return "sleep";
    case PowerMode::DeepSleep: return "deep_sleep";
    case PowerMode::PowerDown: return "power_down";
  }
  return "?";
}

Picos Board::time_at(std::uint64_t cycles) const {
  return epoch_time_ + rate_.picos(cycles - epoch_cycles_);
}

std::uint64_t Board::cycles_at(Picos t) const {
  if (t == kNever) return ~std::uint64_t{0};
  if (t <= epoch_time_) return epoch_cycles_;
  return epoch_cycles_ + rate_.cycles_up(t - epoch_time_);
}

Picos Board::now() const { return sched_.now(); }

// Only a core that executes has a time of its own; without a clock it stands
// still and the events set the time.
void Board::sync_time() {
  if (mode_ == PowerMode::Active && !clock_stopped_) sched_.set_now(time_at(cpu_.cycles()));
}

void Board::on_clock_change(std::uint64_t hz) {
  sync_time();
  epoch_time_ = sched_.now();
  epoch_cycles_ = cpu_.cycles();
  account_power();
  // A stopped clock (deep-sleep, a divider of 0) executes nothing; keep the
  // cycle-to-time mapping defined all the same.
  clock_stopped_ = hz == 0;
  rate_ = ClockRate(hz ? hz : 1);
  cpu_.set_systick_clock(rate_.hz());
  cpu_.lower_cycle_limit(cycles_at(sched_.next_time()));
  account_power();
  if (watcher_) watcher_->core_clock_changed(sched_.now(), hz);
}

void Board::set_mode(PowerMode m) {
  account_power();
  Picos t = sched_.now();
  time_in_mode_[static_cast<int>(mode_)] += t - mode_since_;
  mode_since_ = t;
  mode_ = m;
  account_power();
  if (watcher_) watcher_->power_mode_changed(t, m);
}

void Board::set_watcher(BoardWatcher* watcher) {
  watcher_ = watcher;
  if (!watcher) {
    cpu_.set_exception_hook({});
    return;
  }
  // The hook runs inside the core's run, where its cycle count is current.
  cpu_.set_exception_hook([this](std::uint32_t exception) {
    if (watcher_) watcher_->exception_changed(time_at(cpu_.cycles()), exception);
  });
}

void Board::enter_sleep() {
  sync_time();
  PowerMode m = PowerMode::Sleep;
  if (cpu_.sleep_deep()) {
    switch (pmu_->power_mode()) {
      case Pmu::kPmDeepSleep: m = PowerMode::DeepSleep; break;
      case Pmu::kPmPowerDown: m = PowerMode::PowerDown; break;
      default: m = PowerMode::Sleep; break;  // 0, deep power-down (not used here) and the reserved codes
    }
  }
  set_mode(m);
  pmu_->note_sleep_entered();
  if (m != PowerMode::Sleep) {
    cpu_.set_systick_running(false);
    syscon_->enter_deep_sleep();  // and power-down: the same clocks stop
  }
}

bool Board::wake_condition() const {
  if (mode_ == PowerMode::Sleep) return cpu_.wake_pending(0xFFFFFFFFu, true);
  return cpu_.wake_pending(lpc11u14::start_logic_irqs(syscon_->starterp0(), syscon_->starterp1()), false);
}

void Board::leave_sleep() {
  bool deep = mode_ != PowerMode::Sleep;
  set_mode(PowerMode::Active);
  epoch_time_ = sched_.now();
  epoch_cycles_ = cpu_.cycles();
  if (deep) {
    syscon_->exit_deep_sleep();
    cpu_.set_systick_running(true);
  }
  cpu_.wake();
}

void Board::record_stuck(StopReason why) {
  Fault f;
  f.time = sched_.now();
  f.exception = cpu_.ipsr();
  f.pc = cpu_.reg(15);
  f.pc_symbol = image_.describe(f.pc);
  for (int i = 0; i < 16; ++i) f.regs[static_cast<std::size_t>(i)] = cpu_.reg(i);
  f.xpsr = cpu_.xpsr();
  if (const Symbol* s = image_.symbol_at(f.pc)) f.handler = s->name;
  const FaultInfo& hf = cpu_.last_fault();
  if (why == StopReason::Lockup) {
    f.kind = "lockup";
  } else if (f.exception == 3) {
    f.kind = "HardFault";
  } else {
    f.kind = "stuck in handler";
  }
  if (hf.valid && (why == StopReason::Lockup || f.exception == 3)) {
    f.cause = hf.cause;
    f.pc = hf.pc;
    f.pc_symbol = image_.describe(hf.pc);
    f.regs = hf.regs;
    f.xpsr = hf.xpsr;
  }
  fault_ = f;
}

bool Board::advance(Picos until) {
  if (fault_) return false;
  if (cpu_.sleeping() || clock_stopped_) {
    // Asleep, or awake without a clock (a wake-up whose main clock source is still
    // starting, a divider of 0): step from event to event; nothing executes in
    // between.
    for (;;) {
      if (cpu_.sleeping() && wake_condition()) leave_sleep();
      if (!cpu_.sleeping() && !clock_stopped_) return true;
      Picos next = sched_.next_time();
      if (next > until) {
        sched_.run_until(until);  // moves now() to `until`
        return true;
      }
      sched_.run_until(next);
      account_power();
    }
  }
  Picos next = std::min(sched_.next_time(), until);
  StopReason why = cpu_.run(cycles_at(next));
  sync_time();
  if (sched_.run_until(sched_.now())) account_power();
  switch (why) {
    case StopReason::Requested:
      if (cpu_.reset_requested()) system_reset();
      return true;
    case StopReason::CycleLimit:
      return true;
    case StopReason::Halt: return true;
    case StopReason::Sleep: enter_sleep(); return true;
    case StopReason::Lockup:
    case StopReason::Stuck: record_stuck(why); return false;
    case StopReason::StackOverflow: record_stack_overflow(); return false;
  }
  return true;
}

bool Board::run_for(Picos d) {
  run_until([] { return false; }, d);
  return !fault_;
}

bool Board::run_until(const std::function<bool()>& done, Picos timeout) {
  auto wall0 = std::chrono::steady_clock::now();
  Picos end = sched_.now() + timeout;
  bool ok = false;
  while (!fault_) {
    if (done()) {
      ok = true;
      break;
    }
    if (sched_.now() >= end) break;
    if (!advance(end)) break;
  }
  wall_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return ok;
}

bool Board::run_to(const std::string& symbol, Picos timeout) {
  std::uint32_t target = image_.address_of(symbol);
  cpu_.set_halt_address(target);
  bool ok = run_until([&] { return !cpu_.sleeping() && cpu_.reg(15) == target; }, timeout);
  cpu_.set_halt_address(0);
  return ok;
}

std::uint32_t Board::call(const std::string& function, std::initializer_list<std::uint32_t> args,
                          Picos timeout) {
  if (args.size() > 8) throw Error("call(" + function + "): at most eight arguments");
  auto sym = image_.find(function);
  if (!sym || !sym->function) throw Error("the image has no function '" + function + "'");
  if (fault_) throw Error("call(" + function + "): the board has faulted:\n" + fault_->report());
  if (cpu_.sleeping()) leave_sleep();

  std::array<std::uint32_t, 16> saved{};
  for (int i = 0; i < 16; ++i) saved[static_cast<std::size_t>(i)] = cpu_.reg(i);
  std::uint32_t saved_xpsr = cpu_.xpsr();

  // Leave the caller's frame alone: start below it, 8-byte aligned as AAPCS wants;
  // arguments after the fourth go on the stack.
  std::uint32_t sp = (saved[13] - 64) & ~7u;
  int i = 0;
  for (std::uint32_t a : args) {
    if (i < 4) cpu_.set_reg(i, a);
    else write32(sp + 4 * static_cast<std::uint32_t>(i - 4), a);
    ++i;
  }
  cpu_.set_reg(13, sp);
  cpu_.set_reg(14, kCallReturn | 1u);
  cpu_.set_reg(15, sym->address);
  cpu_.set_halt_address(kCallReturn);
  bool returned = run_until([&] { return !cpu_.sleeping() && cpu_.reg(15) == kCallReturn; }, timeout);
  cpu_.set_halt_address(0);
  if (!returned) {
    if (fault_) throw Error("call(" + function + ") faulted:\n" + fault_->report());
    throw Error("call(" + function + ") did not return within " + format_time(timeout));
  }
  std::uint32_t r0 = cpu_.reg(0);
  for (int r = 0; r < 16; ++r) cpu_.set_reg(r, saved[static_cast<std::size_t>(r)]);
  cpu_.set_xpsr(saved_xpsr);
  return r0;
}

BoardStats Board::stats() const {
  BoardStats s;
  s.virtual_time = sched_.now();
  s.instructions = cpu_.instructions();
  s.cycles = cpu_.cycles();
  s.fast_forwarded_cycles = cpu_.fast_forwarded_cycles();
  s.core_clock_hz = clock_stopped_ ? 0 : rate_.hz();
  s.time_in_mode = time_in_mode_;
  s.time_in_mode[static_cast<int>(mode_)] += sched_.now() - mode_since_;
  s.wall_seconds = wall_seconds_;
  const std::uint32_t low = cpu_.lowest_sp();
  s.stack_peak_bytes = low < stack_top_ ? stack_top_ - low : 0;
  return s;
}

}  // namespace vb
