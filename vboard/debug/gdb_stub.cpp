/*
 * Shares one thread of control between a GDB connection and the board. serve_until() alternates
 * poll(), which accepts, reads and drops connections, with run(), which advances virtual time by
 * at most a slice. While server_ exists the debugger decides whether the board runs; without it
 * the board runs freely unless a debugger is still awaited. finished_ ends the loop for good.
 */
#include "gdb_stub.hpp"

#include <unistd.h>

#include <algorithm>

namespace vb::debug {

GdbStub::GdbStub(Board& board, std::uint16_t port, bool wait_for_debugger)
    : board_(board), listener_(port), target_(board), waiting_(wait_for_debugger) {}

GdbStub::~GdbStub() { drop_connection(); }

void GdbStub::drop_connection() {
  // In the other states the target was already detached, killed or told of the end.
  if (server_ && server_->session() == GdbServer::Session::Open) target_.detach();  // gone without a word
  // The server goes first, as its sink holds a bare pointer to the connection.
  server_.reset();
  connection_.reset();
}

void GdbStub::poll(int timeout_ms) {
  wait_readable(listener_.fd(), connection_ ? connection_->fd() : -1, timeout_ms);
  for (int fd; (fd = listener_.accept()) >= 0;) {
    if (connection_) {
      ::close(fd);  // one debugger at a time
      continue;
    }
    connection_ = std::make_unique<TcpConnection>(fd);
    TcpConnection* c = connection_.get();
    server_ = std::make_unique<GdbServer>(target_, [c](std::string_view bytes) { c->send(bytes); });
    waiting_ = false;
  }
  if (!connection_) return;
  const auto bytes = connection_->receive(0);
  // No value means the connection is gone; an empty one only that nothing has arrived.
  if (!bytes) {
    drop_connection();
    return;
  }
  if (!bytes->empty()) server_->receive(*bytes);
  switch (server_->session()) {
    case GdbServer::Session::Open: break;
    case GdbServer::Session::Killed:
      finished_ = true;
      drop_connection();
      break;
    case GdbServer::Session::Detached:
    case GdbServer::Session::Ended: drop_connection(); break;
  }
}

bool GdbStub::board_runs() const {
  if (finished_) return false;
  if (server_) return server_->running();
  return !waiting_;
}

void GdbStub::run(Picos until) {
  if (!board_runs() || board_.now() >= until) return;
  if (!server_) {
    board_.run_until([this] { return board_.fault().has_value(); }, until - board_.now());
    return;
  }
  const auto stop = target_.run(until);
  if (!stop) return;
  if (stop->kind == StopEvent::Kind::Terminated) {
    server_->end(*stop);
    finished_ = true;
    drop_connection();
    return;
  }
  server_->report_stop(*stop);
}

void GdbStub::end_of_run() {
  if (server_) server_->end(StopEvent{StopEvent::Kind::Exited});
  drop_connection();
}

void GdbStub::serve_until(Picos end) {
  while (!finished_ && board_.now() < end) {
    if (board_.fault() && !attached()) break;  // ends as it would without a debugger
    // While the board is held, the network is all there is to wait for.
    poll(board_runs() ? 0 : 50);
    // Asked again because poll() may have halted, resumed or finished the run.
    if (board_runs()) run(std::min(end, board_.now() + kSlice));
  }
  end_of_run();
}

}  // namespace vb::debug
