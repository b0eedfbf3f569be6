// The stack overflow report: how deep, where, and the call chain the stack shows.
//
// The chain is read from the stack the way a debugger without unwind tables has
// to: every word between SP and the stack's top that is a return address into a
// function (odd, with a BL or BLX just before it) is a caller, and an EXC_RETURN
// value pushed by a handler marks the exception frame above it, whose stacked PC
// is the instruction interrupted. Stale words left in a frame can show up as
// callers that are no longer active; that is the price of needing no unwind data.
#include <cstdio>

#include "board.hpp"

namespace vb {

namespace {

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

bool is_exc_return(std::uint32_t w) { return w == 0xFFFFFFF1u || w == 0xFFFFFFF9u || w == 0xFFFFFFFDu; }

class StackReader {
 public:
  StackReader(const Bus& bus, const Image& image) : bus_(bus), image_(image) {}

  bool in_function(std::uint32_t address) const {
    const Symbol* s = image_.symbol_at(address);
    return s && s->function;
  }
  std::uint32_t half(std::uint32_t a) const {
    std::uint8_t lo = 0, hi = 0;
    bus_.peek(a, lo);
    bus_.peek(a + 1, hi);
    return static_cast<std::uint32_t>(lo | (hi << 8));
  }
  std::uint32_t word(std::uint32_t a) const { return bus_.peek32(a); }

  // `w` as LR holds it after BL or BLX: the address after the call, Thumb bit set.
  bool is_return_address(std::uint32_t w) const {
    if (!(w & 1) || w < 5) return false;
    const std::uint32_t ra = w & ~1u;
    if (!in_function(ra - 2)) return false;
    const std::uint32_t hw1 = half(ra - 4), hw2 = half(ra - 2);
    const bool bl = (hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000;
    const bool blx = (hw2 & 0xFF87) == 0x4780;
    return bl || blx;
  }
  // An exception frame (r0-r3, r12, lr, pc, xPSR) at `f`: the stacked xPSR has the
  // Thumb bit and a valid exception number, the stacked PC lies in a function.
  bool is_frame(std::uint32_t f) const {
    const std::uint32_t psr = word(f + 28), pc = word(f + 24);
    return (psr & 0x01000000u) && (psr & 0x3F) < 48 && !(pc & 1) && in_function(pc);
  }
  std::string where(std::uint32_t address) const { return hex(address) + " " + image_.describe(address); }

 private:
  const Bus& bus_;
  const Image& image_;
};

std::vector<std::string> call_chain(const Bus& bus, const Image& image, std::uint32_t pc, std::uint32_t lr,
                                    std::uint32_t sp, std::uint32_t top) {
  constexpr std::size_t kMaxEntries = 32;
  const StackReader r(bus, image);
  std::vector<std::string> chain;
  chain.push_back(r.where(pc));
  // LR, unless the function has pushed it already: then its copy on the stack is
  // the first return address found.
  std::uint32_t pending_lr = r.is_return_address(lr) ? lr : 0;
  if (pending_lr) chain.push_back(r.where(lr & ~1u) + " (lr)");
  for (std::uint32_t a = sp; a + 4 <= top && chain.size() < kMaxEntries; a += 4) {
    const std::uint32_t w = r.word(a);
    if (pending_lr && r.is_return_address(w)) {
      const bool same = w == pending_lr;
      pending_lr = 0;
      if (same) continue;
    }
    if (is_exc_return(w) && a + 4 + 32 <= top && r.is_frame(a + 4)) {
      const std::uint32_t f = a + 4, psr = r.word(f + 28);
      const std::uint32_t from = psr & 0x3F;
      chain.push_back("exception entry (frame at " + hex(f) + ") from " +
                      (from ? "exception " + std::to_string(from) : std::string("thread mode")) + ", interrupted " +
                      r.where(r.word(f + 24)));
      if (r.is_return_address(r.word(f + 20))) chain.push_back(r.where(r.word(f + 20) & ~1u) + " (lr in the frame)");
      a = f + 32 + ((psr >> 9) & 1) * 4 - 4;  // on past the frame and its alignment word
      continue;
    }
    if (r.is_return_address(w)) chain.push_back(r.where(w & ~1u) + " (return address at " + hex(a) + ")");
  }
  return chain;
}

}  // namespace

void Board::record_stack_overflow() {
  const StackOverflow& o = cpu_.stack_overflow();
  Fault f;
  f.kind = "stack overflow";
  f.time = sched_.now();
  f.exception = cpu_.ipsr();
  f.pc = o.pc;
  f.pc_symbol = image_.describe(o.pc);
  for (int i = 0; i < 16; ++i) f.regs[static_cast<std::size_t>(i)] = cpu_.reg(i);
  f.xpsr = cpu_.xpsr();
  char text[240];
  const std::string by = o.exception ? "the frame stacked for exception " + std::to_string(o.exception) + "'s entry"
                                     : std::string("the instruction at pc");
  std::snprintf(text, sizeof text,
                "SP 0x%08x, set by %s, is %u bytes below the end of zeroed data (_ebss 0x%08x): the stack is %u "
                "bytes deep from its top 0x%08x, with %u bytes of RAM left to it",
                o.sp, by.c_str(), stack_floor_ - o.sp, stack_floor_, stack_top_ - o.sp, stack_top_,
                stack_top_ - stack_floor_);
  f.cause = text;
  f.call_chain = call_chain(bus_, image_, o.pc, cpu_.reg(14), cpu_.reg(13), stack_top_);
  fault_ = f;
}

}  // namespace vb
