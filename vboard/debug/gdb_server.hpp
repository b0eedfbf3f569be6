// The command set of a GDB server for a Cortex-M0, over an abstract target: the
// registers of the M profile, memory, breakpoints and watchpoints, running and
// stopping, and monitor commands. It speaks the protocol of rsp.hpp to one
// debugger through a byte sink; it knows neither sockets nor the board.
//
// The server never runs the target itself. A resume packet calls
// DebugTarget::resume() and leaves the server `running()`; whoever drives the
// target runs it and calls report_stop() when it stops. A 0x03 from the debugger
// while running calls DebugTarget::halt() and answers at once.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rsp.hpp"

namespace vb::debug {

// The registers in the order of the target description and the 'g' packet.
enum Register : int {
  kR0 = 0,
  kSp = 13,
  kLr = 14,
  kPc = 15,
  kXpsr = 16,
  kMsp = 17,
  kPsp = 18,
  kPrimask = 19,
  kControl = 20,
  kRegisterCount = 21,
};
const char* register_name(int n);

enum class BreakKind : std::uint8_t { Software, Hardware };
enum class WatchKind : std::uint8_t { Write, Read, Access };

struct StopEvent {
  enum class Kind : std::uint8_t {
    Halted,            // halted on the debugger's arrival or by a monitor command
    Step,              // a step or a range step finished
    Breakpoint,        // at a breakpoint of `breakpoint` kind
    Watchpoint,        // after an access to `address` of a `watch` watchpoint
    BreakInstruction,  // at a BKPT instruction
    Interrupted,       // the debugger's Ctrl-C
    Fault,             // the firmware faulted (the fault report says how)
    Exited,            // the run ended with exit status `code`
    Terminated,        // the run cannot go on (signal `code`)
  };
  Kind kind = Kind::Halted;
  BreakKind breakpoint = BreakKind::Software;
  WatchKind watch = WatchKind::Write;
  std::uint32_t address = 0;
  int code = 0;
};

struct ResumeRequest {
  enum class Mode : std::uint8_t { Continue, Step, RangeStep };
  Mode mode = Mode::Continue;
  // RangeStep: step again while start <= pc < end.
  std::uint32_t start = 0, end = 0;
};

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
  // A debugger arrived: the target halts between two instructions (BKPT now
  // halts too). Returns what it is stopped for.
  virtual StopEvent attach() = 0;
  // The debugger left: its breakpoints and watchpoints go and the target runs on.
  virtual void detach() = 0;
  // The debugger ends the run.
  virtual void kill() = 0;

  virtual std::uint32_t read_register(int n) = 0;
  virtual bool write_register(int n, std::uint32_t value) = 0;
  // Reads up to `size` bytes; returns how many, up to the first byte that does
  // not answer. Reads of peripheral registers act as the core's reads would.
  virtual std::size_t read_memory(std::uint32_t address, std::uint8_t* out, std::size_t size) = 0;
  virtual bool write_memory(std::uint32_t address, const std::uint8_t* data, std::size_t size) = 0;

  virtual bool insert_breakpoint(BreakKind kind, std::uint32_t address) = 0;
  virtual bool remove_breakpoint(BreakKind kind, std::uint32_t address) = 0;
  virtual bool insert_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t size) = 0;
  virtual bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t size) = 0;

  // Lets the target run as asked; its stop comes later through report_stop().
  virtual void resume(const ResumeRequest& how) = 0;
  // Stops a running target now, between two instructions.
  virtual void halt() = 0;
  // A monitor command line ("reset", "time", ...); returns the text to show.
  virtual std::string monitor(std::string_view command) = 0;
};

class GdbServer {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  enum class Session : std::uint8_t { Open, Detached, Killed, Ended };

  // Attaches to the target at once: it is halted from here on until a resume.
  GdbServer(DebugTarget& target, Sink sink);
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // Bytes from the debugger.
  void receive(std::string_view bytes);
  // The target stopped while running: tells the debugger.
  void report_stop(const StopEvent& stop);
  // The run is over (Exited or Terminated): tells the debugger, which then has
  // no target any more.
  void end(const StopEvent& how);

  bool running() const { return running_; }
  Session session() const { return session_; }
  bool acknowledging() const { return acks_; }

  // The target description that qXfer:features:read serves.
  static std::string_view target_xml();

 private:
  void handle(const rsp::Decoder::Event& e);
  void packet(std::string_view p);
  void send(std::string_view payload);
  std::string stop_reply(const StopEvent& e);

  // One function per packet family; each returns the reply payload.
  std::string q_supported(std::string_view features);
  std::string q_xfer(std::string_view args);
  std::string q_rcmd(std::string_view hex);
  std::string read_registers();
  std::string write_registers(std::string_view hex);
  std::string read_register(std::string_view args);
  std::string write_register(std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string breakpoint(std::string_view args, bool insert);
  // Returns false when the packet was not a valid resume (its reply is set).
  bool resume(const ResumeRequest& how, std::string_view address, std::string& reply);
  bool v_cont(std::string_view actions, std::string& reply);

  DebugTarget& target_;
  Sink sink_;
  rsp::Decoder decoder_;
  std::vector<rsp::Decoder::Event> events_;
  std::string last_sent_;
  StopEvent stop_;
  bool running_ = false;
  bool acks_ = true;
  bool client_swbreak_ = false;
  bool client_hwbreak_ = false;
  Session session_ = Session::Open;
};

}  // namespace vb::debug
