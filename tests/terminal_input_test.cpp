// Key decoding of terminal input for the interactive view.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vboard/ui/terminal_input.hpp"

namespace {

using vb::ui::Key;
using vb::ui::KeyDecoder;
using vb::ui::KeyKind;

// Feeds raw terminal bytes to a KeyDecoder and compares the keys that come out, in order. The
// decoder keeps state between feed calls, so a sequence may span reads, and flush ends the wait
// after an ESC that nothing followed. Each table case and each split therefore starts with a fresh
// decoder, while the CR LF and flush checks reuse one on purpose. Failed table cases print the
// decoded keys as text.
std::string describe(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    char item[32];
    if (k.kind == KeyKind::Char)
      std::snprintf(item, sizeof item, "[char 0x%02x]", static_cast<unsigned char>(k.ch));
    else
      std::snprintf(item, sizeof item, "[kind %d]", static_cast<int>(k.kind));
    out += item;
  }
  return out;
}

constexpr Key kUp{KeyKind::Up, 0}, kDown{KeyKind::Down, 0}, kLeft{KeyKind::Left, 0}, kRight{KeyKind::Right, 0},
    kEnter{KeyKind::Enter, 0}, kCtrlC{KeyKind::Interrupt, 0}, kEsc{KeyKind::Escape, 0};
constexpr Key ch(char c) { return Key{KeyKind::Char, c}; }

TEST(KeyDecoder, SequencesInOneRead) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  };
  const std::vector<Case> cases = {
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kUp, kDown, kRight, kLeft}},
      {"SS3 arrows (application cursor mode)", "\x1bOA\x1bOB\x1bOC\x1bOD", {kUp, kDown, kRight, kLeft}},
      {"arrows with modifiers", "\x1b[1;5A\x1b[1;2D", {kUp, kLeft}},
      {"CR, LF, CR LF are one Enter each", "\r\n\r\n", {kEnter, kEnter}},
      {"CR CR are two", "\r\r", {kEnter, kEnter}},
      {"keypad Enter", "\x1bOM", {kEnter}},
      {"Ctrl-C", "\x03", {kCtrlC}},
      {"plain characters", "w 1q", {ch('w'), ch(' '), ch('1'), ch('q')}},
      {"function keys are swallowed", "\x1b[15~\x1b[2~x", {ch('x')}},
      {"Alt+key is the key", "\x1bs", {ch('s')}},
      {"ESC ESC: the first alone", "\x1b\x1b[A", {kEsc, kUp}},
      {"control byte inside a sequence", "\x1b[\x03", {kCtrlC}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    auto keys = d.feed(c.bytes);
    EXPECT_EQ(keys, c.keys) << c.name << ": got " << describe(keys);
    // Empty means no lone ESC is still held. A half-read CSI would not show here, since flush
    // drops it without a key.
    EXPECT_FALSE(d.flush().has_value()) << c.name;
  }
}

TEST(KeyDecoder, SequenceSplitOverReads) {
  const std::string seq = "\x1b[1;5B";
  // Cuts 1 to 5 of the 6 bytes leave both reads non-empty. At cut 1 the first read is a bare ESC,
  // which has to be held back, not reported as Escape.
  for (std::size_t cut = 1; cut < seq.size(); ++cut) {
    KeyDecoder d;
    auto first = d.feed(seq.substr(0, cut));
    auto second = d.feed(seq.substr(cut));
    EXPECT_TRUE(first.empty()) << "cut at " << cut;
    EXPECT_EQ(second, std::vector<Key>{kDown}) << "cut at " << cut;
  }
  KeyDecoder d;
  EXPECT_EQ(d.feed("\r"), std::vector<Key>{kEnter});
  EXPECT_TRUE(d.feed("\n").empty()) << "the LF of a CR LF split over two reads";
}

TEST(KeyDecoder, LoneEscapeComesOutOnFlush) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_EQ(d.flush(), kEsc);
  EXPECT_EQ(d.feed("A"), std::vector<Key>{ch('A')}) << "after the flush an A is a letter";
  EXPECT_TRUE(d.feed("\x1b[1;").empty());
  EXPECT_FALSE(d.flush().has_value()) << "a cut CSI is dropped";
  // Had the flush kept the partial CSI, this A would be taken as its final byte and not come out
  // as a letter.
  EXPECT_EQ(d.feed("A"), std::vector<Key>{ch('A')});
}

}  // namespace
