/*
 * Reads a user's duration into picoseconds and prints a time for reports, both in integer
 * arithmetic, so that no digit is lost to floating point.
 */
#include "time.hpp"

#include <cstdio>

namespace vb {

std::optional<Picos> parse_duration(std::string_view text, bool* too_long) {
  if (too_long) *too_long = false;
  std::size_t i = 0;
  // Whole part: 25 significant digits already exceed any time the clock counts
  // and still fit 128 bits.
  using Wide = unsigned __int128;
  Wide whole = 0;
  std::size_t digits = 0, significant = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // Leading zeros do not count as significant, so a long run of them is not taken for a huge
    // number; they do count as digits, which makes "0" valid.
    if (whole == 0 && text[i] == '0') continue;
    if (++significant <= 25) whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
  }
  const bool huge = significant > 25;
  // Fraction: 20 digits are finer than a picosecond of any unit here.
  Wide frac = 0, frac_scale = 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t fdigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, ++fdigits) {
      if (fdigits < 20) {
        frac = frac * 10 + static_cast<unsigned>(text[i] - '0');
        frac_scale *= 10;
      }
    }
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and "ms" do
  // not.
  if (digits == 0) return std::nullopt;
  const std::string_view unit = text.substr(i);
  // For "1.5ms" whole is 1, frac 5, frac_scale 10 and scale 10^9, which gives 10^9 + 5 * 10^8 ps.
  Wide scale;
  if (unit.empty() || unit == "s") scale = kPicosPerSec;
  else if (unit == "ms") scale = kPicosPerMs;
  else if (unit == "us") scale = kPicosPerUs;
  else if (unit == "ns") scale = kPicosPerNs;
  else if (unit == "m" || unit == "min") scale = 60 * kPicosPerSec;
  else if (unit == "h") scale = 3600 * kPicosPerSec;
  else return std::nullopt;
  // whole < 10^25 and scale < 4 * 10^15: the product fits 128 bits.
  const Wide p = huge ? ~Wide{0} : whole * scale + (frac * scale + frac_scale / 2) / frac_scale;
  if (huge || p > kMaxDuration) {
    if (too_long) *too_long = true;
    return std::nullopt;
  }
  return static_cast<Picos>(p);
}

std::string format_time(Picos t) {
  char buf[48];
  // Picoseconds below a nanosecond are cut off, not rounded: 1999 ps prints as 0.000000001s.
  std::snprintf(buf, sizeof buf, "%llu.%09llus", static_cast<unsigned long long>(t / kPicosPerSec),
                static_cast<unsigned long long>((t % kPicosPerSec) / 1000));
  return buf;
}

}  // namespace vb
