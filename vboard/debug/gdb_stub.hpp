// The GDB server of the virtual board as a whole: a listener on 127.0.0.1, one
// debugger at a time (others are turned away), the protocol server for it and
// the board as its target. The caller drives it: poll() for the network, run()
// for the board, in turns, so that the board halts only between slices and
// virtual time never depends on how fast the host is.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "board_target.hpp"
#include "gdb_server.hpp"
#include "tcp.hpp"
#include "vboard/board/board.hpp"

namespace vb::debug {

class GdbStub {
 public:
  // The longest stretch of virtual time the board runs between two looks at
  // the network: a Ctrl-C is seen within it.
  static constexpr Picos kSlice = ms(10);

  // Listens on 127.0.0.1:port (0: any free port); throws vb::Error when the port
  // cannot be had. With `wait_for_debugger` the board stays at the reset vector
  // until a debugger attaches.
  GdbStub(Board& board, std::uint16_t port, bool wait_for_debugger);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  BoardTarget& target() { return target_; }

  // Takes in a debugger that connects and the packets of the attached one,
  // waiting at most timeout_ms for something to arrive.
  void poll(int timeout_ms);
  bool attached() const { return server_ != nullptr; }
  // The board may run now: a debugger let it, or none holds it (and none is
  // awaited).
  bool board_runs() const;
  // Runs the board towards `until` as the debugger asked (to its breakpoints,
  // one step, ...), or freely without one; nothing while it is halted.
  void run(Picos until);
  // The debugger ended the run (kill), or resumed a firmware that faulted and
  // cannot go on.
  bool finished() const { return finished_; }
  // The run is over (its time is up, the user quit): the debugger is told the
  // program exited and let go.
  void end_of_run();

  // A headless run to `end` of virtual time: turns of poll() and run() in
  // slices of at most kSlice, until the end, the debugger finishes the run or
  // the firmware faults with no debugger to look at it.
  void serve_until(Picos end);

 private:
  void drop_connection();

  Board& board_;
  TcpListener listener_;
  BoardTarget target_;
  std::unique_ptr<TcpConnection> connection_;
  std::unique_ptr<GdbServer> server_;
  bool waiting_;
  bool finished_ = false;
};

}  // namespace vb::debug
