// Renders the splash picture's source: a ringed planet in a starry sky above
// the board's name, as an 8-bit grey 96x96 PNG. The picture is drawn at four
// times the size and averaged down, so edges come out as grey levels that the
// one-bit converter (pic2c) then dithers.
//
//   splash_art OUT.png
//
// Text uses the firmware's own 5x7 font, scaled up, on whole target pixels,
// so it stays crisp after dithering.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "font5x7.h"

namespace {

constexpr int kSize = 96;
constexpr int kOver = 4;  // supersampling factor per axis

struct Vec {
    double x, y, z;
};

Vec normalize(Vec v)
{
    double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Scene in target-pixel units (0..96), y down.
constexpr double kCx = 48.0, kCy = 38.0, kR = 24.0;
constexpr double kTilt = -0.30;           // ring plane tilt, radians
constexpr double kRingIn = 31.0, kRingOut = 44.0, kRingFlat = 0.25;
const Vec kLight = normalize({-0.65, -0.55, 0.55});

// Brightness 0..1 of the planet at unit-sphere normal n: diffuse light with
// cloud bands along the latitudes of a globe tipped a little towards us.
double planetShade(Vec n)
{
    double lambert = std::max(0.0, dot(n, kLight));
    const double tip = 0.30;
    double ly = n.y * std::cos(tip) - n.z * std::sin(tip);
    double lat = std::asin(std::clamp(ly, -1.0, 1.0));
    static const double kBands[] = {0.50, 1.00, 0.40, 0.95, 0.65, 1.00, 0.45, 0.90};
    int band = std::clamp(static_cast<int>((lat + M_PI / 2) / M_PI * 8.0), 0, 7);
    return 0.03 + 0.97 * lambert * kBands[band];
}

// Ring-plane coordinates of a pixel: returns the radial distance in the
// ring's own plane and whether the point lies in front of the planet's centre.
double ringRadius(double px, double py, bool &front)
{
    double dx = px - kCx, dy = py - kCy;
    double u = dx * std::cos(kTilt) + dy * std::sin(kTilt);
    double v = -dx * std::sin(kTilt) + dy * std::cos(kTilt);
    front = v > 0.0;  // lower half of the ellipse passes in front
    double w = v / kRingFlat;
    return std::sqrt(u * u + w * w);
}

double ringShade(double rad)
{
    if (rad < kRingIn || rad > kRingOut) {
        return -1.0;
    }
    double t = (rad - kRingIn) / (kRingOut - kRingIn);
    if (t > 0.55 && t < 0.64) {
        return -1.0;  // the gap between the two bands
    }
    return t < 0.55 ? 0.95 : 0.50;
}

double sample(double px, double py, const std::vector<uint8_t> &stars)
{
    double dx = (px - kCx) / kR, dy = (py - kCy) / kR;
    double d2 = dx * dx + dy * dy;
    bool front = false;
    double ring = ringShade(ringRadius(px, py, front));
    if (ring >= 0.0 && front) {
        return ring;
    }
    if (d2 <= 1.0) {
        Vec n{dx, dy, std::sqrt(1.0 - d2)};
        return planetShade(n);
    }
    if (ring >= 0.0) {
        return ring;
    }
    int ix = std::clamp(static_cast<int>(px), 0, kSize - 1);
    int iy = std::clamp(static_cast<int>(py), 0, kSize - 1);
    return stars[iy * kSize + ix] / 255.0;
}

std::vector<uint8_t> makeStars()
{
    std::vector<uint8_t> sky(kSize * kSize, 0);
    uint32_t seed = 0x5EED1234u;  // fixed: the picture is reproducible
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 46; i++) {
        int x = static_cast<int>(next() % kSize);
        int y = static_cast<int>(next() % 74);
        sky[y * kSize + x] = 255;
        if (next() % 7 == 0 && x + 1 < kSize && y > 0) {  // a few brighter crosses
            sky[y * kSize + x + 1] = 255;
            sky[y * kSize + x - (x > 0)] = 255;
            sky[(y - 1) * kSize + x] = 255;
            if (y + 1 < kSize) sky[(y + 1) * kSize + x] = 255;
        }
    }
    return sky;
}

// Draws text in the 5x7 font scaled by `scale`, white on the picture.
void drawText(std::vector<uint8_t> &img, int x, int y, const char *s, int scale)
{
    for (; *s; s++, x += 6 * scale) {
        const uint8_t *g = font5x7[static_cast<uint8_t>(*s) - FONT5X7_FIRST_CHAR];
        for (int r = 0; r < 8; r++) {
            for (int c = 0; c < 6; c++) {
                if (!(g[r] & (0x80 >> c))) continue;
                for (int yy = 0; yy < scale; yy++) {
                    for (int xx = 0; xx < scale; xx++) {
                        int px = x + c * scale + xx, py = y + r * scale + yy;
                        if (px >= 0 && px < kSize && py >= 0 && py < kSize) {
                            img[py * kSize + px] = 255;
                        }
                    }
                }
            }
        }
    }
}

bool writePng(const char *path, const std::vector<uint8_t> &img)
{
    FILE *f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSize; y++) {
        png_write_row(png, const_cast<png_bytep>(&img[y * kSize]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> stars = makeStars();
    std::vector<uint8_t> img(kSize * kSize);
    for (int y = 0; y < kSize; y++) {
        for (int x = 0; x < kSize; x++) {
            double sum = 0.0;
            for (int sy = 0; sy < kOver; sy++) {
                for (int sx = 0; sx < kOver; sx++) {
                    double px = x + (sx + 0.5) / kOver, py = y + (sy + 0.5) / kOver;
                    sum += sample(px, py, stars);
                }
            }
            double v = sum / (kOver * kOver);
            img[y * kSize + x] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
    }
    drawText(img, 24, 78, "VESK", 2);
    if (!writePng(argv[1], img)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
