// The touch keys' driver on the real image: its initialisation on the bus and on
// the pin interrupt, and the key interrupt handler with the P0.18 marker pulse
// around its read, which leaves the controller's INT high whatever happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.hpp"
#include "vboard/board/pcf8885.hpp"

namespace {

using namespace drivers;

TEST_F(Drivers, KeyInitWritesItsFourCommandsThenArmsChannel2OnP0_12) {
  // Undo what the bring-up set, so that the call has to do it again.
  board.mmio_write(chip::pint(Pint::kCienf), 0x4);
  board.mmio_write(kIcer, 0x4);
  board.mmio_write(kStarterp0, board.mmio_read(kStarterp0) & ~0x4u);
  board.mmio_write(chip::pintsel(2), 0);
  board.call("GPIOSetBitValue", {1, 15, 1});
  board.call("GPIOSetDir", {0, 12, 1});
  board.keys().clear_history();
  board.log_mmio(true);
  call("pcf8885_init");
  board.log_mmio(false);

  EXPECT_EQ(bus(), (Strings{"S 40+ 00+ P", "S 40+ 03+ P", "S 40+ 06+ P", "S 40+ 35+ 14+ P"}));
  EXPECT_EQ(board.keys().commands(), (Bytes{0x00, 0x03, 0x06}));
  EXPECT_EQ(board.mmio_read(chip::pintsel(2)), 12u);
  EXPECT_FALSE(pint(Pint::kIsel) & 0x4) << "edge-sensitive";
  EXPECT_TRUE(pint(Pint::kIenf) & 0x4) << "falling edge";
  EXPECT_TRUE(board.mmio_read(kIser) & 0x4);
  EXPECT_EQ(priority_byte(board, 2), 0x40);
  EXPECT_TRUE(board.mmio_read(kStarterp0) & 0x4) << "wakes from deep-sleep and power-down";
  EXPECT_FALSE(dir(0, 12)) << "P0.12 an input";
  EXPECT_TRUE(dir(1, 15));
  EXPECT_FALSE(board.pin(1, 15).level()) << "controller awake";
  EXPECT_FALSE(board.keys().asleep());
  // Armed only after the last write has ended.
  Picos last_stop = entries(board, I2cLogEntry::Kind::Stop).back().time;
  std::vector<Picos> armed;
  for (const auto& e : board.mmio_log())
    if (e.write && e.address == chip::pint(Pint::kSienf)) armed.push_back(e.time);
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_GT(armed[0], last_stop);
}

// ---- the key interrupt ------------------------------------------------------------------

class KeyHandler : public Drivers {
 protected:
  void SetUp() override {
    Drivers::SetUp();
    board.i2c().clear_log();
    board.net("pwr_irq").record_history();
  }
  // The handler's marker pulses from `from` on, each with the I2C transactions whose
  // START fell inside it.
  void expect_pulse_spans_read(Picos from, std::uint8_t key) {
    auto p = pulses(board.net("pwr_irq"), from);
    ASSERT_EQ(p.size(), 1u);
    const auto& log = board.i2c().log();
    std::vector<I2cLogEntry> read;
    for (const auto& e : log)
      if (e.time >= from) read.push_back(e);
    ASSERT_GE(read.size(), 3u);
    ASSERT_EQ(read[0].kind, I2cLogEntry::Kind::Start);
    ASSERT_EQ(read[2].kind, I2cLogEntry::Kind::Data);
    EXPECT_EQ(read[2].byte, key);
    EXPECT_LT(p[0].first, read[0].time) << "P0.18 up before the START";
    EXPECT_GT(p[0].second, read[2].time) << "and down after the byte";
  }
};

TEST_F(KeyHandler, EachEdgePublishesOneReadingInsideTheMarkerPulse) {
  for (std::uint8_t keys : {std::uint8_t{0x04}, std::uint8_t{0x84}, std::uint8_t{0x00}, std::uint8_t{0x0C}}) {
    SCOPED_TRACE(testing::Message() << "keys 0x" << std::hex << int(keys));
    board.write8(board.address_of("flagCapSenseNew"), 0);
    board.i2c().clear_log();
    Picos t = board.now();
    board.keys().set_keys(keys);
    board.run_for(vb::ms(1));
    EXPECT_EQ(vb::i2c_transactions(board.i2c().log()), Strings{[&] {
                char s[16];
                std::snprintf(s, sizeof s, "S 41+ %02X- P", keys);
                return std::string(s);
              }()});
    EXPECT_EQ(board.read8("capSenseVal"), keys);
    EXPECT_EQ(board.read8("flagCapSenseNew"), 1) << "a release is published like any reading";
    expect_pulse_spans_read(t, keys);
    EXPECT_FALSE(board.keys().interrupt_asserted());
    EXPECT_EQ(board.mmio_read(chip::pint(Pint::kIst)) & 0x4, 0u);
    EXPECT_EQ(board.mmio_read(chip::pint(Pint::kFall)) & 0x4, 0u);
  }
}

TEST_F(KeyHandler, OnlyTheLatestOfTwoReadingsSurvivesUntilTheConsumerLooks) {
  board.write8(board.address_of("flagCapSenseNew"), 0);
  board.keys().set_keys(0x04);
  board.run_for(vb::ms(1));
  board.keys().set_keys(0x08);
  board.run_for(vb::ms(1));
  EXPECT_EQ(vb::i2c_transactions(board.i2c().log()), (Strings{"S 41+ 04- P", "S 41+ 08- P"}));
  EXPECT_EQ(board.read8("capSenseVal"), 0x08);
  EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
}

TEST_F(KeyHandler, WithoutAFallingEdgeTheHandlerReadsNothing) {
  board.write8(board.address_of("flagCapSenseNew"), 0);
  board.write8(board.address_of("capSenseVal"), 0x55);
  // The line pended with the channel's status clear: only the marker pulse.
  Picos t = board.now();
  board.mmio_write(kIspr, 0x4);
  board.run_for(vb::ms(1));
  EXPECT_EQ(pulses(board.net("pwr_irq"), t).size(), 1u);

  // Status set by a rising edge, the falling edge not latched: the status is
  // cleared and nothing read.
  board.mmio_write(chip::pint(Pint::kCienf), 0x4);
  board.mmio_write(chip::pint(Pint::kSienr), 0x4);
  board.keys().set_keys(0x80);  // the line falls; only RISE would raise the status
  board.run_for(vb::ms(1));
  board.mmio_write(chip::pint(Pint::kFall), 0x4);
  t = board.now();
  EXPECT_EQ(call("pcf8885_readSense") & 0xFF, 0x80u);  // the thread's read releases the line
  board.run_for(vb::ms(1));
  EXPECT_EQ(bus(), Strings{"S 41+ 80- P"}) << "the thread's read only";
  EXPECT_EQ(pulses(board.net("pwr_irq"), t).size(), 1u) << "the handler ran";
  EXPECT_EQ(board.mmio_read(chip::pint(Pint::kIst)) & 0x4, 0u);
  EXPECT_EQ(board.read8("flagCapSenseNew"), 0);
  EXPECT_EQ(board.read8("capSenseVal"), 0x55);
}

// The controller holds INT low until its key byte is read, and the pin interrupt
// latches only the falling edge: a handler that let INT stay low after it returned
// would never run again (every later touch unread, the menu repeating a stale key).
// Two ways to get there: a key change right after the read that releases INT, and a
// key read that fails.
constexpr unsigned kKeyReadsPerEdge = 3;  // the first read and the retries while INT stays low

// Passes everything to the controller and runs `after_read` once when the key byte
// has been read, that is the moment the read releases INT.
class KeyTap : public vb::I2cDevice {
 public:
  explicit KeyTap(vb::Pcf8885& keys) : keys_(keys) {}
  std::function<void()> after_read;
  bool start(bool read) override { return keys_.start(read); }
  bool write(std::uint8_t byte) override { return keys_.write(byte); }
  std::uint8_t read() override {
    std::uint8_t b = keys_.read();
    if (after_read) std::exchange(after_read, nullptr)();
    return b;
  }
  void stop() override { keys_.stop(); }
  const char* name() const override { return keys_.name(); }

 private:
  vb::Pcf8885& keys_;
};

class KeysStayAlive : public KeyHandler {
 protected:
  void TearDown() override {
    board.i2c().add_device(vb::Pcf8885::kAddress, board.keys());
    KeyHandler::TearDown();
  }
  // A later touch is read and leaves INT high: the keys are alive.
  void expect_alive(std::uint8_t keys) {
    board.i2c().clear_log();
    board.keys().set_keys(keys);
    board.run_for(vb::ms(2));
    EXPECT_EQ(board.read8("capSenseVal"), keys) << "a later touch was not read";
    EXPECT_FALSE(board.keys().interrupt_asserted());
  }
  // Key read attempts on the bus, failed ones included.
  std::size_t key_reads_on_bus() {
    std::size_t n = 0;
    for (const std::string& t : bus()) n += t.rfind("S 41", 0) == 0 || t.rfind("S AL(41)", 0) == 0;
    return n;
  }
};

// A key change at every 50 ns from the read that releases INT until the handler has
// returned. (A handler that clears the edge latch after the read loses every change
// between the two: 4.3 us with this image's code after the read.)
TEST_F(KeysStayAlive, AChangeAnywhereAfterTheReadThatReleasesIntIsReadAsWell) {
  KeyTap tap{board.keys()};
  board.i2c().add_device(vb::Pcf8885::kAddress, tap);
  constexpr std::uint8_t kFirst = vb::Pcf8885::kKeyUp, kSecond = vb::Pcf8885::kKeyUp | vb::Pcf8885::kKeyOk;
  Picos delay = 0;
  for (;; delay += vb::ns(50)) {
    SCOPED_TRACE(testing::Message() << "change " << static_cast<double>(delay) / 1e6 << " us after the read");
    ASSERT_LT(delay, vb::us(20)) << "the handler never returned after a change";
    board.keys().set_keys(0);
    board.run_for(vb::ms(2));
    board.write8(board.address_of("flagCapSenseNew"), 0);
    board.i2c().clear_log();
    board.net("pwr_irq").clear_history();
    Picos changed = vb::kNever;
    tap.after_read = [&, delay] {
      board.scheduler().after(delay, [&] {
        changed = board.now();
        board.keys().set_keys(kSecond);
      });
    };
    const Picos t = board.now();
    board.keys().set_keys(kFirst);
    board.run_for(vb::ms(2));

    auto p = pulses(board.net("pwr_irq"), t);
    ASSERT_FALSE(p.empty());
    ASSERT_NE(changed, vb::kNever);
    if (changed > p[0].second) break;  // past the handler: an ordinary second touch
    ASSERT_EQ(board.read8("capSenseVal"), kSecond) << "the change was lost";
    ASSERT_FALSE(board.keys().interrupt_asserted()) << "INT left low: no falling edge will come again";
    EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
    EXPECT_EQ(key_reads_on_bus(), 2u) << "one read per falling edge";
    EXPECT_EQ(pint(Pint::kIst) & 0x4, 0u);
    expect_alive(vb::Pcf8885::kKeyDown);
    if (HasFailure()) break;
  }
  EXPECT_GT(delay, vb::us(1)) << "the sweep covered the handler's tail";
}

// A key read that fails leaves INT low; the handler reads again.
TEST_F(KeysStayAlive, AFailedKeyReadIsRepeatedWhileIntStaysLow) {
  struct Case {
    const char* what;
    std::function<void(vb::I2c&)> inject;
    I2cLogEntry::Kind failed;
    const char* failed_read;
  };
  const Case cases[] = {
      {"arbitration lost on the address byte", [](vb::I2c& i2c) { i2c.lose_arbitration_at(0); },
       I2cLogEntry::Kind::ArbitrationLost, "S AL(41)"},
      {"address not acknowledged", [](vb::I2c& i2c) { i2c.set_nack_from(vb::Pcf8885::kAddress, 0); },
       I2cLogEntry::Kind::Address, "S 41- P"},
  };
  std::uint8_t keys = vb::Pcf8885::kKeyUp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.write8(board.address_of("flagCapSenseNew"), 0);
    board.i2c().clear_log();
    c.inject(board.i2c());
    keys = static_cast<std::uint8_t>(keys ^ vb::Pcf8885::kKeyOk);
    board.keys().set_keys(keys);
    // The fault lasts for one attempt.
    ASSERT_TRUE(board.run_until(
        [&] {
          for (const auto& e : board.i2c().log())
            if (e.kind == c.failed && !e.ack) return true;
          return false;
        },
        vb::ms(2)));
    board.i2c().clear_faults();
    board.run_for(vb::ms(2));
    char read[16];
    std::snprintf(read, sizeof read, "S 41+ %02X- P", keys);
    EXPECT_EQ(bus(), (Strings{c.failed_read, read}));
    EXPECT_EQ(board.read8("capSenseVal"), keys);
    EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
    EXPECT_FALSE(board.keys().interrupt_asserted()) << "INT left low after the failed read";
    expect_alive(static_cast<std::uint8_t>(keys | vb::Pcf8885::kKeyDown));
    keys = static_cast<std::uint8_t>(keys | vb::Pcf8885::kKeyDown);
  }
}

// A controller that does not answer at all: the handler gives up after its reads,
// publishes the last byte it has (as after any failed read) and returns.
TEST_F(KeysStayAlive, RepeatedReadsAreBounded) {
  board.keys().set_keys(vb::Pcf8885::kKeyOk);
  board.run_for(vb::ms(2));
  board.write8(board.address_of("flagCapSenseNew"), 0);
  board.i2c().clear_log();
  board.net("pwr_irq").clear_history();
  board.i2c().set_nack_from(vb::Pcf8885::kAddress, 0);
  board.keys().set_keys(vb::Pcf8885::kKeyUp);
  board.run_for(vb::ms(5));
  board.i2c().clear_faults();
  EXPECT_EQ(key_reads_on_bus(), kKeyReadsPerEdge);
  EXPECT_EQ(pulses(board.net("pwr_irq")).size(), 1u);
  EXPECT_FALSE(board.net("pwr_irq").level()) << "the handler returned";
  EXPECT_EQ(board.read8("capSenseVal"), vb::Pcf8885::kKeyOk);
  EXPECT_EQ(board.read8("flagCapSenseNew"), 1);
  EXPECT_FALSE(board.fault().has_value());
}

}  // namespace
