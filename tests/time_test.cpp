// Durations as users write them: exact to the picosecond, and refused rather
// than wrapped when they do not fit.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vboard/core/time.hpp"

namespace {

using vb::Picos;

TEST(Duration, TextToPicoseconds) {
  struct Case {
    const char* text;
    std::optional<Picos> picos;
    bool too_long;
  };
  const Case cases[] = {
      {"12s", vb::sec(12), false},
      {"12", vb::sec(12), false},
      {"250ms", vb::ms(250), false},
      {"1.5s", vb::ms(1500), false},
      {".5s", vb::ms(500), false},
      {"2.", vb::sec(2), false},
      {"10us", vb::us(10), false},
      {"300ns", vb::ns(300), false},
      {"0.0005ns", Picos{1}, false},   // half a picosecond rounds up
      {"0.0004ns", Picos{0}, false},
      {"2m", vb::sec(120), false},
      {"2min", vb::sec(120), false},
      {"1.000000000001s", vb::kPicosPerSec + 1, false},
      {"0.1h", vb::sec(360), false},
      {"000000000000000000000000000000001s", vb::sec(1), false},
      {"2500h", vb::kMaxDuration, false},
      {"150000min", vb::kMaxDuration, false},
      // Past the limit: once these wrapped round (2562 h is 2^63 ps).
      {"2500.0000001h", std::nullopt, true},
      {"2563h", std::nullopt, true},
      {"4000h", std::nullopt, true},
      {"5200h", std::nullopt, true},
      {"18446744073709551616ns", std::nullopt, true},
      {"99999999999999999999999999999999999999999999s", std::nullopt, true},
      // Not durations.
      {"", std::nullopt, false},
      {".", std::nullopt, false},
      {"s", std::nullopt, false},
      {"-1s", std::nullopt, false},
      {"1e3", std::nullopt, false},
      {"1.2.3s", std::nullopt, false},
      {"12 s", std::nullopt, false},
      {"12S", std::nullopt, false},
      {"inf", std::nullopt, false},
      {"nan", std::nullopt, false},
  };
  for (const Case& c : cases) {
    bool too_long = !c.too_long;
    EXPECT_EQ(vb::parse_duration(c.text, &too_long), c.picos) << "'" << c.text << "'";
    EXPECT_EQ(too_long, c.too_long) << "'" << c.text << "'";
  }
}

TEST(Duration, FormatsSecondsToTheNanosecond) {
  EXPECT_EQ(vb::format_time(0), "0.000000000s");
  EXPECT_EQ(vb::format_time(vb::ms(1500) + 999), "1.500000000s");
  EXPECT_EQ(vb::format_time(vb::kMaxDuration), "9000000.000000000s");
}

// Division by a divisor fixed in advance, against the division instruction:
// small and large divisors, powers of two and their neighbours, and numerators
// at the ends of the range.
TEST(InvariantDivisor, SameAsDivision) {
  const std::uint64_t seed = 7;
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> divisors = {1, 2, 3, 7, 10, 12'000'000, 48'000'000, 1'000'000'000'000, ~0ull, ~0ull - 1};
  for (int shift = 1; shift < 64; ++shift)
    for (std::uint64_t d : {(1ull << shift) - 1, 1ull << shift, (1ull << shift) + 1}) divisors.push_back(d);
  for (int i = 0; i < 200; ++i) divisors.push_back((rng() >> (rng() % 64)) | 1);
  for (std::uint64_t d : divisors) {
    const vb::InvariantDivisor by(d);
    std::vector<std::uint64_t> numerators = {0, 1, d - 1, d, d + 1, ~0ull, ~0ull - 1, ~0ull - d};
    for (int i = 0; i < 200; ++i) numerators.push_back(rng() >> (rng() % 64));
    for (std::uint64_t n : numerators) ASSERT_EQ(by.divide(n), n / d) << n << " / " << d << " seed " << seed;
  }
}

// The 64-bit conversions against the plain 128-bit arithmetic, at the board's
// clocks and at the edges where the fast path hands over to the wide one.
TEST(CycleConversions, SameAs128BitArithmetic) {
  auto picos128 = [](std::uint64_t c, std::uint64_t hz) {
    return static_cast<vb::Picos>((static_cast<unsigned __int128>(c) * vb::kPicosPerSec) / hz);
  };
  auto cycles128 = [](vb::Picos t, std::uint64_t hz) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * hz) / vb::kPicosPerSec);
  };
  const std::uint64_t clocks[] = {1, 3, 1'000'000, 12'000'000, 24'000'000, 48'000'000, 50'000'000,
                                  32'768, 999'999'999'989, 1'000'000'000'000, 1'000'000'000'001, ~0ull};
  const std::uint64_t seed = 11;
  std::mt19937_64 rng(seed);
  for (std::uint64_t hz : clocks) {
    const vb::ClockRate rate(hz);
    std::vector<std::uint64_t> values = {0, 1, 999'999, 1'000'000, ~0ull, ~0ull / 2, (~0ull / 1'000'000) + 1};
    for (int shift = 1; shift < 64; ++shift) values.push_back((1ull << shift) - 1 + (rng() % 3));
    for (int i = 0; i < 2000; ++i) values.push_back(rng() >> (rng() % 64));
    for (std::uint64_t v : values) {
      ASSERT_EQ(rate.picos(v), picos128(v, hz)) << "hz " << hz << " cycles " << v << " seed " << seed;
      ASSERT_EQ(rate.cycles(v), cycles128(v, hz)) << "hz " << hz << " picos " << v << " seed " << seed;
      const std::uint64_t down = cycles128(v, hz);
      ASSERT_EQ(rate.cycles_up(v), picos128(down, hz) < v ? down + 1 : down) << "hz " << hz << " picos " << v;
      ASSERT_EQ(vb::cycles_to_picos(v, hz), picos128(v, hz)) << "hz " << hz << " cycles " << v << " seed " << seed;
      ASSERT_EQ(vb::picos_to_cycles(v, hz), cycles128(v, hz)) << "hz " << hz << " picos " << v << " seed " << seed;
    }
  }
}

}  // namespace
