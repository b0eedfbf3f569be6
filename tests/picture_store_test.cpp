// The picture store: the BMP layout the slide show reads, picture decoding
// (PNG and the BMP variants), scaling and dithering, refusals, and the
// picture_store command itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "vboard/board/picture_store.hpp"
#include "vboard/core/error.hpp"
#include "tools/picture/picture_import.hpp"
#include "vboard/ui/png_export.hpp"

namespace vb {
namespace {

namespace ps = picture_store;
using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// An asymmetric pattern: a frame, a diagonal, a filled block in the top-left
// quarter only and a sparse grid, so flips, shifts and bit order all show.
ps::Picture test_pattern() {
  ps::Picture p{};
  for (int y = 0; y < ps::kSide; ++y)
    for (int x = 0; x < ps::kSide; ++x)
      p[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          x == 0 || y == 0 || x == 95 || y == 95 || x == y || (x > 8 && x < 20 && y > 4 && y < 30) ||
          (x % 7 == 3 && y % 5 == 2);
  return p;
}

ui::MonoImage to_mono(const ps::Picture& p) { return ui::MonoImage::from_rows(p); }

ps::Picture to_picture(const ui::MonoImage& m) {
  ps::Picture p{};
  for (int y = 0; y < ps::kSide; ++y)
    for (int x = 0; x < ps::kSide; ++x) p[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = m.at(x, y);
  return p;
}

// The tool's pipeline for one file.
ps::Picture convert(const std::string& path, picture::FitMode fit = picture::FitMode::Fit) {
  return to_picture(picture::dither(picture::scale_to(picture::read_picture(path), 96, 96, fit), picture::Dither::FloydSteinberg));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The file and information headers of a BMP whose pixels start at `offset`,
// with room for what lies between them (masks, palette) left zero.
Bytes bmp_headers(std::size_t offset, std::int32_t w, std::int32_t h, unsigned bpp, std::uint32_t compression,
                  std::size_t pixel_bytes) {
  Bytes f(offset, 0);
  f[0] = 'B';
  f[1] = 'M';
  put32(f, 2, static_cast<std::uint32_t>(offset + pixel_bytes));
  put32(f, 10, static_cast<std::uint32_t>(offset));
  put32(f, 14, 40);
  put32(f, 18, static_cast<std::uint32_t>(w));
  put32(f, 22, static_cast<std::uint32_t>(h));
  put16(f, 26, 1);
  put16(f, 28, bpp);
  put32(f, 30, compression);
  put32(f, 34, static_cast<std::uint32_t>(pixel_bytes));
  return f;
}

// A BMP of `w` x `h` where is_dark(x, y) picks black or white, in one of the
// common variants.
enum class BmpKind { Bits1, Bits4, Bits8, Bits16, Bits24, Bits32, TopDown24, Rle8, Bitfields32 };
Bytes make_bmp(BmpKind kind, int w, int h, const std::function<bool(int, int)>& is_dark) {
  unsigned bpp = 24;
  std::uint32_t compression = 0;
  bool top_down = false;
  switch (kind) {
    case BmpKind::Bits1: bpp = 1; break;
    case BmpKind::Bits4: bpp = 4; break;
    case BmpKind::Bits8: bpp = 8; break;
    case BmpKind::Rle8: bpp = 8; compression = 1; break;
    case BmpKind::Bits16: bpp = 16; break;
    case BmpKind::Bits24: bpp = 24; break;
    case BmpKind::TopDown24: bpp = 24; top_down = true; break;
    case BmpKind::Bits32: bpp = 32; break;
    case BmpKind::Bitfields32: bpp = 32; compression = 3; break;
  }
  const unsigned colours = bpp <= 8 ? 1u << bpp : 0;
  const std::size_t masks = compression == 3 ? 12 : 0;
  const std::size_t offset = 14 + 40 + masks + 4 * colours;
  const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  Bytes pixels;
  for (int row = 0; row < h; ++row) {
    const int y = top_down ? row : h - 1 - row;
    Bytes line(stride, 0);
    for (int x = 0; x < w; ++x) {
      const bool dark = is_dark(x, y);
      // Palette: index 0 black, the last index white (so the bit values are the
      // opposite of the store's, which the palette must undo).
      const unsigned index = dark ? 0 : colours - 1;
      const std::uint8_t v = dark ? 0x00 : 0xFF;
      switch (bpp) {
        case 1: line[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(index << (7 - x % 8)); break;
        case 4: line[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(index << (x % 2 ? 0 : 4)); break;
        case 8: line[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(index); break;
        case 16: put16(line, 2 * static_cast<std::size_t>(x), dark ? 0 : 0x7FFF); break;
        case 24: line[3 * static_cast<std::size_t>(x)] = line[3 * static_cast<std::size_t>(x) + 1] = line[3 * static_cast<std::size_t>(x) + 2] = v; break;
        case 32:
          // Bit fields in an unusual order: R in the low byte, G, B, X on top.
          put32(line, 4 * static_cast<std::size_t>(x), dark ? 0 : (compression == 3 ? 0x00FFFFFFu : 0x00FFFFFFu));
          break;
      }
    }
    if (compression == 1) {
      // RLE8: encoded runs of equal bytes, end of line after each row.
      for (int x = 0; x < w;) {
        int n = 1;
        while (x + n < w && n < 255 && line[static_cast<std::size_t>(x + n)] == line[static_cast<std::size_t>(x)]) ++n;
        pixels.push_back(static_cast<std::uint8_t>(n));
        pixels.push_back(line[static_cast<std::size_t>(x)]);
        x += n;
      }
      pixels.push_back(0);
      pixels.push_back(0);
    } else {
      pixels.insert(pixels.end(), line.begin(), line.end());
    }
  }
  if (compression == 1) {
    pixels.push_back(0);
    pixels.push_back(1);
  }
  Bytes f = bmp_headers(offset, w, top_down ? -h : h, bpp, compression, pixels.size());
  put32(f, 46, colours);
  if (compression == 3) {
    put32(f, 54, 0x000000FF);  // red
    put32(f, 58, 0x0000FF00);  // green
    put32(f, 62, 0x00FF0000);  // blue
  }
  for (unsigned i = 0; i < colours; ++i) {
    const std::uint8_t v = i == colours - 1 ? 0xFF : 0x00;
    const std::size_t at = 14 + 40 + masks + 4 * i;
    f[at] = f[at + 1] = f[at + 2] = v;
  }
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// An RLE8 BMP of `w` x `h` with a 256-grey palette (index i is sRGB grey i)
// around the encoded `stream`.
Bytes rle8_bmp(std::int32_t w, std::int32_t h, const Bytes& stream) {
  Bytes f = bmp_headers(14 + 40 + 256 * 4, w, h, 8, 1 /* BI_RLE8 */, stream.size());
  for (std::size_t i = 0; i < 256; ++i) f[54 + 4 * i] = f[55 + 4 * i] = f[56 + 4 * i] = static_cast<std::uint8_t>(i);
  f.insert(f.end(), stream.begin(), stream.end());
  return f;
}

class PictureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: ctest runs the tests of this file in parallel processes.
    dir = std::filesystem::path(BUILD_DIR) / "picture_store_test_files" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  std::string write_png(const std::string& name, const ui::MonoImage& m) const {
    std::string error;
    const std::string p = file(name);
    EXPECT_TRUE(ui::write_png(p, m, ui::PngOptions{}, error)) << error;
    return p;
  }
  // Runs the command; returns its exit status, with stderr in `err`.
  // `shell` runs first in the same shell (limits, traps); stdout goes to `out`.
  int tool(const std::string& args, std::string* err = nullptr, const std::string& shell = "",
           const std::string& out = "/dev/null") const {
    const std::string err_file = file("stderr.txt");
    const std::string cmd = "(" + shell + " exec '" + PICTURE_STORE_TOOL + "' " + args + ") >" + out + " 2>'" +
                            err_file + "'";
    const int status = std::system(cmd.c_str());
    if (err) {
      const Bytes e = read_file(err_file);
      err->assign(e.begin(), e.end());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static double dark_share(const ps::Picture& p, int x0, int y0, int x1, int y1) {
    int n = 0, dark = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++n) dark += p[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    return n ? static_cast<double>(dark) / n : 0.0;
  }
  std::filesystem::path dir;
};

// ---- the stored file ------------------------------------------------------------------

TEST_F(PictureStoreTest, EncodedPictureHasTheDisplaysHeaderAndBottomUpRows) {
  const ps::Picture pic = test_pattern();
  const auto bmp = ps::encode_bmp(pic);
  const Bytes header(bmp.begin(), bmp.begin() + 62);
  const Bytes expect = {
      'B', 'M', 0xBE, 0x04, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,  // size 1214, data at 62
      40, 0, 0, 0, 96, 0, 0, 0, 96, 0, 0, 0, 1, 0, 1, 0,    // 96 x +96, 1 plane, 1 bit
      0, 0, 0, 0, 0x80, 0x04, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,  // BI_RGB, 1152 bytes, 2835 ppm
      2, 0, 0, 0, 2, 0, 0, 0,                               // 2 colours
      0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};                     // index 0 white, index 1 black
  EXPECT_EQ(header, expect);
  // The top row of the picture is the last row of the file; bit 7 is the leftmost pixel.
  const std::size_t top = 62 + 95 * 12, bottom = 62;
  for (int x = 0; x < 96; ++x) {
    const bool top_bit = (bmp[top + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
    const bool bottom_bit = (bmp[bottom + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
    EXPECT_EQ(top_bit, pic[0][static_cast<std::size_t>(x)]) << x;
    EXPECT_EQ(bottom_bit, pic[95][static_cast<std::size_t>(x)]) << x;
  }
  const std::size_t row32 = 62 + (95 - 32) * 12;  // picture row 32: grid at x % 7 == 3, diagonal at x = 32
  EXPECT_EQ(bmp[row32 + 3], 0x81) << "pixels 24..31 of row 32: x = 24 and 31 (grid)";
  EXPECT_EQ(bmp[row32 + 4], 0x82) << "pixels 32..39 of row 32: x = 32 (diagonal) and 38 (grid)";
  EXPECT_EQ(ps::decode_bmp(bmp), pic);
}

TEST_F(PictureStoreTest, HeaderCheckMatchesTheDisplays) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    unsigned size;
    bool accepted;
  };
  const Case cases[] = {
      {"as written", 0, 0x4D42, 2, true},
      {"plane 0", 26, 0, 2, true},
      {"odd file size", 2, 1215, 4, true},
      {"other type", 0, 0x4D43, 2, false},
      {"width 95", 18, 95, 4, false},
      {"height -96", 22, static_cast<std::uint32_t>(-96), 4, false},
      {"4 bits", 28, 4, 2, false},
      {"RLE", 30, 1, 4, false},
  };
  for (const Case& c : cases) {
    const auto good = ps::encode_bmp(test_pattern());
    Bytes b(good.begin(), good.end());
    if (c.size == 2) put16(b, c.at, c.value);
    else put32(b, c.at, c.value);
    EXPECT_EQ(ps::bmp_data_offset(b).has_value(), c.accepted) << c.what;
  }
  const auto good = ps::encode_bmp(test_pattern());
  Bytes offset_too_big(good.begin(), good.end());
  put32(offset_too_big, 10, 0x10000 + 62);
  EXPECT_EQ(ps::bmp_data_offset(offset_too_big), std::optional<std::uint16_t>(62)) << "low 16 bits";
  put32(offset_too_big, 10, 100);
  EXPECT_FALSE(ps::decode_bmp(offset_too_big)) << "pixels past the 1214 bytes read";
}

TEST_F(PictureStoreTest, ImageHoldsOnePicturePerSectorFromSectorOne) {
  const ps::Picture a = test_pattern();
  ps::Picture b{};
  b[10][20] = true;
  const Bytes img = ps::build_image({a, b});
  ASSERT_EQ(img.size(), ps::kFlashSize);
  const auto bmp = ps::encode_bmp(a);
  EXPECT_TRUE(std::equal(bmp.begin(), bmp.end(), img.begin() + 4096));
  EXPECT_TRUE(ps::inspect_sector(img, 0).erased);
  for (std::size_t i = 4096 + ps::kBmpSize; i < 8192; ++i) ASSERT_EQ(img[i], 0xFF) << i;
  EXPECT_TRUE(ps::inspect_sector(img, 3).erased);
  const auto store = ps::read_store(img);
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0], a);
  EXPECT_EQ(store[1], b);

  EXPECT_NO_THROW(ps::build_image(std::vector<ps::Picture>(127)));
  EXPECT_THROW(ps::build_image(std::vector<ps::Picture>(128)), Error);
  EXPECT_EQ(ps::read_store(ps::build_image(std::vector<ps::Picture>(127))).size(), 127u);
}

// ---- decoding, scaling, dithering -------------------------------------------------------

TEST_F(PictureStoreTest, BlackAndWhitePngRoundTripsExactly) {
  const ps::Picture pic = test_pattern();
  const std::string p = write_png("pattern.png", to_mono(pic));
  EXPECT_EQ(convert(p), pic);
}

TEST_F(PictureStoreTest, BmpVariantsDecodeToTheSamePicture) {
  const ps::Picture pic = test_pattern();
  auto dark = [&pic](int x, int y) { return pic[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; };
  struct Case {
    const char* what;
    BmpKind kind;
  };
  const Case cases[] = {{"1 bit", BmpKind::Bits1},       {"4 bits", BmpKind::Bits4},
                        {"8 bits", BmpKind::Bits8},      {"RLE8", BmpKind::Rle8},
                        {"16 bits", BmpKind::Bits16},    {"24 bits", BmpKind::Bits24},
                        {"top-down", BmpKind::TopDown24}, {"32 bits", BmpKind::Bits32},
                        {"bit fields", BmpKind::Bitfields32}};
  for (const Case& c : cases) {
    const std::string p = file(std::string("variant_") + std::to_string(static_cast<int>(c.kind)) + ".bmp");
    write_file(p, make_bmp(c.kind, 96, 96, dark));
    EXPECT_EQ(convert(p), pic) << c.what;
  }
}

TEST_F(PictureStoreTest, NonSquarePictureIsFittedOrCropped) {
  // 192 x 96: left half black, right half white.
  const std::string p = file("wide.bmp");
  write_file(p, make_bmp(BmpKind::Bits24, 192, 96, [](int x, int) { return x < 96; }));
  const ps::Picture fit = convert(p, picture::FitMode::Fit);
  // Halved to 96 x 48, centred: white bands of 24 rows above and below.
  EXPECT_EQ(dark_share(fit, 0, 0, 96, 24), 0.0);
  EXPECT_EQ(dark_share(fit, 0, 72, 96, 96), 0.0);
  EXPECT_EQ(dark_share(fit, 0, 24, 48, 72), 1.0);
  EXPECT_EQ(dark_share(fit, 48, 24, 96, 72), 0.0);
  const ps::Picture crop = convert(p, picture::FitMode::Crop);
  // Full height, the middle 96 columns: black on the left half, white on the right.
  EXPECT_EQ(dark_share(crop, 0, 0, 48, 96), 1.0);
  EXPECT_EQ(dark_share(crop, 48, 0, 96, 96), 0.0);

  // A tall picture the other way round.
  const std::string t = file("tall.png");
  write_png("tall.png", ui::MonoImage(30, 90, [](int, int y) { return y < 45; }));
  const ps::Picture tall = convert(t);
  EXPECT_EQ(dark_share(tall, 0, 0, 32, 96), 0.0) << "white side bands";
  EXPECT_EQ(dark_share(tall, 64, 0, 96, 96), 0.0);
  EXPECT_EQ(dark_share(tall, 34, 0, 62, 47), 1.0);
  EXPECT_EQ(dark_share(tall, 34, 49, 62, 96), 0.0);
}

TEST_F(PictureStoreTest, AreaAveragingAndDitheringKeepTheBrightness) {
  // A 192 x 192 checkerboard of single pixels averages to half brightness at 96 x 96,
  // and so does an even sRGB grey of 188 (linear 0.5): about half the dots black.
  const std::string checker = write_png("checker.png", ui::MonoImage(192, 192, [](int x, int y) { return (x + y) % 2; }));
  EXPECT_NEAR(dark_share(convert(checker), 0, 0, 96, 96), 0.5, 0.02);
  const picture::GreyImage scaled = picture::scale_to(picture::read_picture(checker), 96, 96, picture::FitMode::Fit);
  for (float v : scaled.light) ASSERT_NEAR(v, 0.5f, 1e-4f);
  // At a third, each target pixel averages a 3 x 3 block: 5 of one colour, 4 of the other.
  const picture::GreyImage thirds = picture::scale_to(
      picture::read_picture(write_png("checker3.png", ui::MonoImage(288, 288, [](int x, int y) { return (x + y) % 2; }))),
      96, 96, picture::FitMode::Fit);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_NEAR(thirds.at(x, y), (x + y) % 2 ? 4.0f / 9 : 5.0f / 9, 1e-4f) << x << "," << y;

  Bytes grey = make_bmp(BmpKind::Bits24, 50, 50, [](int, int) { return false; });
  for (std::size_t i = 54; i < grey.size(); ++i) grey[i] = 188;
  const std::string g = file("grey188.bmp");
  write_file(g, grey);
  EXPECT_NEAR(dark_share(convert(g), 0, 0, 96, 96), 1.0 - picture::srgb_to_linear(188), 0.02);
  for (picture::Dither d : {picture::Dither::Ordered, picture::Dither::FloydSteinberg}) {
    const auto m = picture::dither(picture::GreyImage(96, 96, 0.25f), d);
    int dark = 0;
    for (auto v : m.dark) dark += v;
    EXPECT_NEAR(dark / (96.0 * 96.0), 0.75, 0.02) << static_cast<int>(d);
  }
}

// ---- refusals --------------------------------------------------------------------------

TEST_F(PictureStoreTest, UnreadableFilesAreRefusedNamingThem) {
  const Bytes good_bmp = make_bmp(BmpKind::Bits24, 10, 10, [](int, int) { return true; });
  const std::string good_png = write_png("ok.png", ui::MonoImage(20, 20, [](int x, int) { return x < 10; }));
  const Bytes png = read_file(good_png);
  struct Case {
    const char* name;
    Bytes content;
    const char* says;
  };
  Bytes zero = good_bmp;
  put32(zero, 18, 0);
  const Case cases[] = {
      {"text.png", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "not a PNG or BMP"},
      {"empty.png", Bytes{}, "empty"},
      {"truncated.bmp", Bytes(good_bmp.begin(), good_bmp.end() - 20), "truncated"},
      {"header_only.bmp", Bytes(good_bmp.begin(), good_bmp.begin() + 20), "truncated"},
      {"zero.bmp", zero, "zero size"},
      {"truncated.png", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), "PNG"},
  };
  for (const Case& c : cases) {
    const std::string p = file(c.name);
    write_file(p, c.content);
    try {
      picture::read_picture(p);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    // The command refuses it too, names it, and writes no image.
    const std::string out = file("refused.img");
    std::filesystem::remove(out);
    std::string err;
    EXPECT_EQ(tool("-o '" + out + "' '" + good_png + "' '" + p + "'", &err), 1) << c.name;
    EXPECT_NE(err.find(p), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
  std::string err;
  EXPECT_EQ(tool("-o '" + file("x.img") + "' '" + file("no_such.png") + "'", &err), 1);
  EXPECT_NE(err.find("no_such.png"), std::string::npos) << err;
  EXPECT_EQ(tool("--bogus", &err), 2);
  EXPECT_EQ(tool("'" + good_png + "'", &err), 2) << "no output named";
}

// Runs of an RLE row that go past its end are dropped, however long: a run
// neither wraps into the next row nor, after 2^31 pixels, into memory before the
// picture (the counter once was an int).
TEST_F(PictureStoreTest, RleRunsPastTheRowAreDropped) {
  // 4 x 2, bottom row first: a run of 6 greys 200 on a row of 4, then a row of 50.
  const Bytes small = rle8_bmp(4, 2, {6, 200, 0, 0, 4, 50, 0, 1});
  const picture::GreyImage g = picture::decode_picture(small, "small.bmp");
  for (int x = 0; x < 4; ++x) {
    EXPECT_FLOAT_EQ(g.at(x, 1), picture::srgb_to_linear(200)) << x;
    EXPECT_FLOAT_EQ(g.at(x, 0), picture::srgb_to_linear(50)) << x;
  }

  // 1 x 1: one pixel of grey 0x80, then 8.5 million more runs of 255 on the same
  // row, 2.2 * 10^9 pixels in all, and the end of the picture.
  Bytes stream = {1, 0x80};
  const std::size_t runs = (std::size_t{1} << 31) / 255 + 1000;
  stream.reserve(2 * runs + 4);
  for (std::size_t i = 0; i < runs; ++i) {
    stream.push_back(0xFF);
    stream.push_back(0x80);
  }
  stream.insert(stream.end(), {0, 1});
  const picture::GreyImage one = picture::decode_picture(rle8_bmp(1, 1, stream), "runs.bmp");
  ASSERT_EQ(one.width, 1);
  ASSERT_EQ(one.height, 1);
  EXPECT_FLOAT_EQ(one.at(0, 0), picture::srgb_to_linear(0x80));
}

// A picture of an extreme shape scales in memory of the order of its own pixels
// and the target's: 1 x 67 108 864 (the largest accepted), a 1080-byte file,
// once asked the scaler for 48 GiB.
TEST_F(PictureStoreTest, ExtremeShapesScaleInBoundedMemory) {
  const Bytes column = rle8_bmp(1, 67108864, {0, 1});  // every pixel index 0: black
  ASSERT_EQ(column.size(), 1080u);
  const picture::GreyImage grey = picture::decode_picture(column, "column.bmp");
  for (picture::FitMode fit : {picture::FitMode::Fit, picture::FitMode::Crop}) {
    const picture::GreyImage s = picture::scale_to(grey, 96, 96, fit);
    ASSERT_EQ(s.light.size(), 96u * 96u);
    // Fitted, the column is far narrower than a pixel: white. Cropped, it fills
    // the square: black.
    const float want = fit == picture::FitMode::Fit ? 1.0f : 0.0f;
    for (float v : s.light) ASSERT_NEAR(v, want, 1e-3f) << static_cast<int>(fit);
  }

  if (!kAddressSanitizer) {
    // The command on 1 x 4 194 304 within 1 GB of address space (the scaler once
    // took 3.2 GB for it). The address sanitizer's shadow memory needs more than
    // any such limit, so this part runs in the plain build only.
    const std::string tall = file("tall.bmp");
    write_file(tall, rle8_bmp(1, 4194304, {0, 1}));
    std::string err;
    EXPECT_EQ(tool("-o '" + file("tall.img") + "' '" + tall + "'", &err, "ulimit -v 1000000;"), 0) << err;
  }
}

// Whatever is named as a picture or a store: a directory, a device that never
// ends, a file of the wrong size. One line naming it, status 1, no image written.
TEST_F(PictureStoreTest, DirectoriesAndEndlessFilesAreRefused) {
  const std::string good = write_png("good.png", ui::MonoImage(8, 8, [](int x, int) { return x < 4; }));
  const std::string out = file("out.img");
  ASSERT_EQ(tool("-o '" + out + "' '" + good + "'"), 0);
  const Bytes big(ps::kFlashSize + 1, 0xFF);
  write_file(file("big.img"), big);
  struct Case {
    std::string args;
    std::string says;
  };
  const std::string made = file("made.img");
  const Case cases[] = {
      {"-o '" + made + "' '" + dir.string() + "'", "is a directory"},
      {"-o '" + made + "' /dev/zero", "/dev/zero"},
      {"--list '" + dir.string() + "'", "is a directory"},
      {"--list /dev/zero", "more than the 524288 bytes"},
      {"--list '" + file("big.img") + "'", "more than the 524288 bytes"},
      {"--extract 1 '" + dir.string() + "' '" + file("x.png") + "'", "is a directory"},
      {"--extract 1 /dev/zero '" + file("x.png") + "'", "more than the 524288 bytes"},
      {"--extract 1 '" + out + "' '" + dir.string() + "'", "is a directory"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(tool(c.args, &err), 1) << c.args << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line:\n" << err;
    EXPECT_FALSE(std::filesystem::exists(made)) << c.args;
  }
}

// A write that fails (here: a file size limit of 32 KB, the store is 512 KB)
// leaves the old image as it was and no temporary file beside it; output that
// cannot be written to stdout is an error too.
TEST_F(PictureStoreTest, AFailedWriteKeepsTheOldImage) {
  const std::string good = write_png("good.png", ui::MonoImage(8, 8, [](int x, int) { return x < 4; }));
  const std::string out = file("old.img");
  const Bytes old = {'o', 'l', 'd'};
  write_file(out, old);
  std::string err;
  EXPECT_EQ(tool("-o '" + out + "' '" + good + "'", &err, "trap '' XFSZ; ulimit -f 64;"), 1) << err;
  EXPECT_NE(err.find(out), std::string::npos) << err;
  EXPECT_EQ(read_file(out), old);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  ASSERT_EQ(tool("-o '" + out + "' '" + good + "'"), 0);
  EXPECT_EQ(read_file(out).size(), ps::kFlashSize);
  EXPECT_EQ(tool("--list '" + out + "'", &err, "", "/dev/full"), 1);
  EXPECT_NE(err.find("stdout"), std::string::npos) << err;
}

// ---- the command ---------------------------------------------------------------------------

TEST_F(PictureStoreTest, CommandBuildsListsAndExtracts) {
  const ps::Picture pic = test_pattern();
  const std::string a = write_png("cmd_a.png", to_mono(pic));
  const std::string b = file("cmd_b.bmp");
  write_file(b, make_bmp(BmpKind::Bits1, 96, 96, [](int x, int y) { return (x / 12 + y / 12) % 2 == 0; }));
  const std::string out = file("cmd.img");
  ASSERT_EQ(tool("-o '" + out + "' '" + a + "' '" + b + "'"), 0);
  const Bytes img = read_file(out);
  ASSERT_EQ(img.size(), ps::kFlashSize);
  const auto store = ps::read_store(img);
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0], pic);
  EXPECT_EQ(store[1][0][0], true);
  EXPECT_EQ(store[1][0][12], false);

  EXPECT_EQ(tool("--list '" + out + "'"), 0);
  const std::string png = file("cmd_extract.png");
  ASSERT_EQ(tool("--extract 1 '" + out + "' '" + png + "'"), 0);
  EXPECT_EQ(convert(png), pic);
  EXPECT_EQ(tool("--extract 3 '" + out + "' '" + png + "'"), 1) << "sector 3 is erased";
  EXPECT_EQ(tool("--extract 0 '" + out + "' '" + png + "'"), 2) << "sector 0 is not a picture slot";
}

TEST_F(PictureStoreTest, BuiltStoreHoldsTheSamplePictures) {
  const Bytes img = read_file(PICTURE_STORE_IMAGE);
  ASSERT_EQ(img.size(), ps::kFlashSize) << PICTURE_STORE_IMAGE;
  EXPECT_TRUE(ps::inspect_sector(img, 0).erased);
  const auto store = ps::read_store(img);
  EXPECT_EQ(store.size(), static_cast<std::size_t>(PICTURE_STORE_COUNT));
  for (std::size_t i = 0; i < store.size(); ++i) {
    const double share = dark_share(store[i], 0, 0, 96, 96);
    EXPECT_GT(share, 0.05) << "picture " << i + 1 << " is nearly blank";
    EXPECT_LT(share, 0.95) << "picture " << i + 1 << " is nearly black";
  }
}

}  // namespace
}  // namespace vb
