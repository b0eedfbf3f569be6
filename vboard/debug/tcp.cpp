#include "tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vboard/core/image.hpp"

namespace vb::debug {

namespace {
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }
}  // namespace

TcpListener::TcpListener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Error(std::string("cannot open a socket: ") + std::strerror(errno));
  // A port left in TIME_WAIT by the previous run may be taken again; one that
  // another program listens on may not (bind still fails for it).
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another host
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd_, 1) < 0) {
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    if (e == EADDRINUSE) throw Error("port " + std::to_string(port) + " on 127.0.0.1 is in use");
    throw Error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  set_nonblocking(fd_);
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

int TcpListener::accept() {
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  // Packets are small and answered one by one: no waiting to fill a segment.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

TcpConnection::TcpConnection(int fd) : fd_(fd) {}

TcpConnection::~TcpConnection() { ::close(fd_); }

bool TcpConnection::send(std::string_view bytes) {
  while (!broken_ && !bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken_ = true;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return !broken_;
}

std::optional<std::string> TcpConnection::receive(int timeout_ms) {
  if (broken_) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0 && errno != EINTR) broken_ = true;
  if (r <= 0) return broken_ ? std::nullopt : std::optional<std::string>(std::string());
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::string();
  if (n <= 0) {  // 0: the peer closed its side
    broken_ = true;
    return std::nullopt;
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

void wait_readable(int fd_a, int fd_b, int timeout_ms) {
  pollfd p[2] = {{fd_a, POLLIN, 0}, {fd_b, POLLIN, 0}};
  ::poll(p, 2, timeout_ms < 0 ? 0 : timeout_ms);  // a negative fd is skipped by poll
}

}  // namespace vb::debug
