// Converts a 96x96 picture to the one-bit BMP file the display takes, and
// writes that file as a C++ byte array.
//
//   pic2c [--threshold N] IN.png OUT.cpp SYMBOL HEADER
//
// Any PNG colour type is reduced to 8-bit grey. Without --threshold the grey
// levels are Floyd-Steinberg dithered (serpentine scan); with it, a pixel
// darker than N (0..255) becomes black. The BMP is bottom-up, one bit per
// pixel, MSB = leftmost pixel, set bit = black (palette 0 white, 1 black),
// with a 54-byte header, a 2-entry palette, 12-byte rows and 2 pad bytes:
// 1216 bytes in all.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 96;
constexpr int kRowBytes = kSize / 8;
constexpr uint32_t kPixelOffset = 62;
constexpr uint32_t kImageSize = kSize * kRowBytes + 2;  // rows plus 2 pad bytes
constexpr uint32_t kFileSize = kPixelOffset + kImageSize;
constexpr uint32_t kPixelsPerMetre = 3779;             // 96 dpi

bool readGrey(const char *path, std::vector<uint8_t> &grey, std::string &err)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        err = "cannot open";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        err = "not a readable PNG";
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (w != kSize || h != kSize) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        err = "picture must be 96x96, is " + std::to_string(w) + "x" + std::to_string(h);
        return false;
    }
    // Everything to 8-bit grey without alpha; transparency counts as white.
    png_set_expand(png);
    png_set_strip_16(png);
    const png_byte type = png_get_color_type(png, info);
    if (type & PNG_COLOR_MASK_COLOR) {
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    }
    if (type & PNG_COLOR_MASK_ALPHA || png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_color_16 white{};
        white.gray = 255;
        white.red = white.green = white.blue = 255;
        png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 1 || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        err = "cannot reduce to 8-bit grey";
        return false;
    }
    grey.assign(kSize * kSize, 0);
    for (int y = 0; y < kSize; y++) {
        png_read_row(png, &grey[y * kSize], nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// 1 = black.
std::vector<uint8_t> toBits(const std::vector<uint8_t> &grey, int threshold)
{
    std::vector<uint8_t> black(kSize * kSize, 0);
    if (threshold >= 0) {
        for (int i = 0; i < kSize * kSize; i++) {
            black[i] = grey[i] < threshold;
        }
        return black;
    }
    std::vector<int> level(grey.begin(), grey.end());  // grey in 1/16 units below
    for (int &v : level) v *= 16;
    for (int y = 0; y < kSize; y++) {
        const bool ltr = (y % 2) == 0;
        for (int i = 0; i < kSize; i++) {
            const int x = ltr ? i : kSize - 1 - i;
            const int dir = ltr ? 1 : -1;
            const int old = level[y * kSize + x];
            const int out = old < 128 * 16 ? 0 : 255 * 16;
            black[y * kSize + x] = out == 0;
            const int e = old - out;
            auto spread = [&](int xx, int yy, int w) {
                if (xx >= 0 && xx < kSize && yy < kSize) level[yy * kSize + xx] += e * w / 16;
            };
            spread(x + dir, y, 7);
            spread(x - dir, y + 1, 3);
            spread(x, y + 1, 5);
            spread(x + dir, y + 1, 1);
        }
    }
    return black;
}

void put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

std::vector<uint8_t> makeBmp(const std::vector<uint8_t> &black)
{
    std::vector<uint8_t> b;
    put16(b, 0x4D42);          // "BM"
    put32(b, kFileSize);
    put16(b, 0);
    put16(b, 0);
    put32(b, kPixelOffset);
    put32(b, 40);              // information header size
    put32(b, kSize);           // width
    put32(b, kSize);           // height, positive: bottom-up
    put16(b, 1);               // planes
    put16(b, 1);               // bits per pixel
    put32(b, 0);               // no compression
    put32(b, kImageSize);
    put32(b, kPixelsPerMetre);
    put32(b, kPixelsPerMetre);
    put32(b, 0);               // colours used
    put32(b, 0);               // important colours
    put32(b, 0x00FFFFFF);      // palette 0: white (B, G, R, 0)
    put32(b, 0x00000000);      // palette 1: black
    for (int y = kSize - 1; y >= 0; y--) {
        for (int k = 0; k < kRowBytes; k++) {
            uint8_t v = 0;
            for (int bit = 0; bit < 8; bit++) {
                if (black[y * kSize + 8 * k + bit]) v |= 0x80 >> bit;
            }
            b.push_back(v);
        }
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

bool writeSource(const char *path, const char *input, const char *symbol, const char *header,
                 const std::vector<uint8_t> &bmp, int threshold)
{
    FILE *f = std::fopen(path, "w");
    if (!f) return false;
    std::fprintf(f,
                 "/*\n"
                 " * GENERATED FILE - do not edit.\n"
                 " * %s converted by tools/picture/pic2c (%s) into a 96x96 one-bit BMP.\n"
                 " * Regenerate with tools/picture/regen.sh from the repository root.\n"
                 " */\n"
                 "#include \"%s\"\n\n"
                 "extern \"C\" {\n\n"
                 "const uint8_t %s[%zu] = {\n",
                 input, threshold >= 0 ? ("threshold " + std::to_string(threshold)).c_str() : "dithered",
                 header, symbol, bmp.size());
    for (size_t i = 0; i < bmp.size(); i += 12) {
        std::fprintf(f, "   ");
        for (size_t j = i; j < i + 12 && j < bmp.size(); j++) std::fprintf(f, " 0x%02X,", bmp[j]);
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "};\n\n}\n");
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int threshold = -1;
    int a = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threshold") == 0) {
        threshold = std::atoi(argv[2]);
        if (threshold < 0 || threshold > 256) {
            std::fprintf(stderr, "%s: threshold must be 0..256\n", argv[0]);
            return 2;
        }
        a = 3;
    }
    if (argc - a != 4) {
        std::fprintf(stderr, "usage: %s [--threshold N] IN.png OUT.cpp SYMBOL HEADER\n", argv[0]);
        return 2;
    }
    const char *in = argv[a], *out = argv[a + 1], *symbol = argv[a + 2], *header = argv[a + 3];
    std::vector<uint8_t> grey;
    std::string err;
    if (!readGrey(in, grey, err)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], in, err.c_str());
        return 1;
    }
    const std::vector<uint8_t> bmp = makeBmp(toBits(grey, threshold));
    if (bmp.size() != kFileSize) {
        std::fprintf(stderr, "%s: internal error: %zu bytes\n", argv[0], bmp.size());
        return 1;
    }
    if (!writeSource(out, in, symbol, header, bmp, threshold)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out);
        return 1;
    }
    return 0;
}
