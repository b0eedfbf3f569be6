#include "time.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vb {

std::optional<Picos> parse_duration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  if (i == 0) return std::nullopt;
  std::string number(text.substr(0, i));
  std::string_view unit = text.substr(i);
  char* end = nullptr;
  double v = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  double scale;
  if (unit.empty() || unit == "s") scale = 1e12;
  else if (unit == "ms") scale = 1e9;
  else if (unit == "us") scale = 1e6;
  else if (unit == "ns") scale = 1e3;
  else if (unit == "m" || unit == "min") scale = 60e12;
  else if (unit == "h") scale = 3600e12;
  else return std::nullopt;
  double p = v * scale;
  if (p >= 1.8e19) return std::nullopt;
  return static_cast<Picos>(std::llround(p));
}

std::string format_time(Picos t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu.%09llus", static_cast<unsigned long long>(t / kPicosPerSec),
                static_cast<unsigned long long>((t % kPicosPerSec) / 1000));
  return buf;
}

}  // namespace vb
