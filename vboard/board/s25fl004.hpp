// S25FL004K: 4 Mbit (512 KB) SPI NOR flash, 256-byte pages, 4 KB sectors, on SSP1.
//
// Pins: chip select /CS (active low) and the board's supply switch (P1.16, low =
// powered). The device decodes bits in SPI mode 0/3, most significant bit first,
// so frames of any size work; the board uses 8-bit frames.
//
// Commands (opcode, then what follows while /CS stays low):
//   0x03 read data      3 address bytes, then data from the address on
//   0x0B fast read      3 address bytes, 1 dummy byte, then data
//                       (both reads wrap from the last byte to address 0)
//   0x05 read status 1  the status byte, again and again (BUSY bit 0, WEL bit 1;
//                       each repetition shows the status at that moment)
//   0x35 read status 2  0x00 again and again (no quad mode, no protection)
//   0x9F JEDEC id       EF 40 13, then the same three again (options change it)
//   0x90 manufacturer / device id: 3 address bytes (bit 0 picks the order), then
//                       EF 12 or 12 EF, repeating
//   0xAB release from deep power-down; clocked further: 3 dummy bytes, then the
//                       device id 0x12 repeating. Takes effect when /CS rises.
//   0xB9 deep power-down: entered when /CS rises after exactly one byte
//   0x06 / 0x04 write enable / disable: when /CS rises after exactly one byte
//   0x02 page program   3 address bytes, 1..256 data bytes (wrapping inside the
//                       page); programmed when /CS rises on a byte boundary
//   0x20 / 0x52 / 0xD8  erase 4 KB sector / 32 KB block / 64 KB block: 3 address
//                       bytes, started when /CS rises after exactly four bytes
//   0xC7 / 0x60 chip erase: when /CS rises after exactly one byte
// Program and erase need the write-enable latch (WEL), which they clear. Bits are
// only ever programmed from 1 to 0 (new = old & data).
//
// Data-sheet rules the board holds the firmware to (each breach goes to the rule
// log as well as the notes):
// - SPI modes 0 and 3 (the port garbles a frame in mode 1 or 2); SCK at most
//   50 MHz during Read Data (0x03), 104 MHz otherwise.
// - Power-up: /CS must be high while the supply comes up (it follows VCC; kind
//   "cs-low-at-power-up"), and the first /CS fall comes no sooner than tVSL
//   (10 us) after it; a command before that, or with the supply off, is ignored
//   (kind "power-up"). Program and erase are refused until tPUW after power-up;
//   the data sheet gives 1 to 10 ms, and 10 ms is the figure a driver must wait.
// - The protocol: whole bytes, the byte counts each command takes, write enable
//   before program and erase, nothing but status reads while busy, nothing but
//   0xAB in deep power-down, tRES1 after 0xAB (kinds "flash-command" and
//   "flash-timing"). The device ignores such commands.
//
// Decisions where the device leaves room:
// - Unpowered: no answer (MISO reads all ones, the pad's pull-up), commands are
//   counted but not decoded. Removing the supply loses the volatile state (WEL,
//   deep power-down, an operation in progress); the array keeps its contents.
//   After power-up the device is in standby, not in deep power-down. A /CS already
//   low when the supply comes up does not start a command: the device waits for
//   /CS to rise first.
// - Deep power-down: only 0xAB is decoded; everything else is ignored (logged as
//   not accepted) and MISO stays high. Release takes tRES1 (3 us) from /CS rising;
//   commands in that window are ignored and noted (the device is not awake yet),
//   so a driver that does not wait reads all ones. 0xAB sent to a device in
//   standby changes nothing and needs no wait.
// - Deep power-down is entered at once when /CS rises (tDP, 3 us, is not modelled).
// - BUSY: program and erase apply their change to the array when they start; the
//   busy window (set_busy_times) is timing only. BUSY falls, and WEL clears, in a
//   scheduled event. While busy only 0x05 and 0x35 are decoded.
// - MISO while the device drives nothing (opcode and address phases, unknown
//   opcodes) is all ones.
// - set_busy_stuck(true) makes BUSY read 1 for ever (a test of drivers that poll).
// - Unknown opcodes, wrong byte counts and refused commands are noted (and
//   reported), not fatal.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "power_up.hpp"
#include "vboard/core/buses.hpp"
#include "vboard/core/net.hpp"
#include "vboard/core/notes.hpp"
#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

// One /CS-low period as the device saw it, logged when /CS rises.
struct FlashCommand {
  Picos time = 0;            // /CS fell
  Picos end = 0;             // /CS rose
  std::uint8_t opcode = 0;   // 0 when no whole byte arrived (see bytes)
  std::uint32_t address = 0; // 24-bit address for the commands that take one, else 0
  std::uint32_t bytes = 0;   // whole bytes clocked during the period, opcode included
  bool has_address = false;  // all three address bytes arrived
  bool accepted = true;      // false: ignored (unpowered, deep power-down, waking, busy, unknown)
};

class S25fl004 : public SpiDevice {
 public:
  static constexpr std::uint32_t kSize = 512 * 1024;
  static constexpr std::uint32_t kPageSize = 256;
  static constexpr std::uint32_t kSectorSize = 4096;
  static constexpr std::uint32_t kJedecId = 0xEF4013;  // manufacturer, memory type, capacity
  static constexpr std::uint8_t kDeviceId = 0x12;      // as 0xAB and 0x90 report it
  static constexpr Picos kTres1 = us(3);               // release from deep power-down
  static constexpr Picos kTvsl = us(10);               // supply up to the first /CS fall
  static constexpr Picos kTpuw = ms(10);               // supply up to the first program or erase
  static constexpr std::uint64_t kMaxReadSckHz = 50'000'000;   // Read Data (0x03)
  static constexpr std::uint64_t kMaxSckHz = 104'000'000;      // every other command

  // Opcodes.
  static constexpr std::uint8_t kWriteEnable = 0x06, kWriteDisable = 0x04, kReadStatus1 = 0x05,
                                kReadStatus2 = 0x35, kRead = 0x03, kFastRead = 0x0B, kPageProgram = 0x02,
                                kSectorErase = 0x20, kBlockErase32 = 0x52, kBlockErase64 = 0xD8,
                                kChipErase = 0xC7, kChipErase2 = 0x60, kDeepPowerDown = 0xB9,
                                kRelease = 0xAB, kManufacturerId = 0x90, kJedec = 0x9F;
  // Status register 1.
  static constexpr std::uint8_t kStatusBusy = 0x01, kStatusWel = 0x02;

  enum class State : std::uint8_t { Unpowered, Standby, DeepPowerDown, Waking };

  struct Options {
    bool power_active_low = true;      // the board's switch: powered while its pin is low
    std::uint32_t jedec_id = kJedecId;  // what 0x9F answers
    Picos page_program_time = us(700);  // typical tPP
    Picos sector_erase_time = ms(30);   // typical tSE (4 KB); 32/64 KB blocks and the chip scale from it
    std::size_t log_limit = 4096;       // newest commands kept in log()
  };

  // cs: /CS, active low. power: the supply switch pin, polarity in options. Both
  // nets must outlive the device. The array starts erased (all 0xFF).
  S25fl004(Scheduler& scheduler, Net& cs, Net& power, Options options);
  S25fl004(Scheduler& scheduler, Net& cs, Net& power) : S25fl004(scheduler, cs, power, Options{}) {}
  ~S25fl004() override;
  S25fl004(const S25fl004&) = delete;
  S25fl004& operator=(const S25fl004&) = delete;

  // ---- SpiDevice -------------------------------------------------------------
  bool selected() const override;
  std::uint16_t transfer(std::uint16_t mosi, unsigned bits) override;
  const char* name() const override { return "flash"; }
  unsigned spi_modes() const override { return kMode0 | kMode3; }
  std::uint64_t max_sck_hz() const override;

  // Breaches of the data sheet's rules go here too (device "flash").
  void set_rule_log(RuleLog* rules) { supply_.set_rule_log(rules, "flash"); }

  // ---- contents --------------------------------------------------------------
  // Whole array from a file: a shorter file is padded with 0xFF (erased), a longer
  // one or a missing / unreadable one throws vb::Error naming the file.
  void load_file(const std::string& path);
  // Same rule for bytes in memory (throws vb::Error when longer than the array).
  void load(std::span<const std::uint8_t> bytes);
  // Back door for tests and tools: writes bytes at an offset (no wrap; throws
  // vb::Error past the end), and reads the array.
  void poke(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  const std::array<std::uint8_t, kSize>& contents() const { return *array_; }

  // ---- test switches ---------------------------------------------------------
  void set_jedec_id(std::uint32_t id) { options_.jedec_id = id & 0xFFFFFF; }
  void set_busy_stuck(bool stuck) { busy_stuck_ = stuck; }
  void set_busy_times(Picos page_program, Picos sector_erase) {
    options_.page_program_time = page_program;
    options_.sector_erase_time = sector_erase;
  }

  // ---- state -----------------------------------------------------------------
  State state() const { return state_; }
  bool powered() const { return state_ != State::Unpowered; }
  bool busy() const { return busy_ || busy_stuck_; }
  bool write_enabled() const { return wel_; }
  std::uint8_t status1() const;
  // True while a read command is streaming data (for the power estimate).
  bool reading() const { return phase_ == Phase::Data && (opcode_ == kRead || opcode_ == kFastRead); }

  const std::deque<FlashCommand>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // Bytes clocked at the device while it had no supply.
  std::uint64_t unpowered_bytes() const { return unpowered_bytes_; }
  const std::vector<ModelNote>& notes() const { return notes_.all(); }
  void clear_notes() { notes_.clear(); }

  // Board power-on: volatile state from the nets again, logs and notes cleared.
  // The array keeps its contents.
  void reset();

 private:
  enum class Phase : std::uint8_t { Idle, Opcode, Address, Dummy, Data, Ignore };

  void on_cs(bool level);
  void on_power(bool level);
  void begin_command();
  void end_command();
  std::uint8_t next_output();  // MISO byte for the byte about to be clocked
  void byte_in(std::uint8_t b);
  void opcode_in(std::uint8_t op);
  void finish_write_command();
  void start_busy(Picos duration);
  void busy_done();
  void note(std::string text);
  // A breach of the data sheet: noted, and reported to the rule log.
  void breach(const char* kind, std::string text);
  bool cs_active() const { return !cs_.level(); }
  bool supply_on() const { return options_.power_active_low ? !power_.level() : power_.level(); }

  Scheduler& scheduler_;
  Net& cs_;
  Net& power_;
  Options options_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<std::array<std::uint8_t, kSize>> array_;
  PowerUp supply_;
  bool unpowered_reported_ = false;  // once per /CS period

  State state_ = State::Unpowered;
  bool wel_ = false;
  bool busy_ = false;
  bool busy_stuck_ = false;
  Scheduler::EventId busy_event_ = 0;
  Scheduler::EventId wake_event_ = 0;

  // Current /CS-low period.
  Phase phase_ = Phase::Idle;
  FlashCommand cmd_{};
  std::uint8_t opcode_ = 0;
  unsigned addr_bytes_ = 0;
  unsigned dummy_left_ = 0;
  std::uint32_t addr_ = 0;   // running data address
  std::uint32_t data_index_ = 0;
  std::uint8_t in_shift_ = 0;
  unsigned in_bits_ = 0;
  std::uint8_t out_byte_ = 0xFF;
  std::vector<std::uint8_t> page_;  // page program data as received

  std::deque<FlashCommand> log_;
  std::uint64_t unpowered_bytes_ = 0;
  NoteLog notes_;
};

const char* to_string(S25fl004::State s);

}  // namespace vb
