// Renders the sample pictures of the picture store into a directory, as
// ordinary grey PNGs that picture_store then converts:
//
//   sample_pictures DIR
//
//   01_vesk.png       the board's name in rounded capitals, framed  (96x96, black and white)
//   02_clock.png      a clock face at ten past ten                    (96x96, black and white)
//   03_landscape.png  mountains at sunset over a lake                 (192x192, grey: dithered by the tool)
//   04_whirl.png      nested squares turning inwards                  (96x96, black and white)
//
// Every picture is a function from a point to its brightness (linear light,
// 0 black .. 1 white), averaged over 4x4 samples per pixel. The line-art pictures
// are thresholded at half brightness so they come out crisp at one bit; the
// landscape is written as grey (sRGB-encoded) to show the converter's dithering.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSamples = 4;

struct P {
  double x, y;
};

double dist_segment(P p, P a, P b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

double dist_polyline(P p, const std::vector<P>& pts) {
  double d = 1e9;
  for (std::size_t i = 1; i < pts.size(); ++i) d = std::min(d, dist_segment(p, pts[i - 1], pts[i]));
  return d;
}

// Points along a circular arc; angles in degrees, 0 = right, 90 = up (y grows downwards).
void arc(std::vector<P>& pts, P c, double r, double from, double to, int steps = 24) {
  for (int i = 0; i <= steps; ++i) {
    const double a = (from + (to - from) * i / steps) * kPi / 180.0;
    pts.push_back(P{c.x + r * std::cos(a), c.y - r * std::sin(a)});
  }
}

using Scene = std::function<double(P)>;  // brightness at a point in pixel units

bool write_png(const std::string& path, int w, int h, const std::vector<std::uint8_t>& grey) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(w);
  png.height = static_cast<png_uint_32>(h);
  png.format = PNG_FORMAT_GRAY;
  if (!png_image_write_to_file(&png, path.c_str(), 0, grey.data(), w, nullptr)) {
    std::fprintf(stderr, "sample_pictures: cannot write %s: %s\n", path.c_str(), png.message);
    return false;
  }
  return true;
}

std::uint8_t srgb_encode(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  const double c = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(c * 255.0));
}

// `scale` maps output pixels to scene units (scene drawn in a 96-unit square).
bool render(const std::string& path, int size, bool crisp, const Scene& scene) {
  const double scale = 96.0 / size;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double sum = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          sum += scene(P{(x + (sx + 0.5) / kSamples) * scale, (y + (sy + 0.5) / kSamples) * scale});
      const double v = sum / (kSamples * kSamples);
      grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] =
          crisp ? (v >= 0.5 ? 255 : 0) : srgb_encode(v);
    }
  if (!write_png(path, size, size, grey)) return false;
  std::printf("wrote %s\n", path.c_str());
  return true;
}

// ---- the pictures ---------------------------------------------------------------

double rounded_box_dist(P p, P c, double hw, double hh, double r) {
  const double qx = std::abs(p.x - c.x) - (hw - r), qy = std::abs(p.y - c.y) - (hh - r);
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

Scene vesk() {
  // Letters 14 wide, 28 tall, strokes about 5 thick with round ends, 5 apart.
  const double top = 28, bot = 56, w = 14, gap = 5, stroke = 2.5;
  const double x0 = (96 - (4 * w + 3 * gap)) / 2.0;
  std::vector<std::vector<P>> strokes;
  double lx = x0;
  // V
  strokes.push_back({{lx, top}, {lx + w / 2, bot}, {lx + w, top}});
  lx += w + gap;
  // E
  strokes.push_back({{lx + w, top}, {lx, top}, {lx, bot}, {lx + w, bot}});
  strokes.push_back({{lx, (top + bot) / 2}, {lx + w * 0.8, (top + bot) / 2}});
  lx += w + gap;
  // S: two arcs of radius 7.5 meeting in the middle
  {
    const double r = (bot - top) / 4.0;
    std::vector<P> s;
    arc(s, P{lx + w / 2, top + r}, r, 20, 270);
    arc(s, P{lx + w / 2, bot - r}, r, 90, -160);
    strokes.push_back(s);
  }
  lx += w + gap;
  // K
  strokes.push_back({{lx, top}, {lx, bot}});
  strokes.push_back({{lx + w, top}, {lx + 1, (top + bot) / 2 + 1}, {lx + w, bot}});
  return [strokes, stroke](P p) {
    // Frame: a rounded rectangle outline 2.5 thick.
    const double frame = std::abs(rounded_box_dist(p, P{48, 48}, 44, 44, 9)) - 1.25;
    if (frame < 0) return 0.0;
    for (const auto& s : strokes)
      if (dist_polyline(p, s) < stroke) return 0.0;
    // A wave under the name and a row of diamonds above it.
    const double wave_y = 71 + 3.0 * std::sin((p.x - 16) / 64.0 * 4 * kPi);
    if (p.x > 16 && p.x < 80 && std::abs(p.y - wave_y) < 1.0) return 0.0;
    for (int i = 0; i < 5; ++i) {
      const double cx = 28 + 10 * i, cy = 17;
      if (std::abs(p.x - cx) + std::abs(p.y - cy) < 2.5) return 0.0;
    }
    return 1.0;
  };
}

Scene clock_face() {
  const P c{48, 48};
  auto hand = [c](double minutes_on_dial, double len) {
    const double a = (90.0 - minutes_on_dial * 6.0) * kPi / 180.0;
    return P{c.x + len * std::cos(a), c.y - len * std::sin(a)};
  };
  const P hour_tip = hand(50.8, 22), minute_tip = hand(10, 34), second_tip = hand(38, 36), second_tail = hand(8, 9);
  return [=](P p) {
    const double dx = p.x - c.x, dy = p.y - c.y;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r > 43.5 && r < 46.5) return 0.0;  // rim
    if (r > 41 && r <= 43.5) return 1.0;
    // Hour marks: bars at the twelve hours (double at twelve), dots for the minutes.
    const double ang = std::atan2(dx, -dy);  // 0 at twelve, clockwise
    const double minute = std::fmod(ang / (2 * kPi) * 60.0 + 60.0, 60.0);
    const double nearest = std::round(minute);
    const double off = (minute - nearest) / 60.0 * 2 * kPi * r;  // arc distance to the mark
    if (static_cast<int>(nearest) % 5 == 0) {
      const bool twelve = static_cast<int>(nearest) % 60 == 0;
      const double half = twelve ? 3.2 : 1.6;
      if (r > 32 && r < 40 && std::abs(off) < half && !(twelve && std::abs(off) < 0.8)) return 0.0;
    } else if (r > 37 && r < 40 && std::abs(off) < 0.9) {
      return 0.0;
    }
    if (dist_segment(p, c, hour_tip) < 3.0) return 0.0;
    if (dist_segment(p, c, minute_tip) < 1.8) return 0.0;
    if (dist_segment(p, second_tail, second_tip) < 0.7) return 0.0;
    if (r < 4.2 && r > 2.0) return 0.0;  // hub ring
    if (r <= 2.0) return 1.0;
    return 1.0;
  };
}

double ridge(double x, double base, double a1, double f1, double p1, double a2, double f2, double p2) {
  return base + a1 * std::sin(x * f1 + p1) + a2 * std::sin(x * f2 + p2) + 0.6 * a2 * std::sin(x * f2 * 2.7 + p1);
}

Scene landscape() {
  const P sun{64, 31};
  const double horizon = 66;
  return [=](P p) {
    const double far = ridge(p.x, 44, 7, 0.075, 0.6, 3, 0.29, 1.2);
    const double mid = ridge(p.x, 53, 6, 0.06, 2.4, 2.5, 0.21, 0.3);
    const double near = ridge(p.x, 61, 3.5, 0.10, 4.0, 1.5, 0.37, 2.0);
    if (p.y < horizon) {
      if (p.y > near) return 0.0;
      if (p.y > mid) return 0.18;
      if (p.y > far) return 0.42;
      // Sky: darker at the top, bright towards the horizon, a glow round the sun.
      const double ds = std::hypot(p.x - sun.x, p.y - sun.y);
      if (ds < 8) return 1.0;
      double sky = 0.5 + 0.4 * std::pow(std::clamp(p.y / far, 0.0, 1.0), 1.3) + 0.3 * std::exp(-(ds - 8) / 10.0);
      // Two long thin clouds.
      if (std::abs(p.y - (20 + 1.5 * std::sin(p.x / 9.0))) < 0.9 && p.x > 6 && p.x < 46) sky = 0.25;
      if (std::abs(p.y - (27 + 1.2 * std::sin(p.x / 7.0 + 1))) < 0.7 && p.x > 64 && p.x < 92) sky = 0.3;
      // Birds: small arcs.
      const P birds[3] = {{20, 33}, {27, 28}, {33, 35}};
      for (const P& b : birds) {
        const double bx = p.x - b.x, by = p.y - b.y;
        if (std::abs(bx) < 2.6 && std::abs(by + 0.35 * bx * bx / 2.6 - 0.9) < 0.5) return 0.0;
      }
      return std::min(sky, 1.0);
    }
    if (p.y < horizon + 1.2) return 0.0;  // the shore
    // The lake: dark water with bright ripples where the sky and the sun reflect.
    const double my = 2 * horizon - p.y;
    const double wave = std::sin(p.y * 2.1 + 1.7 * std::sin(p.x * 0.31 + p.y * 0.5));
    double v = 0.08;
    if (my < far) {
      const double dm = std::hypot(p.x - sun.x, my - sun.y);
      v = 0.35 + 0.3 * std::exp(-std::max(0.0, dm - 8) / 10.0);
    } else if (my < mid) {
      v = 0.2;
    }
    const double path = std::abs(p.x - sun.x) < 8 - (p.y - horizon) * 0.2 ? 0.45 : 0.0;  // the sun's path
    v += path;
    v = wave > 0.2 ? v + 0.15 : v * 0.6;
    return std::clamp(v, 0.0, 1.0);
  };
}

Scene whirl() {
  // Squares nested so that each one's corners sit on the previous one's sides,
  // a tenth of the way along: every step turns by atan(t / (1 - t)) and shrinks.
  const double t = 0.1;
  const double turn = std::atan2(t, 1 - t);
  const double shrink = std::hypot(t, 1 - t);
  return [=](P p) {
    double x = p.x - 48, y = p.y - 48;
    double half = 45;
    for (int k = 0; k < 40; ++k) {
      const double c = std::cos(k * turn), s = std::sin(k * turn);
      const double u = c * x + s * y, v = -s * x + c * y;
      if (std::max(std::abs(u), std::abs(v)) > half) return k % 2 ? 0.0 : 1.0;
      half *= shrink;
    }
    return 1.0;
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sample_pictures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = render(dir + "/01_vesk.png", 96, true, vesk());
  ok = render(dir + "/02_clock.png", 96, true, clock_face()) && ok;
  ok = render(dir + "/03_landscape.png", 192, false, landscape()) && ok;
  ok = render(dir + "/04_whirl.png", 96, true, whirl()) && ok;
  return ok ? 0 : 1;
}
