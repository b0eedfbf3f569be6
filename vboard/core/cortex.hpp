// The Cortex-M0 processor: the ARMv6-M Thumb instruction set with Cortex-M0 cycle
// counts, and its system control space (NVIC, SCB, SysTick) with the exception
// model (priorities with two implemented bits, stacking, EXC_RETURN, tail-chaining,
// HardFault, lockup, WFI).
//
// CONTRACT (the board and the peripheral models rely on exactly this; the
// implementation may add members but must keep these):
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bus.hpp"
#include "scheduler.hpp"

namespace vb {

enum class StopReason : std::uint8_t {
  CycleLimit,  // cycles() reached the limit passed to run() (or lowered since)
  Sleep,       // WFI (or WFE) entered sleep; the board decides when to wake
  Halt,        // PC reached the halt address (end of a call() from the test API), or a
               // debug event: see Cortex::debug_event()
  Lockup,      // a fault while in HardFault or NMI: the core is locked up
  Stuck,       // an exception handler is spinning on a branch to itself
  Requested,   // request_stop() was called
  StackOverflow,  // SP went below the stack limit (see set_stack_limit)
};

// Data watchpoints match these accesses.
enum class WatchKind : std::uint8_t { Write, Read, Access };

// Why run() last stopped for a debugger (halting debug, as a probe sees the core).
struct DebugEvent {
  enum class Kind : std::uint8_t {
    None,
    Step,        // single step: one instruction executed, or one exception entered
    Breakpoint,  // the next instruction is at a breakpoint; it has not executed
    Watchpoint,  // a load or store is about to access a watched range (or an exception's stacking did)
    Bkpt,        // a BKPT instruction with halting debug on; pc is at the BKPT
  };
  Kind kind = Kind::None;
  std::uint32_t address = 0;  // breakpoint or BKPT: the instruction; watchpoint: the data address
  WatchKind watch = WatchKind::Write;  // watchpoint: the kind of the watchpoint that matched
  // Watchpoint: the access has happened. A load or store that matches is undone
  // instead (pc on it, registers and cycles as before it; it runs again on
  // resume), as a debugger for ARM expects; an exception entry or return
  // completes and the core halts at the instruction it leads to.
  bool completed = false;
  std::uint8_t bkpt_imm = 0;
};

// Why the last HardFault was raised (kept for reports).
struct FaultInfo {
  bool valid = false;
  std::string cause;        // "unaligned word read at 0x10000001", "undefined instruction 0xde00", ...
  std::uint32_t pc = 0;     // address of the faulting instruction
  std::array<std::uint32_t, 16> regs{};
  std::uint32_t xpsr = 0;
};

// Where SP first went below the stack limit.
struct StackOverflow {
  bool valid = false;
  std::uint32_t sp = 0;  // the SP value (for an exception entry, the frame's address)
  std::uint32_t pc = 0;  // the instruction that moved SP, or the one interrupted by the entry
  int exception = 0;     // the exception whose entry stacked below the limit, 0 for an instruction
};

class Cortex {
 public:
  Cortex(Bus& bus, Scheduler& scheduler);
  ~Cortex();
  Cortex(const Cortex&) = delete;
  Cortex& operator=(const Cortex&) = delete;

  // Processor reset: SP from address 0, PC from address 4, thread mode, MSP,
  // PRIMASK 0, NVIC/SCB/SysTick to reset values.
  void reset();

  // Execute until one of StopReason happens. `cycle_limit` is absolute, in
  // cycles(). Instructions are whole: the core may overshoot by one instruction.
  StopReason run(std::uint64_t cycle_limit);
  void lower_cycle_limit(std::uint64_t limit);  // callable from MMIO side effects
  void request_stop();

  std::uint64_t cycles() const;
  std::uint64_t instructions() const;
  // Advance the cycle counter without executing (used by nothing but tests).
  void add_cycles(std::uint64_t n);

  // Interrupt lines from the peripherals, IRQ 0..31. Level-sensitive as the NVIC
  // treats them: while a line is high its interrupt is pending unless active.
  void set_irq(int irq, bool level);

  // Sleep and wake-up. After run() returns Sleep, the core stays asleep until
  // wake() is called; wake_pending(mask) says whether an external interrupt in
  // `irq_mask` (bit n = IRQ n), or when `systick_may_wake` SysTick, is pending and
  // enabled and would be taken with PRIMASK ignored: the ARMv6-M WFI wake rule.
  bool sleeping() const;
  bool wake_pending(std::uint32_t irq_mask, bool systick_may_wake) const;
  void wake();
  bool sleep_deep() const;  // SCB->SCR SLEEPDEEP at the time of the WFI

  // SysTick counts the core clock; the board tells it the frequency and whether
  // the clock runs (it stops in deep-sleep and power-down).
  void set_systick_clock(std::uint64_t hz);
  void set_systick_running(bool running);

  // Registers, for the test API and reports. r[13] is the active SP, r[15] the
  // address of the next instruction.
  std::uint32_t reg(int n) const;
  void set_reg(int n, std::uint32_t value);
  std::uint32_t xpsr() const;
  void set_xpsr(std::uint32_t value);
  std::uint32_t msp() const;
  std::uint32_t psp() const;
  bool primask() const;
  std::uint32_t control() const;
  std::uint32_t ipsr() const;  // current exception number, 0 in thread mode
  // Called with the new IPSR whenever it changes (entry, tail-chain, return,
  // reset), from inside run(): cycles() is then the cycle the new context starts
  // at. Empty (the default) costs a test per exception entry and return.
  void set_exception_hook(std::function<void(std::uint32_t exception)> hook);

  // run() stops with Halt when the next instruction to execute is at `address`
  // (bit 0 ignored). 0 disables.
  void set_halt_address(std::uint32_t address);

  const FaultInfo& last_fault() const;

  // ---- halting debug --------------------------------------------------------
  // Breakpoints: run() stops with Halt and a Breakpoint event when the next
  // instruction to execute is at one of them (bit 0 ignored), before executing it.
  // Any number; adding one twice is the same as once.
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  // Data watchpoints on [address, address + length): an access of the kind by a
  // load, store, PUSH/POP/LDM/STM or exception stacking, to memory or MMIO, stops
  // run() with Halt and a Watchpoint event (see DebugEvent::completed). A load or
  // store stops before its watched access, so a watched peripheral read acts
  // once, when the instruction runs again. While no watchpoint covers RAM or
  // flash, their fast paths stay as they are.
  void add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  // While on, run() executes one instruction or enters one exception, then
  // returns, with a Step event unless another debug event happened.
  void set_single_step(bool on);
  // A debugger is attached (DHCSR.C_DEBUGEN): BKPT halts with a Bkpt event
  // instead of escalating to HardFault.
  void set_debug_halts(bool on);
  const DebugEvent& debug_event() const;
  void clear_debug_event();
  // Register writes a debugger makes.
  void set_msp(std::uint32_t value);
  void set_psp(std::uint32_t value);
  void set_primask(bool on);
  void set_control(std::uint32_t value);  // SPSEL (bit 1); ignored in handler mode

  // Stack watch. Every write of SP is compared with the lowest SP seen so far;
  // lowest_sp() is that watermark (from the SP at reset on, kept across resets).
  // With a limit set, an SP below it stops run() with StackOverflow after the
  // instruction (or exception entry) that moved it; 0 switches the check off.
  void set_stack_limit(std::uint32_t lowest_allowed);
  std::uint32_t lowest_sp() const;
  const StackOverflow& stack_overflow() const;

  // Polling-loop fast-forward (on by default). When on, a loop that comes back to
  // the same backward branch with the same registers and flags, with no store
  // and no side-effecting read in between, is skipped in whole periods up to the
  // cycle limit; so is a counted loop (one register moved by a constant and
  // compared only with constants) for as long as its compares keep their flags.
  // A skip advances instructions() and cycles() as executing would, so both count
  // the skipped iterations; executed_instructions() leaves them out.
  void set_fast_forward(bool on);
  std::uint64_t fast_forwarded_cycles() const;
  std::uint64_t executed_instructions() const;

  // The system control space block the bus maps at 0xE000E000.
  Mmio& scs();

  // AIRCR.SYSRESETREQ was written with the key: the chip should reset. The write
  // also stops run() with Requested so that the board can act on it.
  bool reset_requested() const;
  void clear_reset_request();
  // The core is locked up (a fault in HardFault or NMI); only reset() leaves it.
  bool locked_up() const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace vb
