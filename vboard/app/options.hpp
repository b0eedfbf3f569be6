// The command line of `vboard`, checked and turned into values. Every time is
// virtual, counted from power-on.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vboard/board/battery.hpp"
#include "vboard/core/time.hpp"

namespace vb::app {

// The board's inputs a user can press.
enum class InputKey { Up, Down, Left, Right, Ok, K1, K2, K3, Wakeup };
inline constexpr int kInputKeys = 9;
const char* input_key_name(InputKey k);
std::optional<InputKey> parse_input_key(std::string_view name);
// "up, down, ..., wakeup", for messages and help.
std::string input_key_list();

// How long a touch lasts when nobody says. The menu takes a key from its
// interrupt, but the clock settings read the keys every 300 ms, SysTick-locked:
// a touch of exactly that period holds across exactly one of those reads,
// wherever it starts. It stays short of the menu's key repeat (800 ms).
inline constexpr Picos kTouchHold = ms(300);
// The 'wakeup' button is held longer: the clock and the slide show sleep in
// power-down between the clock's 1 Hz ticks and look at the button only right
// after a tick, so a press must span one. Nothing reads the button once an
// application has returned to the menu, so holding it on is harmless.
inline constexpr Picos kWakeupHold = ms(1100);
constexpr Picos default_hold(InputKey k) { return k == InputKey::Wakeup ? kWakeupHold : kTouchHold; }

struct Press {
  InputKey key{};
  Picos at = 0;
  Picos hold = kTouchHold;
};

struct Tilt {
  double x = 0, y = 0, z = 1;  // g
  Picos at = 0;                // 0 with `from_start`: before the first instruction
  bool from_start = false;
};

struct Screenshot {
  std::string path;
  std::optional<Picos> at;  // none: at the end of the run
};

struct TrimmerTurn {
  double fraction = 0.5;
  Picos at = 0;
  bool from_start = false;
};

// A device fault put on the board from the command line (--fault).
enum class FaultKind {
  I2cNack,         // i2c-nack:ADDR: the device at ADDR stops acknowledging (dead device)
  I2cHold,         // i2c-hold: SDA or SCL held low by someone: nothing on the bus completes
  I2cArbitration,  // i2c-arbitration: the next transfer loses arbitration at its address byte
  FlashId,         // flash-id:HEX: the serial flash answers this JEDEC id
  FlashBusy,       // flash-busy: the serial flash reports busy and never finishes
};
struct InjectedFault {
  FaultKind kind{};
  std::uint32_t value = 0;        // I2C address or JEDEC id
  Picos at = 0;                   // 0 with `from_start`: before the first instruction
  bool from_start = false;
  std::optional<Picos> duration;  // none: to the end of the run
};
// The forms, for messages and help.
std::string fault_forms();

struct ClockStart {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct Options {
  std::string image;
  std::optional<Picos> duration;  // headless when set
  bool stats = false;
  bool strict = false;  // end the run at the first broken hardware rule
  bool no_fast_forward = false;
  std::vector<Screenshot> screenshots;
  int scale = 4;
  bool plain = false;
  // The supply current: CSV (a row per change, or one per step when non-zero),
  // the plot, and the cell --stats reckons the life on.
  std::optional<std::string> current_csv;
  Picos current_step = 0;
  std::optional<std::string> current_plot;
  Cell battery = cr2032();
  std::vector<Press> presses;
  std::vector<Tilt> tilts;
  std::optional<ClockStart> rtc;  // none: the host's local time
  std::vector<TrimmerTurn> trimmer;
  std::optional<std::string> flash;
  std::optional<std::string> scenario;  // headless: the scenario's steps decide the run's length
  std::optional<std::string> vcd;          // a trace of the whole run
  std::optional<std::string> vcd_signals;  // the signals of every trace, as written (checked against the board)
  std::vector<InjectedFault> faults;
  std::optional<std::uint16_t> gdb_port;  // serve GDB on 127.0.0.1 (0: any free port)
  bool gdb_wait = false;                  // hold the board at the reset vector until a debugger attaches
};

// Parses argv. Returns the options, or an exit status when the program should
// stop now (0 after --help; 2 after a message on stderr for a bad argument).
struct ParseResult {
  Options options;
  std::optional<int> exit_status;
};
ParseResult parse_command_line(int argc, char** argv);

// The pieces, exposed for their messages. Each returns nullopt and sets `error`
// to a sentence naming what is wrong.
std::optional<Press> parse_press(std::string_view text, std::string& error);
std::optional<Tilt> parse_tilt(std::string_view text, std::string& error);
std::optional<Screenshot> parse_screenshot(std::string_view text, std::string& error);
std::optional<TrimmerTurn> parse_trimmer(std::string_view text, std::string& error);
std::optional<ClockStart> parse_clock_start(std::string_view text, std::string& error);
std::optional<InjectedFault> parse_fault(std::string_view text, std::string& error);

}  // namespace vb::app
