#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vb {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw Error("'" + path + "': " + reason);
}

std::string errno_text() { return std::strerror(errno); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports whether the last writes reached the file.
  bool close() {
    int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path, std::size_t limit) {
  Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail(path, "cannot open: " + errno_text());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail(path, "cannot open: " + errno_text());
  if (S_ISDIR(st.st_mode)) fail(path, "is a directory");
  const std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
  std::vector<std::uint8_t> bytes;
  // A regular file says its size; a device or a pipe is read in chunks.
  std::size_t chunk = 64 * 1024;
  if (S_ISREG(st.st_mode) && st.st_size >= 0) chunk = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, want));
  while (bytes.size() < want) {
    const std::size_t at = bytes.size();
    const std::size_t n = std::min(chunk, want - at);
    bytes.resize(at + n);
    const ssize_t r = ::read(in.fd, bytes.data() + at, n);
    if (r < 0 && errno == EINTR) {
      bytes.resize(at);
      continue;
    }
    if (r < 0) fail(path, "read error: " + errno_text());
    bytes.resize(at + static_cast<std::size_t>(r));
    if (r == 0) break;
    chunk = std::min<std::size_t>(chunk * 2, 16u << 20);
  }
  return bytes;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) throw Error("no file name given");
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) fail(path, "is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a FIFO or a socket: there is nothing to replace, and the node is
    // not ours to remove.
    Fd out{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
    if (out.fd < 0) fail(path, "cannot open for writing: " + errno_text());
    if (!write_all(out.fd, bytes)) fail(path, "write failed: " + errno_text());
    if (!out.close()) fail(path, "write failed: " + errno_text());
    return;
  }

  // The file a symbolic link names is the one replaced; the link stays.
  std::string target = path;
  if (exists) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  // A new name beside the target (same file system, so the rename is atomic),
  // created exclusively so that nothing already there is touched.
  std::string temp;
  Fd out;
  for (unsigned n = 0; n < 1000 && out.fd < 0; ++n) {
    temp = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(n);
    out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0 && errno != EEXIST) fail(path, "cannot create a file beside it: " + errno_text());
  }
  if (out.fd < 0) fail(path, "cannot create a file beside it: " + errno_text());
  auto give_up = [&](const std::string& reason) {
    ::unlink(temp.c_str());
    fail(path, reason);
  };
  // The replacement keeps the old file's permissions.
  if (exists && ::fchmod(out.fd, st.st_mode & 07777) != 0) give_up("cannot set permissions: " + errno_text());
  if (!write_all(out.fd, bytes)) give_up("write failed: " + errno_text());
  if (!out.close()) give_up("write failed: " + errno_text());
  if (::rename(temp.c_str(), target.c_str()) != 0) give_up("cannot replace it: " + errno_text());
}

std::string flush_error(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0) return errno ? errno_text() : "write error";
  if (std::ferror(stream)) return "write error";
  return "";
}

}  // namespace vb
