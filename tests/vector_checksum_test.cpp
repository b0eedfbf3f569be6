// The image tool that puts the boot ROM's vector checksum into slot 7: it must
// patch ELF and flat images so that slots 0..7 sum to zero, and refuse
// anything that is not a Cortex-M0 image without touching the file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test writes an input file into its own directory, runs the command-line tool on it through
// a shell, then judges the exit status, the captured output and the bytes left on disk. The
// fixture supplies the directory, `put` places a file there and `run` starts the tool. The byte
// helpers let a test damage a real build product in one precise spot and read the result back.
// Exit status 0 means success, 1 a failed check or refused file, and 2 bad arguments.
const std::string kTool = std::string(BUILD_DIR) + "/firmware/vector_checksum";
const std::string kBin = std::string(BUILD_DIR) + "/firmware/demo.bin";

Bytes read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty vector, not as an error.
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& b) {
  // The temporary stream is closed at the end of this statement, so the tool sees the complete
  // file when it starts.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

std::uint32_t word(const Bytes& b, std::size_t at) {
  // Little-endian. The top byte is cast first because shifting it as an int could reach the sign
  // bit. The caller must ensure that at + 3 is inside the buffer.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void set_word(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t slot_sum(const Bytes& b, std::size_t at) {
  std::uint32_t sum = 0;
  // Unsigned addition wraps modulo 2^32, which is the sense in which the slots sum to zero.
  for (int slot = 0; slot < 8; ++slot) sum += word(b, at + 4 * slot);
  return sum;
}

struct ToolResult {
  int status;
  std::string output;
};

class VectorChecksum : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(BUILD_DIR) / "vector_checksum_test" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers from an earlier run must not pass for this run's files.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
  }

  // The shell splits `args` at spaces, so one string can carry several arguments. Every run
  // overwrites output.txt.
  ToolResult run(const std::string& args) {
    std::string out = (dir / "output.txt").string();
    int rc = std::system((kTool + " " + args + " >" + out + " 2>&1").c_str());
    std::ifstream in(out);
    // -1 stands for a tool that did not exit normally, so a crash cannot match an expected status.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1,
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
  }

  std::string put(const std::string& name, const Bytes& b) {
    std::string path = (dir / name).string();
    write_file(path, b);
    return path;
  }

  fs::path dir;
};

TEST_F(VectorChecksum, PatchesTheElfAndTheFlatImage) {
  const Bytes bin = read_file(kBin);
  const Bytes elf = read_file(DEMO_ELF);
  // Slot 7 occupies bytes 28 to 31. The search below uses only the 28 bytes before it, so the
  // match does not depend on the ELF's checksum.
  ASSERT_GE(bin.size(), 32u);
  // The vector table's bytes sit somewhere in the ELF file; find them by
  // content so that this test does not parse ELF the way the tool does.
  auto found = std::search(elf.begin(), elf.end(), bin.begin(), bin.begin() + 28);
  ASSERT_NE(found, elf.end());
  std::size_t at = static_cast<std::size_t>(found - elf.begin());

  // Starting from 0 alone would not expose a tool that adds the old slot 7 into its sum; with
  // 0x12345678 the total would be off by that amount.
  for (std::uint32_t bad : {0u, 0x12345678u}) {
    SCOPED_TRACE(bad);
    Bytes e = elf, b = bin;
    set_word(e, at + 28, bad);
    set_word(b, 28, bad);
    std::string pe = put("demo.elf", e), pb = put("demo.bin", b);
    ToolResult r = run(pe + " " + pb);
    ASSERT_EQ(r.status, 0) << r.output;
    Bytes e2 = read_file(pe), b2 = read_file(pb);
    EXPECT_EQ(slot_sum(e2, at), 0u);
    EXPECT_EQ(slot_sum(b2, 0), 0u);
    EXPECT_EQ(word(e2, at + 28), word(bin, 28)) << "the build's image carries the same checksum";
    // Putting the starting value back lets one whole-file comparison cover every other byte.
    set_word(e2, at + 28, bad);
    EXPECT_EQ(e2, e) << "only slot 7 changes";
    EXPECT_EQ(run("--check " + pe + " " + pb).status, 0);
  }
}

TEST_F(VectorChecksum, CheckFailsOnAWrongSum) {
  Bytes b = read_file(kBin);
  // One more in slot 7 turns a sum of 0 into 1.
  set_word(b, 28, word(b, 28) + 1);
  std::string p = put("demo.bin", b);
  ToolResult r = run("--check " + p);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("not 0"), std::string::npos) << r.output;
  EXPECT_EQ(read_file(p), b);
}

TEST_F(VectorChecksum, RefusesWhatIsNotAnM0ImageAndLeavesItAlone) {
  const Bytes elf = read_file(DEMO_ELF);
  const Bytes bin = read_file(kBin);
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  // The buffer is taken by value, so each case damages its own copy.
  auto patched = [](Bytes b, std::size_t at, std::uint8_t v) { b[at] = v; return b; };
  auto with_word = [](Bytes b, std::size_t at, std::uint32_t v) { set_word(b, at, v); return b; };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  // The ELF cases alter single header fields: byte 4 is the class, 5 the byte order, 16 the file
  // type, 18 the machine and 28 the program header offset. Sixty bytes hold the whole 52-byte
  // header but no complete program header. The text is longer than 32 bytes, so it gets as far as
  // the slot 0 test, where "this" reads as 0x73696874. Clearing bit 0 of slot 1 removes the Thumb
  // marker from the reset address.
  const Case cases[] = {
      {"text", text("this is a text file and certainly not a firmware image\n"), "slot 0"},
      {"short", text("0123456789"), "neither an ELF file nor a flash image"},
      {"truncated_elf", Bytes(elf.begin(), elf.begin() + 60), "past the end"},
      {"elf64", patched(elf, 4, 2), "not a 32-bit ELF"},
      {"big_endian_elf", patched(elf, 5, 2), "not a little-endian ELF"},
      {"x86_elf", patched(elf, 18, 3), "not an ARM ELF"},
      {"elf_relocatable", patched(elf, 16, 1), "not an executable ELF"},
      {"phdrs_past_end", with_word(elf, 28, 0x7FFFFFF0u), "past the end"},
      {"stack_in_flash", with_word(bin, 0, 0x00001000u), "slot 0"},
      {"arm_mode_reset", with_word(bin, 4, word(bin, 4) & ~1u), "slot 1"},
      {"no_reset", with_word(bin, 4, 0), "reset vector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = put(c.name, c.bytes);
    ToolResult r = run(p);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The case name is also the file name, so finding it shows that the message identifies its
    // input.
    EXPECT_NE(r.output.find(c.name), std::string::npos) << "names the file: " << r.output;
    EXPECT_EQ(read_file(p), c.bytes) << "a refused file is not written";
  }
}

// A directory or a device that never ends is refused at once, naming it.
TEST_F(VectorChecksum, RefusesDirectoriesAndEndlessDevices) {
  struct Case {
    std::string path;
    const char* message;
  };
  // /dev/zero never reports an end, so a tool that read to the end first would hang here.
  const Case cases[] = {{dir.string(), "is a directory"}, {"/dev/zero", "larger than any firmware image"}};
  for (const Case& c : cases) {
    ToolResult r = run(c.path);
    EXPECT_EQ(r.status, 1) << c.path << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.path), std::string::npos) << r.output;
  }
}

TEST_F(VectorChecksum, BadArgumentsAreAUsageError) {
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("--frobnicate x").status, 2);
  // The arguments are well formed and only the file is absent, so the status is 1, not 2.
  ToolResult missing = run((dir / "absent.elf").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot open"), std::string::npos) << missing.output;
}

}  // namespace
