// Virtual time. One clock for the whole board, counted in picoseconds from reset.
// 2^64 ps is about 213 days of virtual time, far beyond any run.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

using Picos = std::uint64_t;

inline constexpr Picos kPicosPerNs = 1000;
inline constexpr Picos kPicosPerUs = 1000 * kPicosPerNs;
inline constexpr Picos kPicosPerMs = 1000 * kPicosPerUs;
inline constexpr Picos kPicosPerSec = 1000 * kPicosPerMs;
inline constexpr Picos kNever = ~Picos{0};

constexpr Picos ns(std::uint64_t n) { return n * kPicosPerNs; }
constexpr Picos us(std::uint64_t n) { return n * kPicosPerUs; }
constexpr Picos ms(std::uint64_t n) { return n * kPicosPerMs; }
constexpr Picos sec(std::uint64_t n) { return n * kPicosPerSec; }

// floor(n / d) for one d fixed in advance, by a multiply and shifts instead of a
// division instruction, exact for every 64-bit n: Granlund and Montgomery,
// "Division by invariant integers using multiplication" (1994), figure 4.1.
class InvariantDivisor {
 public:
  constexpr explicit InvariantDivisor(std::uint64_t d) {
    const int l = d > 1 ? 64 - __builtin_clzll(d - 1) : 0;  // ceil(log2 d)
    m_ = static_cast<std::uint64_t>((((static_cast<unsigned __int128>(1) << l) - d) << 64) / d) + 1;
    sh1_ = l < 1 ? l : 1;
    sh2_ = l > 1 ? l - 1 : 0;
  }
  constexpr std::uint64_t divide(std::uint64_t n) const {
    const auto t1 = static_cast<std::uint64_t>((static_cast<unsigned __int128>(m_) * n) >> 64);
    return (t1 + ((n - t1) >> sh1_)) >> sh2_;
  }

 private:
  std::uint64_t m_ = 0;
  int sh1_ = 0, sh2_ = 0;
};

// Exact conversions between cycles of a clock and picoseconds, rounded down, in
// 64-bit arithmetic where the operands allow it (the board's times and clocks
// always do) and in 128-bit beyond; both give the same result, bit for bit.
//
// Cycles to picoseconds: cycles * 10^12 / hz is cycles * q + cycles * r / hz,
// q and r the quotient and remainder of 10^12 / hz. The sum wraps past 2^64 ps
// exactly as the 128-bit result cast to 64 bits does.
//
// Picoseconds to cycles: with t = a * 10^6 + b and a * hz = A1 * 10^6 + A0,
// t * hz / 10^12 is A1 + (A0 * 10^6 + b * hz) / 10^12, whose numerator stays
// below 2^64 for any clock up to 10^12 Hz; the divisors are constants, so no
// division instruction is left.
namespace time_detail {
constexpr Picos wide_picos(std::uint64_t cycles, std::uint64_t hz) {
  return static_cast<Picos>((static_cast<unsigned __int128>(cycles) * kPicosPerSec) / hz);
}
// t * hz / 10^12 rounded down; `exact` tells whether nothing was rounded off.
constexpr std::uint64_t cycles(Picos t, std::uint64_t hz, bool* exact = nullptr) {
  constexpr std::uint64_t kMega = 1'000'000;
  std::uint64_t a_hz = 0;
  if (hz > kPicosPerSec || __builtin_mul_overflow(t / kMega, hz, &a_hz)) {
    const unsigned __int128 n = static_cast<unsigned __int128>(t) * hz;
    if (exact) *exact = n % kPicosPerSec == 0;
    return static_cast<std::uint64_t>(n / kPicosPerSec);
  }
  const std::uint64_t rest = (a_hz % kMega) * kMega + (t % kMega) * hz;
  if (exact) *exact = rest % kPicosPerSec == 0;
  return a_hz / kMega + rest / kPicosPerSec;
}
}  // namespace time_detail

// Duration of `cycles` clock periods at `hz`, rounded down.
constexpr Picos cycles_to_picos(std::uint64_t cycles, std::uint64_t hz) {
  std::uint64_t cr = 0;
  if (__builtin_mul_overflow(cycles, kPicosPerSec % hz, &cr)) return time_detail::wide_picos(cycles, hz);
  return cycles * (kPicosPerSec / hz) + cr / hz;
}
// Number of whole clock periods at `hz` that fit in `t`.
constexpr std::uint64_t picos_to_cycles(Picos t, std::uint64_t hz) { return time_detail::cycles(t, hz); }

// The same conversions at one clock rate held for many of them: the division by
// the rate is a multiply by its precomputed inverse.
class ClockRate {
 public:
  constexpr explicit ClockRate(std::uint64_t hz)
      : hz_(hz), q_(kPicosPerSec / hz), r_(kPicosPerSec % hz), by_hz_(hz) {}
  constexpr std::uint64_t hz() const { return hz_; }
  constexpr Picos picos(std::uint64_t cycles) const {
    std::uint64_t cr = 0;
    if (__builtin_mul_overflow(cycles, r_, &cr)) return time_detail::wide_picos(cycles, hz_);
    return cycles * q_ + by_hz_.divide(cr);
  }
  constexpr std::uint64_t cycles(Picos t) const { return time_detail::cycles(t, hz_); }
  // The first cycle boundary at or after `t`: the least c with picos(c) >= t,
  // which is t * hz / 10^12 rounded up.
  constexpr std::uint64_t cycles_up(Picos t) const {
    bool exact = false;
    const std::uint64_t c = time_detail::cycles(t, hz_, &exact);
    return exact ? c : c + 1;
  }

 private:
  std::uint64_t hz_, q_, r_;
  InvariantDivisor by_hz_;
};

// The longest time a user may give (2500 h, about 104 days): a time plus a
// duration (a press and its hold, the start and length of a run) then still
// fits the 64-bit clock, which ends after about 5124 h.
inline constexpr Picos kMaxDuration = 2500 * 3600 * kPicosPerSec;

// "1.5s", "250ms", "10us", "300ns", "2m" or "2min", "3h"; a bare number is
// seconds. Exact to the picosecond (rounded to the nearest). Nullopt for text
// that is not a duration, or one longer than kMaxDuration (`too_long` set then).
std::optional<Picos> parse_duration(std::string_view text, bool* too_long = nullptr);
// "12.000345s" style, for reports.
std::string format_time(Picos t);

}  // namespace vb
