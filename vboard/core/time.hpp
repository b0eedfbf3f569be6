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

// Duration of `cycles` clock periods at `hz`, rounded down.
constexpr Picos cycles_to_picos(std::uint64_t cycles, std::uint64_t hz) {
  return static_cast<Picos>((static_cast<unsigned __int128>(cycles) * kPicosPerSec) / hz);
}
// Number of whole clock periods at `hz` that fit in `t`.
constexpr std::uint64_t picos_to_cycles(Picos t, std::uint64_t hz) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * hz) / kPicosPerSec);
}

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
