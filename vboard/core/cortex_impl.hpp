// Internal state of the Cortex-M0 core, shared by the instruction interpreter
// (cortex.cpp), the exception model (cortex_exc.cpp) and the system control
// space (cortex_scs.cpp). Nothing outside vboard/core/cortex_*.cpp includes it.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cortex.hpp"

namespace vb {

namespace m0 {

// Exception numbers.
inline constexpr int kReset = 1, kNmi = 2, kHardFault = 3, kSvc = 11, kPendSv = 14, kSysTick = 15;
inline constexpr int kIrq0 = 16, kIrqs = 32, kExceptions = kIrq0 + kIrqs;
// Execution priority of thread mode with nothing active: below every configurable level.
inline constexpr int kBasePriority = 256;

// Cycle costs of the exception model (the instruction costs sit with each instruction).
// Entry: the 16-cycle interrupt latency of the Cortex-M0 with zero-wait-state memory,
// counted from the end of the interrupted instruction to the first handler instruction
// (eight words stacked, vector fetched, pipeline refilled).
inline constexpr unsigned kEntryCycles = 16;
// Return: the instruction that loads EXC_RETURN (BX lr, POP {...,pc}) is charged its
// own count; unstacking eight words and refilling the pipeline costs as much as
// stacking did, 16 more.
inline constexpr unsigned kReturnCycles = 16;
// Tail-chaining: the frame stays on the stack, only the vector fetch and the refill
// remain; 6 cycles replace the 16 of the return plus the 16 of the entry.
inline constexpr unsigned kTailChainCycles = 6;

inline std::uint32_t ld16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint32_t ld32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
template <unsigned N>
inline std::uint32_t ld(const std::uint8_t* p) {
  if constexpr (N == 1) return *p;
  else if constexpr (N == 2) return ld16(p);
  else return ld32(p);
}
template <unsigned N>
inline void st(std::uint8_t* p, std::uint32_t v) {
  if constexpr (N == 1) *p = static_cast<std::uint8_t>(v);
  else if constexpr (N == 2) {
    std::uint16_t h = static_cast<std::uint16_t>(v);
    std::memcpy(p, &h, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

}  // namespace m0

// ---- pre-decoded instructions ------------------------------------------------------
// Each halfword of a region instructions are fetched from has an entry, decoded the
// first time the core reaches it. An entry starts a run: the straight line of
// instructions from it up to a branch or any other instruction the interpreter hands
// to its per-opcode handlers (an "ender"), at most kRunSpan bytes. Entering a run adds
// the fixed cycle costs and the instruction count of all its instructions but the
// ender at once, when the whole run fits before the cycle limit; otherwise its
// instructions are stepped one at a time. An instruction that cannot complete on
// its fast path (a load or store outside plain memory, a new stack low, ...) takes
// the state back to just before itself and runs through the per-opcode handler.
//
// Flag-setting instructions come in two kinds, with and without flags: a run
// computes only the flags that a later instruction of it reads, or that may be seen
// at its end or wherever it may be left early (loads, stores, stack moves); the
// rest are overwritten before anything sees them.
#define VB_FLAG_KINDS(X)                                                                                     \
  X(movs_i) X(movs_r) X(lsl_i) X(lsr_i) X(asr_i) X(add_r) X(sub_r) X(add_i) X(sub_i) X(cmp_i) X(cmp_r) X(cmn_r) \
  X(and_r) X(eor_r) X(orr_r) X(bic_r) X(mul_r) X(mvn_r) X(tst_r) X(adc_r) X(sbc_r) X(rsb_r) X(lsl_r) X(lsr_r)   \
  X(asr_r) X(ror_r)
#define VB_PLAIN_KINDS(X)                                                                                      \
  X(mov_c) X(mov_h) X(add_h) X(add_sp_i) X(sp_add) X(sp_sub) X(uxtb) X(uxth) X(sxtb) X(sxth) X(nop) X(ldr_i)    \
  X(ldrh_i) X(ldrb_i) X(str_i) X(strh_i) X(strb_i) X(ldr_r) X(ldrh_r) X(ldrb_r) X(ldrsb_r) X(ldrsh_r) X(str_r)  \
  X(strh_r) X(strb_r) X(ldr_l) X(push) X(pop) X(ldm) X(stm)

// Conditional branches by condition (EQ..LE). A forward one (or one to the next
// instruction) stays inside its run: not taken, the run goes on; taken, the counts
// of the rest of the run are taken back. A backward one ends its run (the
// polling-loop detector looks at it with exact counts).
#define VB_CONDS(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13)

enum Kind : std::uint8_t {
  kUndecoded,  // not decoded yet (or dropped since)
  kTrap,       // the halt address or a breakpoint: the core stops before it
  kHandler,    // an ender run by the per-opcode handler of its opcode
  kBl,         // enders run inline: BL, B, backward B<c>
  kB,
#define VB_KIND_BB(cond) k_bb##cond,
  VB_CONDS(VB_KIND_BB)
#undef VB_KIND_BB
#define VB_KIND_BF(cond) k_bf##cond,
  VB_CONDS(VB_KIND_BF)
#undef VB_KIND_BF
  // A B<c> over the B that follows it, the B forward: the pair as one entry (imm:
  // the B's target). Taken, the B<c> skips the B and the run goes on after both;
  // otherwise the B is taken. Stepped alone, it is its B<c>.
#define VB_KIND_BS(cond) k_bs##cond,
  VB_CONDS(VB_KIND_BS)
#undef VB_KIND_BS
  // CMP (register, immediate) and the forward B<c> after it in the same run, as
  // one entry with the CMP's fields; the branch's own entry follows it. Stepped
  // alone, it is its CMP.
#define VB_KIND_CB(cond) k_cr##cond, k_ci##cond,
  VB_CONDS(VB_KIND_CB)
#undef VB_KIND_CB
  // One step of the run-time library's shift-and-subtract division, five
  // instructions as one (fields: a, b, imm those of its LSRS; c the divisor):
  //   LSRS t, n, #k; CMP t, d; BCC (over the next two); LSLS t, d, #k; SUBS n, n, t
  // Stepped alone, it is its LSRS.
  kDivStep,
#define VB_KIND_F(name) k_##name, k_##name##_nf,
#define VB_KIND(name) k_##name,
  VB_FLAG_KINDS(VB_KIND_F) VB_PLAIN_KINDS(VB_KIND)
#undef VB_KIND_F
#undef VB_KIND
  kKinds
};

struct Insn {
  const void* label;    // where the interpreter continues for it: in the run, or ending it
  std::uint32_t imm;    // immediate, offset, address, branch target or register list
  std::uint32_t pc;     // its address
  std::uint32_t rc;     // fixed cycles of it and of the rest of its run, ender excluded
  std::uint16_t rn;     // instructions likewise
  std::uint16_t span;   // bytes from pc to the end of its run
  std::uint16_t op;     // the (first) halfword
  // Registers (c: a count for the lists; for branches, whether the target lies
  // in the region).
  std::uint8_t a = 0, b = 0, c = 0;
  std::uint8_t kind = kUndecoded;
  std::uint8_t base;    // its own fixed cycles (0 for enders: they count their own)
  std::uint8_t live;    // flags (NZCV as bits 3..0) live before it, for runs joining it
};
static_assert(sizeof(Insn) == 32);

// The entries of one region.
struct CodeTable {
  std::uint32_t base, size;
  const std::uint8_t* bytes;
  std::vector<Insn> insns;  // (size / 2) entries
  std::uint32_t lo = ~0u, hi = 0;  // what decoded runs cover: [lo, hi)
};

// Where the interpreter's labels are, for the decoder; filled by the run loop
// before it decodes anything.
struct Labels {
  const void* in_run[kKinds];   // the instruction falls through to the next entry
  const void* ending[kKinds];   // the run ends with it
  const void* handler[256];     // per-opcode handlers, by handler index, entered from an entry
  const void* undecoded;
  const void* trap;
};
extern Labels g_labels;
// The per-opcode handler's index of each opcode (cortex.cpp).
extern std::uint8_t g_index[65536];

// The system control space as the bus sees it; forwards to the core.
class ScsBlock final : public Mmio {
 public:
  explicit ScsBlock(Cortex::Impl& core) : core_(core) {}
  std::uint32_t read(std::uint32_t offset, unsigned size, MmioAccess& access) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) override;
  const char* name() const override { return "SCS"; }

 private:
  Cortex::Impl& core_;
};

struct Cortex::Impl {
  Impl(Bus& bus, Scheduler& scheduler);
  ~Impl();

  // ---- hot state: the interpreter touches these on every instruction ----------
  // While run() executes, the interpreter keeps pc, cycles and limit_eff in host
  // registers and stores them here before anything outside it runs (an MMIO access,
  // an exception, a fault), so MMIO side effects and the exception code see them
  // current.
  std::uint32_t r[16] = {};  // r[13] is the active SP; r[15] is unused
  // Address of the next halfword to fetch. While an instruction executes it is the
  // instruction's address + 2, so the architectural PC value is pc + 2 for a 16-bit one.
  std::uint32_t pc = 0;
  // Flags: N is bit 31 of nf, Z is (zf == 0), C and V are 0 or 1.
  std::uint32_t nf = 0, zf = 1, cf = 0, vf = 0;
  std::uint64_t cycles = 0;
  // The loop looks up from executing when cycles reaches limit_eff: the run's limit,
  // or 0 when something needs attention (a pending exception to consider, a stop).
  std::uint64_t limit_eff = 0;
  std::uint64_t limit = 0;
  // Plain memory, for the fast paths: the region at 0 (vector table, literal
  // pools) and the RAM the bus names as the core's (the stack's home), both from
  // the bus's memory map. Everything else goes through the bus.
  std::uint8_t* flash = nullptr;
  std::uint32_t flash_size = 0;
  std::uint8_t* ram = nullptr;
  std::uint32_t ram_base = 0, ram_size = 0;
  // Stack watch: the lowest SP seen (only an SP below it needs a look, so the hot
  // path pays one compare per SP write) and the floor below which SP is an overflow.
  std::uint32_t sp_low = ~0u;
  std::uint32_t sp_floor = 0;
  // The region instructions come from now (plain memory without a clock gate), and
  // its pre-decoded instructions, one entry per halfword: the interpreter looks an
  // instruction up there instead of fetching it. code_size 0: none (instructions are
  // then fetched through the bus one at a time).
  const std::uint8_t* code = nullptr;
  std::uint32_t code_base = 0, code_size = 0;
  Insn* insns = nullptr;  // the entry of code_base
  // Bytes of the core's RAM, as offsets from ram_base, that decoded runs of
  // instructions may cover (starting 3 bytes early, so that a word store reaching
  // into them from below is seen): a store there drops what was decoded from it.
  std::uint32_t ram_code_lo = 0, ram_code_len = 0;
  std::uint64_t stores = 0;      // stores done by the fast paths (the bus counts its own)
  std::uint64_t side_reads = 0;  // MMIO reads with side effects
  std::uint32_t halt = 1;        // odd: never matches a fetch address
  bool ff_on = true;
  // Bytes of the core's RAM and of the region at 0 the load/store fast paths may
  // touch: ram_size and flash_size, or 0 while a watchpoint covers part of that
  // memory, so that every access there takes the slow path, which checks the
  // watchpoints.
  std::uint32_t ram_fast = 0;
  std::uint32_t flash_fast = 0;

  // ---- polling-loop detector ----------------------------------------------------
  static constexpr unsigned kMissSlots = 256;
  struct {
    std::uint32_t pc = 1;    // the backward branch being watched (odd = none)
    std::uint32_t skip = 0;  // visits to let pass before the next snapshot
    bool armed = false;      // a snapshot of the previous visit is held
    std::uint64_t mark = 0;  // stores + side-effecting reads at the snapshot
    std::uint64_t cycles = 0;
    std::uint64_t instret = 0;  // instructions executed at the snapshot
    std::uint32_t jumps = 0;    // ff_jumps at the snapshot
    std::uint32_t regs[15] = {};
    std::uint32_t nf = 0, zf = 0, cf = 0, vf = 0;
    // Snapshots at each backward branch that came to nothing since the last skip
    // there (capped), by the branch's address; aliasing only moves when a loop is
    // next looked at. A loop that keeps changing state is looked at ever less
    // often, and an inner loop too short to be skipped not at all, while a wait
    // that was skipped is looked at again on its first visit.
    std::uint8_t misses[kMissSlots] = {};
  } ff;
  static constexpr unsigned ff_slot(std::uint32_t branch) { return (branch >> 1) % kMissSlots; }
  std::uint64_t ff_cycles_total = 0;
  std::uint64_t ff_instructions_total = 0;
  // Control transfers other than B and B<c> (BL, BLX, BX, POP and MOV/ADD to PC):
  // a counted loop's run of instructions is straight only while this stays put.
  std::uint32_t ff_jumps = 0;

  // ---- everything else ------------------------------------------------------------
  Bus* bus;
  Scheduler* sched;
  ScsBlock scs{*this};
  std::uint64_t instret = 0;

  bool tbit = true;          // EPSR.T
  std::uint32_t ipsr = 0;    // current exception number
  bool primask = false;
  bool spsel = false;        // CONTROL.SPSEL: thread mode uses the process stack
  std::uint32_t sp_main = 0, sp_proc = 0;  // the banked SP not in r[13]
  bool on_psp = false;       // r[13] currently holds SP_process

  // Exceptions: bit e of the masks is exception number e.
  std::uint64_t pending = 0;
  std::uint64_t active = 0;
  std::uint32_t irq_enable = 0;
  std::uint32_t irq_lines = 0;
  int prio[m0::kExceptions] = {};  // -3..-1 fixed; the implemented byte (0x00..0xC0) otherwise
  std::uint32_t ipr[8] = {};        // NVIC_IPR0..7 as written, top two bits of each byte kept
  std::uint32_t shpr2 = 0, shpr3 = 0;
  std::uint32_t scr = 0;
  bool check_exceptions = true;  // something changed that may let an exception in

  // Stops.
  enum : std::uint8_t { kStopRequested = 1, kStopSleep = 2, kStopStuck = 4, kStopStack = 8, kStopDebug = 16 };
  std::uint8_t stop_flags = 0;
  bool locked = false;
  bool sleeping = false;
  bool slept_deep = false;
  bool sleep_wfe = false;
  bool event_reg = false;
  bool reset_request = false;

  FaultInfo fault;
  StackOverflow overflow;
  std::function<void(std::uint32_t)> exception_hook;  // see Cortex::set_exception_hook
  void exception_changed_hook() {
    if (exception_hook) [[unlikely]] exception_hook(ipsr);
  }

  // SysTick.
  struct {
    std::uint32_t ctrl = 0;  // ENABLE, TICKINT, CLKSOURCE
    bool countflag = false;
    std::uint32_t load = 0;
    std::uint64_t core_hz = 12'000'000;
    bool clock_running = true;
    bool counting = false;   // ENABLE, the clock runs and has a frequency
    Picos origin = 0;        // ticks are counted from here at the current rate
    std::uint64_t base_tick = 0;   // the tick (from origin) at which the counter held base_val
    std::uint32_t base_val = 0;
    std::uint64_t wraps_seen = 0;  // wraps since base_tick already reported
    Scheduler::EventId event = 0;
  } systick;

  // Halting debug. Kept after the SysTick state: just before it, these fields made
  // a sleep and wake-up a third slower (cortex_bench virtual_second/WfiSleep).
  struct Watch {
    std::uint32_t lo, hi;  // [lo, hi)
    WatchKind kind;
  };
  std::vector<std::uint32_t> breakpoints;  // sorted, even addresses
  std::vector<Watch> watches;
  bool single_step = false;
  bool debug_halts = false;
  bool watch_abort = false;  // the access failed for a watchpoint, not a bus error
  DebugEvent debug;

  // The counted loop looked at last (cortex_loops.cpp), kept with a copy of its
  // instructions: the same loop comes back at every byte a driver waits for, and
  // the copy tells whether it is still the same code.
  static constexpr unsigned kLoopMax = 64;  // instructions; longer loops are executed
  struct CounterUse {
    bool sub;              // the flags of counter - imm (SUBS, CMP), else of counter + imm (ADDS)
    std::uint32_t imm;
    std::uint32_t offset;  // what the loop has added to the counter before this instruction
  };
  struct {
    std::uint32_t top = 1, branch = 0;
    int counter = -1;
    unsigned length = 0;
    std::uint16_t code[kLoopMax];
    bool countable = false;
    std::uint32_t step = 0;  // what one iteration adds to the counter
    unsigned n_uses = 0;
    CounterUse uses[kLoopMax];
  } counted;

  // Pre-decoded regions (cortex_decode.cpp), made the first time code runs there.
  std::vector<std::unique_ptr<CodeTable>> tables;
  CodeTable* table = nullptr;  // the one code_base..code_size belong to, if any

  // ---- attention --------------------------------------------------------------------
  void attention() { limit_eff = 0; }
  void exceptions_changed() {
    check_exceptions = true;
    limit_eff = 0;
  }

  // ---- interpreter (cortex.cpp) -------------------------------------------------------
  StopReason run(std::uint64_t cycle_limit);
  StopReason loop_threaded();
  bool service(StopReason& why);
  // The halfword at addr, or kFetchFault after the fault was taken, or kFetchHalt
  // when an instruction fetch reaches the halt address.
  static constexpr std::int32_t kFetchFault = -1, kFetchHalt = -2;
  std::int32_t fetch_slow(std::uint32_t addr, bool instruction);
  // `stacking`: an exception entry or return, which completes past a watchpoint.
  bool read_slow(std::uint32_t addr, unsigned size, std::uint32_t& value, bool stacking = false);
  bool write_slow(std::uint32_t addr, unsigned size, std::uint32_t value, bool stacking = false);
  std::uint64_t disturbance() const { return stores + side_reads + bus->store_count(); }
  // Polling-loop detector (cortex_loops.cpp); `executed` is the instruction count
  // including those the run loop has not yet added to instret.
  static constexpr std::uint8_t kMissesMax = 4;
  // Visits to let pass before the next snapshot: none after a skip, 7, 15, 31, 63.
  static constexpr std::uint32_t ff_backoff(std::uint8_t misses) { return misses ? (8u << (misses - 1)) - 1 : 0; }
  void ff_arm(std::uint64_t executed);
  void ff_compare(std::uint64_t executed);
  std::uint64_t skippable(std::uint64_t period) const;
  void skip_periods(std::uint64_t k, std::uint64_t period, std::uint64_t instructions);
  bool counted_loop(int counter, std::uint64_t period);
  void shape_counted_loop(std::uint32_t top, std::uint32_t branch, int counter);
  // Pre-decoding (cortex_decode.cpp). enter_region: makes the region holding `addr`
  // the current one, false when instructions there are fetched through the bus.
  bool enter_region(std::uint32_t addr);
  void decode_run(std::uint32_t addr);  // from the entry of addr, in the current region
  // Plain memory [lo, hi) changed: what was decoded from it goes.
  void code_written(std::uint32_t lo, std::uint32_t hi);
  void take_bus_writes();  // the bus's own writes to plain memory since the last look
  // Whether [off, off + size) of the core's RAM may hold decoded instructions.
  bool ram_code_hit(std::uint32_t off, std::uint32_t size) const {
    return ram_code_len && off < ram_code_lo + ram_code_len && off + size > ram_code_lo;
  }
  bool is_trap(std::uint32_t addr) const { return addr == halt || at_breakpoint(addr); }
  // Halting debug (cortex.cpp).
  StopReason run_step(std::uint64_t cycle_limit);
  bool at_breakpoint(std::uint32_t addr) const;
  // A watched access: false to let it happen, true when it is refused (a load or
  // store, undone through data_fault()).
  bool watch_check(std::uint32_t addr, unsigned size, bool write, bool stacking);
  void watches_changed();
  void debug_stop(DebugEvent::Kind kind, std::uint32_t address);

  // ---- exceptions (cortex_exc.cpp) --------------------------------------------------
  void reset();
  int execution_priority(bool with_primask) const;
  int best_pending(std::uint64_t candidates) const;  // 0 if none
  std::uint64_t enabled_mask() const;
  void take_pending();
  // Exception entry; `ret` is the return address stacked. Tail-chained entries keep the
  // frame already on the stack and `lr` is the EXC_RETURN to keep.
  void enter(int exc, std::uint32_t ret);
  void enter_tail(int exc, std::uint32_t exc_return);
  void dispatch(int exc, std::uint64_t cost);
  void exception_return(std::uint32_t exc_return, std::uint32_t insn_pc);
  // A HardFault for a fault of the instruction at insn_pc (or lockup), stacking
  // `ret` as the return address: the faulting instruction itself, except for an
  // escalated SVC.
  void hard_fault(const std::string& cause, std::uint32_t insn_pc, std::uint32_t ret);
  void hard_fault(const std::string& cause, std::uint32_t insn_pc) { hard_fault(cause, insn_pc, insn_pc); }
  void data_fault(std::uint32_t insn_pc);  // from the bus's last error, or a watchpoint's refusal
  void undefined(std::uint32_t insn_pc, std::uint32_t opcode, bool wide);
  void lockup();
  // SP became `sp`, below sp_low, by the instruction at insn_pc (or, with `exc`,
  // by stacking for that exception's entry).
  void sp_lowered(std::uint32_t sp, std::uint32_t insn_pc, int exc = 0);
  void set_pending(int exc);
  void clear_pending(int exc);
  void deactivate(int exc);
  void set_primask(bool on);
  void switch_sp(bool to_psp);
  std::uint32_t read_xpsr() const;
  void write_flags(std::uint32_t psr);
  std::uint32_t msp() const { return on_psp ? sp_main : r[13]; }
  std::uint32_t psp() const { return on_psp ? r[13] : sp_proc; }
  void set_msp(std::uint32_t v);
  void set_psp(std::uint32_t v);
  void svc(std::uint32_t insn_pc);
  void wfi();
  void wfe();
  bool wake_pending(std::uint32_t irq_mask, bool systick_may_wake) const;
  void set_irq(int irq, bool level);
  void update_priority(int exc);

  // ---- system control space (cortex_scs.cpp) ------------------------------------------
  std::uint32_t scs_read(std::uint32_t offset, bool& side_effect);
  void scs_write(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes);
  // SysTick
  std::uint64_t systick_hz() const;
  void systick_catch_up();
  void systick_schedule();
  std::uint32_t systick_value(std::uint64_t ticks) const;
  std::uint64_t systick_wraps(std::uint64_t ticks) const;
  std::uint64_t systick_ticks_now() const;  // since base_tick
  Picos systick_tick_time(std::uint64_t ticks) const;  // of the tick `ticks` after base_tick
  void systick_rebase(bool keep_phase);
  void systick_update_counting();
  void systick_reset();
};

}  // namespace vb
