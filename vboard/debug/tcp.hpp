// TCP for the debugger's connection: a listening socket on the loopback address
// only, and one accepted connection, both polled without blocking longer than asked.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb::debug {

class TcpListener {
 public:
  // Listens on 127.0.0.1:port; port 0 takes any free one. Throws vb::Error with
  // a one-line reason when the port cannot be had (in use, not allowed).
  explicit TcpListener(std::uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  // A connection that is waiting, or -1. Never blocks.
  int accept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class TcpConnection {
 public:
  explicit TcpConnection(int fd);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  int fd() const { return fd_; }
  // Sends all of it; false once the peer is gone (and from then on).
  bool send(std::string_view bytes);
  // What has arrived, waiting up to timeout_ms for the first byte: "" when
  // nothing came, nothing once the peer has closed or the connection broke.
  std::optional<std::string> receive(int timeout_ms);
  bool broken() const { return broken_; }

 private:
  int fd_;
  bool broken_ = false;
};

// Waits up to timeout_ms until one of the two descriptors (-1: none) has something
// to read. Returns at once when one already has.
void wait_readable(int fd_a, int fd_b, int timeout_ms);

}  // namespace vb::debug
