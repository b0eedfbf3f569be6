// The ELF loader on damaged and mislinked images: every program header is
// checked against the memory map and the file before anything is read, only
// flash is loaded (as a programmer writes it), and what an image leaves out
// reads as erased flash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "elf_builder.hpp"
#include "vboard/board/board.hpp"
#include "vboard/core/bus.hpp"
#include "vboard/core/image.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;


// Vectors, then a branch-to-self as the reset handler at 0x100.
Bytes boot_block() {
  Bytes b(0x102, 0xFF);
  const Bytes v = elf_builder::vectors(0x10001000, 0x101);
  std::copy(v.begin(), v.end(), b.begin());
  b[0x100] = 0xFE;  // b .
  b[0x101] = 0xE7;
  return b;
}

class ImageLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(BUILD_DIR) / "image_loader_test_files" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  std::string write(const std::string& name, const Bytes& bytes, std::uint64_t size = 0) const {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    if (size) fs::resize_file(p, size);  // a sparse tail
    return p;
  }
  // The loader's message for `path`, or "" when it loaded.
  static std::string refusal(const std::string& path, bool check_vectors = true) {
    try {
      vb::Board b(path, check_vectors);
    } catch (const vb::Error& e) {
      return e.what();
    }
    return "";
  }
  fs::path dir_;
};

TEST_F(ImageLoader, AWellFormedImageBootsAndErasedFlashFillsTheGaps) {
  const std::string p = write("good.elf", elf_builder::build({{0, boot_block()}}));
  vb::Board b(p);
  EXPECT_EQ(b.read32(0x104), 0xFFFFFFFFu) << "past the image: erased flash";
  EXPECT_TRUE(b.run_for(vb::ms(1)));
  EXPECT_EQ(b.cpu().reg(15), 0x100u);
}

// Refusals: each names the file and what is wrong with it; none reads a segment
// it then refuses.
TEST_F(ImageLoader, BadProgramHeadersAreRefusedBeforeAnythingIsRead) {
  const std::uint32_t flash_size = vb::MemoryMap::lpc11u14().flash().size;
  const std::string flash_kb = std::to_string(flash_size / 1024) + " KB flash";
  Bytes data(0x84, 0x5A);
  // .data linked to RAM without a load address in flash.
  const std::string ram_data = write(
      "ram_data.elf",
      elf_builder::build({{0, boot_block()}, {0x10000000, data, PF_R | PF_W}}));
  // Code placed past the end of the flash, and a segment that straddles it.
  const std::string past_end =
      write("past_end.elf", elf_builder::build({{0, boot_block()}, {flash_size, {0, 0}}}));
  const std::string straddles =
      write("straddles.elf", elf_builder::build({{0, boot_block()}, {flash_size - 2, {1, 2, 3, 4}}}));
  // 200 segments of 64 MB each, all from offset 8192 of a sparse file of 64 MB
  // that holds 8 KB: 12.8 GB to read.
  std::vector<elf_builder::Segment> huge;
  for (int i = 0; i < 200; ++i) huge.push_back({0, {}, PF_R | PF_X, 64u << 20, 8192});
  const std::string sparse = write("sparse.elf", elf_builder::build(huge), 8192 + (64ull << 20));
  // One 64 MB segment in a small file.
  const std::string big_segment = write("big_segment.elf", elf_builder::build({{0, {}, PF_R | PF_X, 64u << 20, 64}}));
  // A segment whose bytes lie past the end of the file.
  const std::string truncated = write("truncated.elf", elf_builder::build({{0, boot_block(), PF_R | PF_X, 0x102, 4096}}));
  // Two segments loading the same bytes.
  const std::string overlap = write("overlap.elf", elf_builder::build({{0, boot_block()}, {0x80, {1, 2, 3, 4}}}));
  // No vector table: the words read as erased flash, whose sum is not zero.
  const std::string no_vectors = write("no_vectors.elf", elf_builder::build({{0x100, {0xFE, 0xE7}}}));

  struct Case {
    std::string path;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {ram_data, {"0x10000000", "132 bytes", "linked to RAM", "AT> flash"}},
      {past_end, {"outside the " + flash_kb, bytes::hex_word(flash_size)}},
      {straddles, {"outside the " + flash_kb}},
      {sparse, {"outside the " + flash_kb, "67108864 bytes at 0x00000000"}},
      {big_segment, {"outside the " + flash_kb}},
      {truncated, {"is truncated", "runs past the end of the file"}},
      {overlap, {"overlaps an earlier segment at 0x00000080"}},
      {no_vectors, {"would not boot", "sum to 0xfffffff8"}},
      {dir_.string(), {"is a directory"}},
      {"/dev/null", {"is not a regular file"}},
  };
  for (const Case& c : cases) {
    const std::string why = refusal(c.path);
    EXPECT_NE(why, "") << c.path << " was loaded";
    EXPECT_NE(why.find(c.path), std::string::npos) << why;
    for (const std::string& s : c.says) EXPECT_NE(why.find(s), std::string::npos) << c.path << ": " << why;
  }
}

}  // namespace
