// VCD traces: the file writer's ordering and its only-changes rule, the bus
// lines drawn from SSP frames and I2C actions as sigrok's decoders read them
// back, and traces of the real firmware on the board, decoded by sigrok-cli and
// compared with the board's own transaction logs, nets and estimates.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <fstream>
#include <sstream>

#include "i2c_test_master.hpp"
#include "slideshow_support.hpp"
#include "vcd_trace_support.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/pcf8885.hpp"
#include "vboard/board/power_model.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/ssp.hpp"
#include "vboard/trace/board_trace.hpp"
#include "vboard/trace/bus_lines.hpp"
#include "vboard/trace/vcd_writer.hpp"

namespace {

using vb::Picos;
using vb::trace::I2cLines;
using vb::trace::LineChange;
using vb::trace::SpiLines;
using vb::trace::VcdWriter;
using vcdtest::Change;
using vcdtest::TempDir;
using vcdtest::Trace;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string body_of(const std::string& vcd) {
  const std::string mark = "$enddefinitions $end\n";
  auto at = vcd.find(mark);
  return at == std::string::npos ? "" : vcd.substr(at + mark.size());
}

// ---- the file writer ---------------------------------------------------------------

TEST(VcdWriter, IdentifiersAreShortUniqueAndNeverStartAWordLikeATimeOrAKeyword) {
  std::set<std::string> seen;
  for (std::size_t n = 0; n < 20000; ++n) {
    const std::string id = vb::trace::vcd_identifier(n);
    ASSERT_TRUE(seen.insert(id).second) << n << " repeats " << id;
    ASSERT_EQ(id.find_first_of("#$ "), std::string::npos) << n << ": " << id;
    for (char c : id) ASSERT_TRUE(c >= '!' && c <= '~') << n;
    ASSERT_EQ(id.size(), n < 92 ? 1u : n < 92 + 92 * 92 ? 2u : 3u) << n;
  }
}

TEST(VcdWriter, HeaderNestsScopesOnceAndDumpsTheStartValues) {
  TempDir dir;
  VcdWriter w;
  w.declare("top.a", "x", VcdWriter::Kind::Wire, 1);
  w.declare("top.b", "y", VcdWriter::Kind::Real, 2.5);
  w.declare("top.a", "z", VcdWriter::Kind::Wire, 0);
  std::string error;
  ASSERT_TRUE(w.begin(dir / "h.vcd", vb::us(3), "", error)) << error;
  ASSERT_TRUE(w.end(vb::us(3), error)) << error;
  EXPECT_EQ(slurp(dir / "h.vcd"),
            "$version vboard $end\n$timescale 1 ns $end\n"
            "$scope module top $end\n"
            "$scope module a $end\n$var wire 1 ! x $end\n$var wire 1 % z $end\n$upscope $end\n"
            "$scope module b $end\n$var real 1 \" y $end\n$upscope $end\n"
            "$upscope $end\n$enddefinitions $end\n"
            "#3000\n$dumpvars\n1!\nr2.5 \"\n0%\n$end\n");
}

// A writer into a file of its own, with wires a and b and a real r, started at 0.
class VcdWriterOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    a = w.declare("s", "a", VcdWriter::Kind::Wire, 0);
    b = w.declare("s", "b", VcdWriter::Kind::Wire, 0);
    r = w.declare("s", "r", VcdWriter::Kind::Real, 0);
    ASSERT_TRUE(w.begin(dir / "o.vcd", 0, "", error)) << error;
  }
  // The body after ending at `end`, without the start values.
  std::string body(Picos end) {
    EXPECT_TRUE(w.end(end, error)) << error;
    const std::string all = body_of(slurp(dir / "o.vcd"));
    const std::string start = "#0\n$dumpvars\n0!\n0\"\nr0 %\n$end\n";
    EXPECT_EQ(all.substr(0, start.size()), start);
    return all.substr(std::min(start.size(), all.size()));
  }
  TempDir dir;
  VcdWriter w;
  VcdWriter::Var a = 0, b = 0, r = 0;
  std::string error;
};

// Changes handed in out of order come out in time order, each nanosecond once;
// a value that changes and changes back within a nanosecond, or is set to what
// it already was, writes nothing; ties keep the order they came in.
TEST_F(VcdWriterOrder, ChangesAreWrittenInTimeOrderOnlyWhenTheValueChanges) {
  w.change(vb::ns(20), b, 1);
  w.change(vb::ns(10), a, 1);
  w.change(vb::ns(10) + 400, a, 0);  // back within the same nanosecond: a glitch the scale cannot show
  w.change(vb::ns(10) + 900, a, 1);  // ... and the last value of the nanosecond is what counts
  w.change(vb::ns(30), b, 1);        // no change
  w.change(vb::ns(30), r, 1.25);
  w.change(vb::ns(30), r, 0);        // a tie: the later one wins, and that is no change
  w.change(vb::ns(40), r, 1e-3);
  w.change(vb::ns(40) + 1, b, 0);    // same nanosecond as r's change: one time stamp
  EXPECT_EQ(body(vb::ns(50)), "#10\n1!\n#20\n1\"\n#40\nr0.001 %\n0\"\n#50\n");
}

// flush(h) writes the nanoseconds before h and keeps the rest, so a change
// arriving later for h's own nanosecond still groups with them; a change
// claimed before the horizon is written at it.
TEST_F(VcdWriterOrder, FlushWritesOnlyWhatLiesBeforeTheHorizon) {
  w.change(vb::ns(5), a, 1);
  w.change(vb::ns(7) + 100, b, 1);
  w.flush(vb::ns(7) + 500);
  EXPECT_EQ(w.queued(), 1u) << "the 7 ns change waits: its nanosecond is not over";
  w.change(vb::ns(7) + 800, a, 0);
  w.change(vb::ns(2), b, 0);  // before the horizon: taken as at the horizon (7 ns), where b rose
  EXPECT_EQ(body(vb::ns(9)), "#5\n1!\n#7\n0!\n#9\n");
}

TEST(VcdWriter, FilesThatCannotBeWrittenAreReported) {
  VcdWriter missing;
  missing.declare("s", "a", VcdWriter::Kind::Wire, 0);
  std::string error;
  EXPECT_FALSE(missing.begin("/nonexistent-dir/t.vcd", 0, "", error));
  EXPECT_NE(error.find("cannot create '/nonexistent-dir/t.vcd'"), std::string::npos) << error;

  VcdWriter full;
  auto a = full.declare("s", "a", VcdWriter::Kind::Wire, 0);
  ASSERT_TRUE(full.begin("/dev/full", 0, "", error)) << error;
  for (int i = 1; i < 200000; ++i) full.change(vb::ns(static_cast<std::uint64_t>(i)), a, i & 1);
  error.clear();
  EXPECT_FALSE(full.end(vb::ms(1), error));
  EXPECT_NE(error.find("writing '/dev/full' failed"), std::string::npos) << error;
}

// ---- bus lines, read back by sigrok --------------------------------------------------

// Writes drawn line changes (and a chip select) to a VCD with the names the
// decoders are given.
struct LinesFile {
  VcdWriter vcd;
  std::vector<VcdWriter::Var> vars;
  LinesFile(const std::vector<std::pair<std::string, bool>>& lines) {
    for (const auto& [name, level] : lines) vars.push_back(vcd.declare("t", name, VcdWriter::Kind::Wire, level));
  }
  bool open(const fs::path& p, std::string& error) { return vcd.begin(p, 0, "", error); }
  void put(const std::vector<LineChange>& changes) {
    for (const LineChange& c : changes) vcd.change(c.time, vars[c.line], c.level);
  }
};

class ScriptedSpi : public vb::SpiDevice {
 public:
  bool selected() const override { return true; }
  std::uint16_t transfer(std::uint16_t mosi, unsigned bits) override {
    seen.push_back(mosi);
    std::uint16_t a = answers.empty() ? 0 : answers.front();
    if (!answers.empty()) answers.pop_front();
    return static_cast<std::uint16_t>(a & ((1u << bits) - 1));
  }
  const char* name() const override { return "scripted"; }
  std::deque<std::uint16_t> answers;
  std::vector<std::uint16_t> seen;
};

struct SpiCase {
  unsigned mode, bits, cpsr, scr;
};

class SpiLinesDecode : public ::testing::TestWithParam<SpiCase> {};

// Frames through the SSP model in each mode and size, drawn from its frame
// hook, decode to the words that went each way. The lines start with SCK low,
// so the idle level of modes 2 and 3 comes from the CR0 write, before /CS
// falls (mode 3 samples on the rising edge: an idle level drawn late would be
// a bit).
TEST_P(SpiLinesDecode, FramesDecodeToTheWordsSentAndReceived) {
  const SpiCase c = GetParam();
  SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.bits) + " bits");
  vb::Scheduler sched;
  vb::Ssp ssp(vb::lpc11u14::kSsp1Port, sched, [] { return 48'000'000; }, {}, {});
  ScriptedSpi dev;
  ssp.attach(&dev);
  const std::vector<std::uint16_t> sent = {0x0000, 0xFFFF, 0xA55A, 0x8001, 0x1234, 0x7FFE, 0x0F0F};
  dev.answers = {0xFFFF, 0x0000, 0x5AA5, 0x0180, 0xFEDC, 0x8001, 0xF0F0};

  TempDir dir;
  LinesFile f({{"SSP1_SCK", false}, {"SSP1_MOSI", false}, {"SSP1_MISO", true}, {"SSP1_CS", true}});
  std::string error;
  ASSERT_TRUE(f.open(dir / "spi.vcd", error)) << error;
  SpiLines lines(false, false, true);
  std::vector<LineChange> drawn;
  ssp.set_frame_observer([&](const vb::SspFrame& fr) {
    drawn.clear();
    lines.frame(fr, drawn);
    f.put(drawn);
  });
  ssp.set_idle_clock_observer([&](bool cpol) {
    drawn.clear();
    lines.idle_clock(sched.now(), cpol, drawn);
    f.put(drawn);
  });
  vb::MmioAccess acc;
  const std::uint32_t cr0 = (c.bits - 1) | (c.mode & 2 ? vb::Ssp::kCr0Cpol : 0) | (c.mode & 1 ? vb::Ssp::kCr0Cpha : 0) |
                            (c.scr << 8);
  ssp.write(vb::Ssp::kCr0, cr0, 4, acc);
  ssp.write(vb::Ssp::kCpsr, c.cpsr, 4, acc);
  ssp.write(vb::Ssp::kCr1, vb::Ssp::kCr1Sse, 4, acc);
  sched.run_until(vb::us(5));
  f.vcd.change(sched.now(), f.vars[3], 0);  // /CS down before the first frame
  sched.run_until(vb::us(10));
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << c.bits) - 1);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ssp.write(vb::Ssp::kDr, sent[i] & mask, 4, acc);
    if (i == 3) sched.run_until(sched.now() + vb::us(40));  // a gap: the lines idle, then go on
  }
  sched.run_until(sched.now() + vb::ms(1));
  ASSERT_EQ(ssp.log().size(), sent.size());
  f.vcd.change(sched.now(), f.vars[3], 1);
  ASSERT_TRUE(f.vcd.end(sched.now() + vb::us(5), error)) << error;

  std::vector<std::uint16_t> want_mosi, want_miso;
  for (const vb::SspFrame& fr : ssp.log()) {
    want_mosi.push_back(fr.mosi);
    want_miso.push_back(fr.miso);
    EXPECT_EQ(fr.mode, c.mode);
  }
  const auto got = vcdtest::sigrok_spi(dir / "spi.vcd", {"SSP1", c.mode, c.bits, false}, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(got.mosi, want_mosi);
  EXPECT_EQ(got.miso, want_miso);
  EXPECT_EQ(lines.level(SpiLines::kSck), (c.mode & 2) != 0) << "SCK idles at CPOL";
}

INSTANTIATE_TEST_SUITE_P(Modes, SpiLinesDecode,
                         ::testing::Values(SpiCase{0, 8, 4, 7}, SpiCase{1, 8, 4, 7}, SpiCase{2, 8, 4, 7},
                                           SpiCase{3, 8, 4, 7}, SpiCase{0, 16, 2, 1}, SpiCase{3, 16, 2, 1},
                                           SpiCase{1, 4, 2, 1}, SpiCase{2, 12, 6, 2}));

// A device on the bus that answers from a counter and can be told to refuse.
struct CountingDevice : vb::I2cDevice {
  std::uint8_t next = 0x3C;
  bool start(bool) override { return true; }
  bool write(std::uint8_t) override { return true; }
  std::uint8_t read() override { return next++; }
  void stop() override {}
  const char* name() const override { return "counter"; }
};

class I2cLinesDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.i2c.add_device(0x50, dev);
    rig.init(0x20, 0x38);  // uneven halves: 23 % high
    rig.irq_latency = vb::us(3);
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(file.open(dir / "i2c.vcd", error)) << error;
    rig.i2c.set_wire_observer([&](const vb::I2cWireEvent& e) {
      drawn.clear();
      lines.event(e, drawn);
      file.put(drawn);
      all.insert(all.end(), drawn.begin(), drawn.end());
    });
  }
  std::string decoded() {
    if (!file.vcd.end(rig.sched.now() + vb::us(20), error)) return "write failed: " + error;
    return vcdtest::sigrok_i2c(dir / "i2c.vcd", error);
  }

  vbtest::I2cRig rig;
  CountingDevice dev;
  TempDir dir;
  LinesFile file{{{"I2C_SCL", true}, {"I2C_SDA", true}}};
  I2cLines lines{true, true, false};
  std::vector<LineChange> drawn, all;
  std::string error;
};

// Writes, a write-then-read with a repeated START, reads acknowledged and the
// last not, an address nobody answers and a device that stops acknowledging:
// the decoder reads the very bytes and acknowledges the controller logged.
TEST_F(I2cLinesDecode, TransactionsWithAcksNacksAndRepeatedStartsDecodeAsLogged) {
  rig.transfer(0x50, {0x10, 0xA5, 0x5A}, 0);
  rig.transfer(0x50, {0x02}, 4);
  rig.transfer(0x51, {0x00}, 0);
  rig.transfer(0x50, {}, 2);
  rig.i2c.set_nack_from(0x50, 2);
  rig.transfer(0x50, {0x01, 0xFF, 0x80}, 0);
  const std::string log = rig.i2c.format_log();
  ASSERT_NE(log.find("Sr"), std::string::npos) << log;
  ASSERT_NE(log.find("A2-"), std::string::npos) << "the absent address: " << log;
  ASSERT_NE(log.find("FF-"), std::string::npos) << "the refused byte: " << log;
  EXPECT_EQ(decoded(), log) << error;
}

// Someone holds the bus low in the middle of a byte: the byte shows as far as
// it got, SCL then stays low, untouched, until the bus is let go, and the
// controller sends the byte again from its start. The transaction after it
// decodes as logged.
TEST_F(I2cLinesDecode, AHeldBusShowsTheCutByteThenSclLowForAsLongAsItIsHeld) {
  // START 0..1.8 us, address 4.8..21.3 us, the first data byte from 24.3 us:
  // the hold comes in its ninth clock.
  const Picos hold = vb::us(40), release = vb::us(140);
  rig.sched.at(hold, [&] { rig.i2c.hold_bus_low(true); });
  rig.sched.at(release, [&] { rig.i2c.hold_bus_low(false); });
  ASSERT_TRUE(rig.ok(rig.transfer(0x50, {0x10, 0x20}, 0)));
  ASSERT_TRUE(rig.ok(rig.transfer(0x50, {0x30}, 2)));

  bool scl = true;
  int clocks_before = 0;
  Picos first_after = vb::kNever;
  for (const LineChange& c : all) {
    if (c.line == I2cLines::kScl && c.time <= hold) scl = c.level;
    if (c.line == I2cLines::kScl && c.level && c.time > hold - vb::us(16) && c.time < hold) ++clocks_before;
    EXPECT_FALSE(c.time > hold && c.time <= release) << "a line moved while the bus was held, at " << c.time;
    if (c.time > release) first_after = std::min(first_after, c.time);
  }
  EXPECT_FALSE(scl) << "SCL is low from the hold on";
  EXPECT_EQ(clocks_before, 8) << "the cut byte's eight data clocks";
  EXPECT_LT(first_after, release + vb::us(2)) << "the byte starts again at once";

  const auto transactions = vb::i2c_transactions(rig.i2c.log());
  ASSERT_EQ(transactions.size(), 2u);
  const std::string text = decoded();
  EXPECT_TRUE(text.ends_with(" " + transactions[1])) << text << "\n" << error;
}

// ---- traces of the firmware on the board ---------------------------------------------

constexpr Picos kBoot = vb::sec(12);  // the splash and the credits, then the menu

std::unique_ptr<vb::trace::BoardTrace> trace(vb::Board& b, const fs::path& p, std::vector<std::string> globs) {
  std::string error;
  auto t = vb::trace::BoardTrace::start(b, p, globs, error);
  EXPECT_TRUE(t) << error;
  return t;
}

// Power-on to the menu with a trace of `globs` into `p`.
::testing::AssertionResult traced_boot(vb::Board& b, const fs::path& p, const std::vector<std::string>& globs) {
  std::string error;
  auto t = vb::trace::BoardTrace::start(b, p, globs, error);
  if (!t) return ::testing::AssertionFailure() << error;
  if (!b.run_for(kBoot)) return ::testing::AssertionFailure() << b.fault()->report();
  if (!t->stop(error)) return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

TEST(BoardTraceDecode, TheBootsI2cDecodesToTheControllersLog) {
  TempDir dir;
  vb::Board board(DEMO_ELF);
  ASSERT_TRUE(traced_boot(board, dir / "i2c.vcd", {"I2C_*"}));
  std::string error;
  const std::string log = board.i2c().format_log();
  ASSERT_NE(log.find("Sr"), std::string::npos) << "the boot reads registers: " << log.substr(0, 200);
  EXPECT_EQ(vcdtest::sigrok_i2c(dir / "i2c.vcd", error), log) << error;
}

// The bytes of the frames the panel took (its SCS high), both ways.
TEST(BoardTraceDecode, TheBootsPanelFramesDecodeToTheSsp0Log) {
  TempDir dir;
  vb::Board board(DEMO_ELF);
  ASSERT_TRUE(traced_boot(board, dir / "ssp0.vcd", {"SSP0_*"}));
  std::string error;
  ASSERT_EQ(board.ssp0().frames_total(), board.ssp0().log().size()) << "the log kept every frame";
  std::vector<std::uint16_t> mosi, miso;
  for (const vb::SspFrame& f : board.ssp0().log()) {
    ASSERT_EQ(f.mode, 0u);
    if (f.devices == 0 || f.unrouted) continue;
    mosi.push_back(f.mosi);
    miso.push_back(f.miso);
  }
  ASSERT_GT(mosi.size(), 10000u) << "the splash and the credits are whole frames";
  const auto got = vcdtest::sigrok_spi(dir / "ssp0.vcd", {"SSP0", 0, 8, true}, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(got.mosi, mosi);
  EXPECT_EQ(got.miso, miso);
}

// The slide show's first picture read from the serial flash on SSP1, with the
// flash's own answers on MISO.
TEST(BoardTraceDecode, TheSlideShowsFlashReadsDecodeToTheSsp1Log) {
  TempDir dir;
  vb::Board board(DEMO_ELF);
  ui::Ui ui(board);
  show::Show slides(board, ui);
  board.flash().load(show::store({show::noise_picture(7), show::noise_picture(8)}));
  ASSERT_TRUE(ui.boot_to_menu());
  board.ssp1().clear_log();
  auto t = trace(board, dir / "ssp1.vcd", {"SSP1_*"});
  ASSERT_TRUE(t);
  ASSERT_TRUE(slides.start());
  ASSERT_TRUE(slides.cycle());
  std::string error;
  ASSERT_TRUE(t->stop(error)) << error;
  std::vector<std::uint16_t> mosi, miso;
  for (const vb::SspFrame& f : board.ssp1().log()) {
    if (f.devices == 0 || f.unrouted) continue;
    mosi.push_back(f.mosi);
    miso.push_back(f.miso);
  }
  ASSERT_GT(mosi.size(), show::kRead) << "a picture was read";
  const auto got = vcdtest::sigrok_spi(dir / "ssp1.vcd", {"SSP1", board.ssp1().log().back().mode, 8, false}, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(got.mosi, mosi);
  EXPECT_EQ(got.miso, miso);
}

// Collapses a net's history as the file's 1 ns scale does: the last level of
// each nanosecond, and only when it differs from the one before.
std::vector<Change> at_ns_scale(bool initial, const std::vector<vb::Edge>& history) {
  std::vector<Change> out{{0, initial ? 1.0 : 0.0}};
  for (const vb::Edge& e : history) {
    const std::uint64_t ns = e.time / vb::kPicosPerNs;
    if (out.size() > 1 && out.back().ns == ns) out.pop_back();
    if (out.back().value != (e.level ? 1.0 : 0.0)) out.push_back({ns, e.level ? 1.0 : 0.0});
  }
  return out;
}

// The whole default trace of the boot and a key press in the menu: every pin's
// edges are the net's, the power mode is one-hot and adds up to the time in
// each mode, the current integrates to the charge the power model counted, and
// the interrupt handlers' marker pin pulses inside their exceptions.
TEST(BoardTraceDecode, PinsModesExceptionsAndCurrentFollowTheBoard) {
  TempDir dir;
  vb::Board board(DEMO_ELF);
  std::map<std::string, bool> initial;
  for (const std::string& n : board.net_names()) initial[n] = board.net(n).level();
  auto t = trace(board, dir / "all.vcd", {});
  ASSERT_TRUE(t);
  ASSERT_TRUE(board.run_for(kBoot));
  board.keys().touch(vb::Pcf8885::kKeyDown);
  ASSERT_TRUE(board.run_for(vb::ms(150)));
  board.keys().release(vb::Pcf8885::kKeyDown);
  ASSERT_TRUE(board.run_for(vb::ms(350)));
  std::string error;
  ASSERT_TRUE(t->stop(error)) << error;
  const std::uint64_t end_ns = board.now() / vb::kPicosPerNs;

  const Trace vcd = vcdtest::read_vcd(dir / "all.vcd");
  ASSERT_EQ(vcd.error, "");
  EXPECT_EQ(vcd.first_ns, 0u);
  EXPECT_EQ(vcd.last_ns, end_ns);
  EXPECT_EQ(vcd.order.size(), 56u + 8 + 2 + 8);

  // Pins.
  const auto signals = vb::trace::board_signals(board);
  for (const auto& s : signals) {
    if (s.scope != "board.pins") continue;
    const std::string& pin = s.also.at(0);  // "P0.16"
    EXPECT_EQ(vcd.of(s.name), at_ns_scale(initial[pin], board.net(pin).history())) << s.name;
  }
  EXPECT_EQ(vcd.of("SSP0_CS"), vcd.of("P0_2_lcd_cs"));
  EXPECT_EQ(vcd.of("SSP1_CS"), vcd.of("P1_19_flash_cs"));

  // Power modes: exactly one high at every change, and the time each was high.
  const char* modes[] = {"mode_active", "mode_sleep", "mode_deep_sleep", "mode_power_down"};
  std::set<std::uint64_t> mode_times;
  for (const char* m : modes)
    for (const Change& c : vcd.of(m)) mode_times.insert(c.ns);
  for (std::uint64_t ns : mode_times) {
    double sum = 0;
    for (const char* m : modes) sum += vcd.at(m, ns);
    ASSERT_EQ(sum, 1.0) << "at " << ns << " ns";
  }
  const vb::BoardStats stats = board.stats();
  for (int m = 0; m < 4; ++m) {
    std::uint64_t high = 0;
    const auto& ch = vcd.of(modes[m]);
    for (std::size_t i = 0; i < ch.size(); ++i)
      if (ch[i].value == 1.0) high += (i + 1 < ch.size() ? ch[i + 1].ns : end_ns) - ch[i].ns;
    EXPECT_NEAR(static_cast<double>(high), static_cast<double>(stats.time_in_mode[m] / vb::kPicosPerNs),
                static_cast<double>(ch.size())) << modes[m];
  }
  EXPECT_GT(vcd.of("mode_sleep").size(), 10u) << "the menu waits in sleep";

  // The core clock: the IRC at reset, the PLL's 48 MHz since the start-up code.
  ASSERT_GE(vcd.of("core_clock_hz").size(), 2u);
  EXPECT_EQ(vcd.of("core_clock_hz").front().value, 12e6);
  EXPECT_EQ(vcd.at("core_clock_hz", end_ns), 48e6);

  // The current estimate integrates to the charge the model accounted.
  const auto& ua = vcd.of("supply_ua");
  double charge_uc = 0;
  for (std::size_t i = 0; i < ua.size(); ++i)
    charge_uc += ua[i].value * static_cast<double>((i + 1 < ua.size() ? ua[i + 1].ns : end_ns) - ua[i].ns) * 1e-9;
  const double counted = board.power().total_charge_uc();
  EXPECT_NEAR(charge_uc, counted, counted * 1e-6) << ua.size() << " changes";

  // Exceptions: in_handler is exception != 0. The handlers of the pin
  // interrupts 0..2 (exceptions 16..18: accelerometer, clock tick, keys) raise
  // the marker on P0.18 while they run, and only they do.
  for (const Change& c : vcd.of("exception"))
    ASSERT_EQ(vcd.at("in_handler", c.ns), c.value != 0 ? 1.0 : 0.0) << "at " << c.ns;
  std::map<int, int> marked;  // exception -> marker pulses
  for (const Change& c : vcd.of("P0_18_pwr_irq")) {
    if (c.ns == 0 || c.value != 1.0) continue;
    const int e = static_cast<int>(vcd.at("exception", c.ns));
    ++marked[e];
    EXPECT_TRUE(e >= 16 && e <= 18) << "marker up at " << c.ns << " ns in exception " << e;
  }
  EXPECT_GE(marked[17], 10) << "the menu's clock ticks";
  EXPECT_GE(marked[18], 1) << "the key press ran the key handler";
}

// A trace started and stopped mid-run holds that span only, and the hooks are
// let go: the board runs on untouched, and a second trace can follow. Tracing
// does not change the run.
TEST(BoardTraceDecode, ATraceCoversItsSpanAndLetsGoOfTheBoard) {
  TempDir dir;
  vb::Board board(DEMO_ELF);
  auto ns_now = [&] { return board.now() / vb::kPicosPerNs; };
  ASSERT_TRUE(board.run_for(vb::sec(2)));
  const std::uint64_t a_start = ns_now();
  auto first = trace(board, dir / "a.vcd", {"SSP0_SCK", "mode_*", "wakeup"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->signals(), 6u);
  ASSERT_TRUE(board.run_for(vb::sec(1)));
  const std::uint64_t a_end = ns_now();
  std::string error;
  ASSERT_TRUE(first->stop(error)) << error;
  ASSERT_TRUE(board.run_for(vb::sec(1)));
  const std::uint64_t b_start = ns_now();
  auto second = trace(board, dir / "b.vcd", {"P0_2_*"});
  ASSERT_TRUE(second);
  ASSERT_TRUE(board.run_for(vb::sec(4)));
  ASSERT_TRUE(second->stop(error)) << error;

  const Trace a = vcdtest::read_vcd(dir / "a.vcd"), b = vcdtest::read_vcd(dir / "b.vcd");
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(a.first_ns, a_start);
  EXPECT_EQ(a.last_ns, a_end);
  EXPECT_EQ(b.first_ns, b_start);
  EXPECT_EQ(b.order, std::vector<std::string>{"P0_2_lcd_cs"});
  EXPECT_GT(a.of("SSP0_SCK").size(), 1u);
  EXPECT_GT(b.of("P0_2_lcd_cs").size(), 2u) << "the credits are drawn";
  for (const Change& c : b.of("P0_2_lcd_cs")) EXPECT_GE(c.ns, b_start);
  // Between the traces the hooks were free: the first file saw nothing of it.
  for (const auto& [name, changes] : a.signals)
    for (const Change& c : changes) EXPECT_LE(c.ns, a_end) << name;

  // Watching changed nothing: an untraced board run as long is in the same state.
  vb::Board twin(DEMO_ELF);
  for (int s : {2, 1, 1, 4}) ASSERT_TRUE(twin.run_for(vb::sec(static_cast<std::uint64_t>(s))));
  EXPECT_EQ(twin.now(), board.now());
  EXPECT_EQ(twin.stats().instructions, board.stats().instructions);
  EXPECT_EQ(twin.stats().cycles, board.stats().cycles);
  EXPECT_EQ(twin.ssp0().frames_total(), board.ssp0().frames_total());
  EXPECT_EQ(twin.i2c().log(), board.i2c().log());
  EXPECT_EQ(twin.power().total_charge_uc(), board.power().total_charge_uc());
}

TEST(BoardTraceSignals, GlobsChooseByNameScopeAndBoardNameAndRefuseWhatMatchesNothing) {
  vb::Board board(DEMO_ELF);
  const auto signals = vb::trace::board_signals(board);
  struct Case {
    const char* text;
    std::vector<std::string> chosen;  // empty with `error`
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"wakeup", {"P0_16_wakeup"}},
      {"P1.19", {"P1_19_flash_cs"}},
      {"i2c_*", {"P1_23_i2c_power", "I2C_SCL", "I2C_SDA"}},
      {"SSP1.*, supply_ua", {"SSP1_SCK", "SSP1_MOSI", "SSP1_MISO", "SSP1_CS", "supply_ua"}},
      {"P0_1?_*int*", {"P0_11_rtc_int", "P0_12_key_int", "P0_13_acc_int1", "P0_14_acc_int2"}},
      {"core.mode_*sleep", {"mode_sleep", "mode_deep_sleep"}},
      {"*_[MS][IO]SO", {"SSP0_MISO", "SSP1_MISO"}},
      {"I2C_*,", {}, "empty pattern"},
      {"uart_*", {}, "'uart_*' matches no signal"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto globs = vb::trace::parse_signal_globs(c.text, signals, error);
    if (c.error) {
      EXPECT_FALSE(globs) << c.text;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
      continue;
    }
    ASSERT_TRUE(globs) << c.text << ": " << error;
    std::vector<std::string> chosen;
    for (const auto& s : signals)
      if (vb::trace::signal_chosen(s, *globs)) chosen.push_back(s.name);
    EXPECT_EQ(chosen, c.chosen) << c.text;
  }
}

}  // namespace
