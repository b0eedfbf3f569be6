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
  Halt,        // PC reached the halt address (end of a call() from the test API)
  Lockup,      // a fault while in HardFault or NMI: the core is locked up
  Stuck,       // an exception handler is spinning on a branch to itself
  Requested,   // request_stop() was called
  StackOverflow,  // SP went below the stack limit (see set_stack_limit)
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

  // Stack watch. Every write of SP is compared with the lowest SP seen so far;
  // lowest_sp() is that watermark (from the SP at reset on, kept across resets).
  // With a limit set, an SP below it stops run() with StackOverflow after the
  // instruction (or exception entry) that moved it; 0 switches the check off.
  void set_stack_limit(std::uint32_t lowest_allowed);
  std::uint32_t lowest_sp() const;
  const StackOverflow& stack_overflow() const;

  // Polling-loop fast-forward (on by default). When on, a loop that comes back to
  // the same backward branch with the same registers and flags, with no store
  // and no side-effecting read in between, skips straight to the cycle limit.
  void set_fast_forward(bool on);
  std::uint64_t fast_forwarded_cycles() const;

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
