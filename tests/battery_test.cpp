// The life of a cell at an estimated current: the CR2032's usable charge down to
// the board's 2.8 V under the load, the derating pulses and heavy loads bring, the
// warnings, a cell given by its capacity, and the --battery argument.
#include <gtest/gtest.h>

#include <string>

#include "vboard/board/battery.hpp"

namespace vb {
namespace {

// The delivered share of the CR2032 where its voltage under `load_ma` meets 2.8 V,
// from the cell's figures: the curve at the rated 0.2 mA less the extra drop
// across a resistance rising from 10 to 40 Ohm.
double volts_under(double delivered, double load_ma) {
  const double ohms = 10.0 + 30.0 * delivered;
  return coin_cell_volts(delivered) - std::max(0.0, load_ma - 0.2) / 1000.0 * ohms;
}

TEST(BatteryTest, CoinCellIsUsableUntilItsVoltageUnderTheLoadReachesTheBoardsMinimum) {
  struct Case {
    double average_ua, peak_ua;
  };
  const Case cases[] = {{60, 200}, {60, 2'000}, {60, 7'000}, {150, 12'000}};
  double previous = 1e9;
  for (const Case& c : cases) {
    const BatteryLife life = battery_life(cr2032(), c.average_ua, c.peak_ua);
    const double share = life.usable_mah / 225.0;
    EXPECT_NEAR(volts_under(share, c.peak_ua / 1000.0), 2.8, 1e-6) << c.peak_ua << " uA peak";
    EXPECT_GT(volts_under(share - 0.01, c.peak_ua / 1000.0), 2.8) << "the crossing is the first one";
    EXPECT_LT(life.usable_mah, previous) << "higher pulses leave less of the charge usable";
    previous = life.usable_mah;
    EXPECT_NEAR(life.hours, life.usable_mah / (c.average_ua / 1000.0), 1e-9);
  }
  // At the rated drain the curve alone decides: 2.8 V is reached at 85 % of 225 mAh.
  EXPECT_NEAR(battery_life(cr2032(), 200, 200).usable_mah, 0.85 * 225, 1e-6);
  EXPECT_NEAR(battery_life(cr2032(), 10, 0).usable_mah, 0.85 * 225, 1e-6) << "a load below the rated drain gains nothing";
}

TEST(BatteryTest, WarningsNameTheRatingsALoadExceeds) {
  struct Case {
    const char* what;
    double average_ua, peak_ua;
    std::vector<std::string> words;  // one warning each, in order
  };
  const Case cases[] = {
      {"a light pulsed load", 60, 7'000, {}},
      {"milliamps continuously", 1'500, 1'500, {"sag"}},
      {"above the continuous rating", 4'000, 4'000, {"3 mA maximum", "sag"}},
      {"pulses above the pulse rating", 100, 16'000, {"15 mA maximum"}},
      {"pulses no fresh cell carries", 100, 25'000, {"a fresh cell", "15 mA maximum"}},
  };
  for (const Case& c : cases) {
    const BatteryLife life = battery_life(cr2032(), c.average_ua, c.peak_ua);
    ASSERT_EQ(life.warnings.size(), c.words.size()) << c.what;
    for (std::size_t i = 0; i < c.words.size(); ++i)
      EXPECT_NE(life.warnings[i].find(c.words[i]), std::string::npos) << c.what << ": " << life.warnings[i];
  }
  const BatteryLife dead = battery_life(cr2032(), 100, 25'000);
  EXPECT_EQ(dead.usable_mah, 0.0) << "25 mA through 10 Ohm takes a fresh cell below 2.8 V";
  EXPECT_EQ(dead.hours, 0.0);
}

TEST(BatteryTest, CellGivenByItsCapacityIsTakenAsItIs) {
  Cell cell;
  std::string error;
  ASSERT_TRUE(parse_cell("600mAh", cell, error)) << error;
  const BatteryLife life = battery_life(cell, 2'000, 20'000);
  EXPECT_EQ(life.usable_mah, 600.0);
  EXPECT_NEAR(life.hours, 300.0, 1e-9);
  ASSERT_EQ(life.warnings.size(), 1u) << "only the sag of a milliamp load";
  const std::string text = battery_stats_text(life);
  EXPECT_NE(text.find("battery: 600mAh\n"), std::string::npos) << text;
  EXPECT_NE(text.find("battery_life: 300 h\n"), std::string::npos) << text;
  EXPECT_NE(battery_stats_text(battery_life(cr2032(), 60, 60)).find(" days\n"), std::string::npos);
}

TEST(BatteryTest, ParsesTheBatteryArgument) {
  struct Case {
    const char* text;
    bool ok;
    double mah;
  };
  const Case cases[] = {{"cr2032", true, 225}, {"CR2032", true, 225}, {"600", true, 600}, {"0.5mAh", true, 0.5},
                        {"600MAH", true, 600}, {"0", false, 0},      {"-5", false, 0},   {"mAh", false, 0},
                        {"", false, 0},        {"12 mAh", false, 0}, {"cr2025", false, 0}, {"nan", false, 0}};
  for (const Case& c : cases) {
    Cell cell;
    std::string error;
    EXPECT_EQ(parse_cell(c.text, cell, error), c.ok) << "'" << c.text << "'";
    if (c.ok) EXPECT_EQ(cell.capacity_mah, c.mah) << c.text;
    else EXPECT_NE(error.find("mAh"), std::string::npos) << error;
  }
  Cell coin;
  std::string error;
  ASSERT_TRUE(parse_cell("cr2032", coin, error));
  EXPECT_TRUE(coin.coin_cell);
}

}  // namespace
}  // namespace vb
