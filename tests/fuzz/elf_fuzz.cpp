// Fuzz target: any bytes as a firmware image file. Loading must either give an
// image whose segments all lie in flash, or be refused with vb::Error; the
// queries a fault report makes must work on whatever loaded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vboard/core/error.hpp"
#include "vboard/core/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The loader reads a path: the bytes go to a file in memory.
  const int fd = ::memfd_create("image", 0);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  try {
    const vb::Image img = vb::Image::load_elf("/proc/self/fd/" + std::to_string(fd));
    for (const vb::Segment& s : img.segments())
      if (!vb::flash_holds(s.address, s.bytes.size())) std::abort();
    (void)img.vector_checksum_ok();
    for (std::uint32_t a : {0u, img.vector(1), img.vector(3), 0xFFFFFFFFu}) (void)img.describe(a);
    (void)img.find("main");
  } catch (const vb::Error&) {
  }
  ::close(fd);
  return 0;
}
