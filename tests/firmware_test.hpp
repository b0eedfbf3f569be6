// A board running the demonstration image, and what every test of it checks at
// its end, whatever it was about: the firmware did not fault, and no hardware rule
// was broken (the panel's protocol and VCOM among them: the panel reports to the
// same rule log, and its VCOM is looked at once more at the end). A test that
// breaks a rule on purpose says so with breaks_rule(); a fixture that needs
// another memory map passes it to the constructor.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vboard/board/board.hpp"
#include "vboard/board/memory_lcd.hpp"

namespace fw {

// The kinds of rule a test breaks on purpose, each with the number of times it
// must be broken (none given: any number).
using RulesBroken = std::map<std::string, std::optional<std::uint64_t>>;

// The end of a test on `board`: no fault, no rule broken but those in `expected`.
inline void expect_sound(vb::Board& board, const RulesBroken& expected = {}) {
  if (board.fault()) ADD_FAILURE() << "the firmware faulted:\n" << board.fault()->report();
  board.lcd().check();
  const vb::RuleLog& rules = board.rules();
  for (const auto& [kind, count] : rules.per_kind()) {
    auto it = expected.find(kind);
    if (it != expected.end()) continue;
    std::string texts;
    for (const vb::RuleViolation& v : rules.kept())
      if (v.kind == kind) texts += "\n  " + vb::format_time(v.time) + " " + v.device + ": " + v.text;
    ADD_FAILURE() << "rule \"" << kind << "\" broken " << count << " times:" << texts;
  }
  for (const auto& [kind, count] : expected) {
    if (count) {
      EXPECT_EQ(rules.count(kind), *count) << "rule \"" << kind << "\", broken on purpose";
    }
  }
}

class FirmwareTest : public ::testing::Test {
 protected:
  FirmwareTest() : board{DEMO_ELF} {}
  explicit FirmwareTest(vb::MemoryMap map) : board{DEMO_ELF, std::move(map)} {}

  void TearDown() override { expect_sound(board, broken_); }

  // This test breaks rules of `kind` on purpose (exactly `times` times, if given).
  void breaks_rule(const std::string& kind, std::optional<std::uint64_t> times = std::nullopt) {
    broken_[kind] = times;
  }

  vb::Board board;

 private:
  RulesBroken broken_;
};

}  // namespace fw
