#include "bus_lines.hpp"

namespace vb::trace {

namespace {
// Both pads let go at once and both lines rise under their pull-ups; SDA is
// drawn this much after SCL, so the pair reads as the STOP a bus sees then.
constexpr Picos kReleaseGap = ns(100);
}  // namespace

void SpiLines::set(Picos t, Line l, bool level, std::vector<LineChange>& out) {
  if (level_[l] == level) return;
  level_[l] = level;
  out.push_back(LineChange{t, l, level});
}

void SpiLines::frame(const SspFrame& f, std::vector<LineChange>& out) {
  if (f.loopback || f.unrouted || f.bits == 0 || f.end <= f.start) return;
  const unsigned n = f.bits;
  const Picos span = f.end - f.start;
  // Half-bit k of the frame, 0..2n; spread evenly so that rounding never piles up.
  auto at = [&](unsigned k) { return f.start + span * k / (2 * n); };
  const bool cpol = (f.mode >> 1) & 1, cpha = f.mode & 1;
  // The idle level comes with the CR0 write; without word of it, it changed
  // after the frame before at the earliest.
  if (level_[kSck] != cpol) set(last_end_, kSck, cpol, out);
  for (unsigned i = 0; i < n; ++i) {
    const bool mosi = (f.mosi >> (n - 1 - i)) & 1, miso = (f.miso >> (n - 1 - i)) & 1;
    const Picos bit = at(2 * i), mid = at(2 * i + 1);
    if (cpha) set(bit, kSck, !cpol, out);
    set(bit, kMosi, mosi, out);
    set(bit, kMiso, miso, out);
    if (cpha) {
      set(mid, kSck, cpol, out);
    } else {
      set(mid, kSck, !cpol, out);
      set(at(2 * i + 2), kSck, cpol, out);
    }
  }
  last_end_ = f.end;
}

void SpiLines::idle_clock(Picos t, bool cpol, std::vector<LineChange>& out) { set(t, kSck, cpol, out); }

void I2cLines::set(Picos t, Line l, bool level, std::vector<LineChange>& out) {
  if (t >= cut_) return;
  if (l == kScl && held_) level = false;
  if (level_[l] == level) return;
  level_[l] = level;
  out.push_back(LineChange{t, l, level});
}

void I2cLines::event(const I2cWireEvent& e, std::vector<LineChange>& out) {
  using K = I2cWireEvent::Kind;
  if (e.kind == K::Held || e.kind == K::Freed) {
    held_ = e.kind == K::Held;
    set(e.end, kScl, !controller_low_, out);
    return;
  }
  if (!e.on_pins) return;
  if (e.cut != kNever) {
    // As far as it got; it runs again whole later, from the state before it.
    const bool controller_low = controller_low_;
    cut_ = e.cut;
    I2cWireEvent whole = e;
    whole.cut = kNever;
    event(whole, out);
    cut_ = kNever;
    controller_low_ = controller_low;
    return;
  }
  const unsigned periods = e.periods ? e.periods : 1;
  const Picos span = e.end > e.start ? e.end - e.start : 0;
  const std::uint64_t halves = std::uint64_t{e.scl_high} + e.scl_low;
  // Period p of the action: its start, and the low half that opens it.
  auto base = [&](unsigned p) { return e.start + span * p / periods; };
  auto low = [&](unsigned p) { return (base(p + 1) - base(p)) * e.scl_low / halves; };

  switch (e.kind) {
    case K::Start: {
      set(e.start, kScl, true, out);
      set(e.start, kSda, true, out);
      set(e.start + low(0), kSda, false, out);
      set(e.end, kScl, false, out);
      controller_low_ = true;
      return;
    }
    case K::RepeatedStart: {
      const Picos l = low(0), h = span - l;
      set(e.start + l / 2, kSda, true, out);
      set(e.start + l, kScl, true, out);
      set(e.start + l + h / 2, kSda, false, out);
      set(e.end, kScl, false, out);
      controller_low_ = true;
      return;
    }
    case K::Byte:
    case K::ArbitrationLost: {
      for (unsigned p = 0; p < periods; ++p) {
        const Picos b = base(p), l = low(p);
        const bool bit = p < 8 ? (e.byte >> (7 - p)) & 1 : (e.kind == K::Byte ? !e.ack : true);
        set(b + l / 2, kSda, bit, out);
        set(b + l, kScl, true, out);
        set(base(p + 1), kScl, false, out);
      }
      const Picos release = e.end + low(periods - 1) / 4;
      set(release, kSda, true, out);
      if (e.kind == K::ArbitrationLost) {
        set(release, kScl, true, out);
        controller_low_ = false;
      } else {
        controller_low_ = true;
      }
      return;
    }
    case K::Stop: {
      const Picos l = low(0), h = span - l;
      set(e.start + l / 2, kSda, false, out);
      set(e.start + l, kScl, true, out);
      set(e.start + l + h / 2, kSda, true, out);
      controller_low_ = false;
      return;
    }
    case K::Released: {
      set(e.end, kScl, true, out);
      set(e.end + kReleaseGap, kSda, true, out);
      controller_low_ = false;
      return;
    }
    case K::Held:
    case K::Freed: return;
  }
}

}  // namespace vb::trace
