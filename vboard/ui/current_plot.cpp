/*
 * Turns a current history into an RGB picture and hands it to the PNG writer. plot_current() first
 * merges the history's bins into one per pixel column, then paints in layers: mode bands, grid,
 * current, run average, named spans, frame and legend. Later layers cover earlier ones, so their
 * order matters. Time maps to x linearly and current to y by its logarithm, both through small
 * lambdas shared by the layers. Pixels are drawn through RgbImage, which clips, so the drawing
 * code may run over an edge.
 */
#include "current_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pixel_font.hpp"
#include "png_export.hpp"

namespace vb::ui {

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF, kFrame = 0x404040, kGrid = 0x9AA0A6, kText = 0x202020;
constexpr std::uint32_t kRange = 0x8C9BB0, kAverage = 0x17355F, kRunAverage = 0xC0392B;
constexpr std::uint32_t kLabelBands[] = {0xE4E4E4, 0xF2F2F2};

double secs(Picos t) { return static_cast<double>(t) / static_cast<double>(kPicosPerSec); }

std::string format_seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%g s", s);
  return b;
}

// 1, 2 or 5 times a power of ten, giving about `want` steps over `span`.
double nice_step(double span, int want) {
  // `span` must be above zero for the logarithm. The step is rounded up, so there are at most
  // about `want` of them: a span of 3 with 10 wanted gives raw 0.3, p 0.1 and a step of 0.5.
  const double raw = span / want;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * p >= raw) return m * p;
  // Reached when raw lies between 5 and 10 times p: a span of 70 gives raw 7 and a step of 10.
  return 10 * p;
}

}  // namespace

void RgbImage::set(int x, int y, std::uint32_t c) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
  p[0] = static_cast<std::uint8_t>(c >> 16);
  p[1] = static_cast<std::uint8_t>(c >> 8);
  p[2] = static_cast<std::uint8_t>(c);
}

std::uint32_t RgbImage::at(int x, int y) const {
  // Outside the picture reads black, although a new plot starts out white.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const std::uint8_t* p =
      &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

void RgbImage::fill(int x0, int y0, int x1, int y1, std::uint32_t c) {
  // The loops are cut to the picture before they start. Corners in the wrong order draw nothing,
  // so callers must pass the smaller coordinate first.
  for (int y = std::max(0, y0); y <= std::min(height - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(width - 1, x1); ++x) set(x, y, c);
}

void RgbImage::text(int x, int y, const std::string& s, std::uint32_t c, int scale) {
  for (std::size_t i = 0; i < s.size(); ++i)
    for (int r = 0; r < kGlyphHeight; ++r) {
      const std::uint8_t bits = glyph_row(s[i], r);
      for (int col = 0; col < kGlyphWidth; ++col)
        if (bits & (0x10 >> col)) {
          // Characters advance by the 6-pixel cell while glyphs are 5 wide, which leaves one blank
          // column, times `scale`, between them.
          const int px = x + (static_cast<int>(i) * kCellWidth + col) * scale, py = y + r * scale;
          fill(px, py, px + scale - 1, py + scale - 1, c);
        }
    }
}

std::string format_current(double ua) {
  char b[32];
  if (ua >= 1000) std::snprintf(b, sizeof b, "%.3g mA", ua / 1000);
  else std::snprintf(b, sizeof b, "%.3g uA", ua);
  return b;
}

RgbImage plot_current(const trace::CurrentHistory& h, const std::vector<std::string>& names,
                      const CurrentPlotOptions& o) {
  RgbImage img;
  // The least size keeps the plot area positive after the margins: 240 x 160 leaves 155 columns
  // and a height of 64.
  img.width = std::max(o.width, 240);
  img.height = std::max(o.height, 160);
  img.rgb.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 3, 0xFF);
  const int x0 = 70, x1 = img.width - 16, y0 = 50, y1 = img.height - 46;
  const int cols = x1 - x0 + 1;

  img.text(8, 6, o.title, kText, 2);
  // Also keeps a zero span from the divisions and the logarithm below.
  if (h.empty() || h.end() <= h.start()) {
    img.text(x0, y0 + 20, "no current recorded", kText, 2);
    return img;
  }
  const double span = secs(h.end() - h.start());
  const double average = h.average_ua();
  char head[96];
  std::snprintf(head, sizeof head, "average %s over %.4g s", format_current(average).c_str(), span);
  img.text(x1 - text_width(head, 2), 6, head, kText, 2);

  // Decades from below the lowest current to above the highest.
  const double lo_ua = std::max(h.min_ua(), 0.01), hi_ua = std::max(h.max_ua(), lo_ua * 1.0001);
  // Whole decades, at least one, so y_of() never divides by zero. A run from 3 uA to 4500 uA gets
  // 0 and 4, an axis from 1 uA to 10 mA.
  const double lo = std::floor(std::log10(lo_ua)), hi = std::max(lo + 1, std::ceil(std::log10(hi_ua)));
  // Zero and negative currents sit on the bottom line, since they have no logarithm. On an axis of
  // 1 uA to 10 mA, 100 uA lands halfway up; y grows downwards, hence the subtraction from y1.
  auto y_of = [&](double ua) {
    const double v = ua > 0 ? (std::log10(ua) - lo) / (hi - lo) : 0.0;
    return y1 - static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * (y1 - y0)));
  };
  auto x_of = [&](Picos t) {
    return x0 + static_cast<int>(std::lround(secs(t - h.start()) / span * (cols - 1)));
  };

  // Each pixel column: the bins it covers merged.
  const auto& bins = h.bins();
  const double width_s = secs(h.bin_width());
  std::vector<trace::CurrentBin> column(static_cast<std::size_t>(cols));
  for (int c = 0; c < cols; ++c) {
    // The column's time range in seconds, rounded outwards to whole bins, so neighbouring columns
    // may share a bin and no short peak is lost between them.
    const double a = span * c / cols, b = span * (c + 1) / cols;
    std::size_t i0 = static_cast<std::size_t>(a / width_s), i1 = static_cast<std::size_t>(std::ceil(b / width_s));
    // At least one bin per column, for runs with fewer bins than columns: with 10 bins of 1 s over
    // 100 columns, column 14 covers 1.4 to 1.5 s and takes bin 1.
    i1 = std::min(std::max(i1, i0 + 1), bins.size());
    for (std::size_t i = std::min(i0, bins.size() - 1); i < i1; ++i) column[static_cast<std::size_t>(c)].merge(bins[i]);
  }

  // Mode bands: the mode the core spent most of the column in.
  for (int c = 0; c < cols; ++c) {
    const auto& m = column[static_cast<std::size_t>(c)].mode_s;
    // On a tie the first mode wins.
    const std::size_t mode = static_cast<std::size_t>(std::max_element(m.begin(), m.end()) - m.begin());
    img.fill(x0 + c, y0, x0 + c, y1, kModeColors[mode]);
  }
  // Decade lines and their labels.
  for (double d = lo; d <= hi + 1e-9; d += 1) {
    const int y = y_of(std::pow(10.0, d));
    for (int x = x0; x <= x1; x += 3) img.set(x, y, kGrid);
    const std::string label = format_current(std::pow(10.0, d));
    // Right-aligned 6 pixels left of the plot; 3 up centres the 7-pixel glyphs on the line.
    img.text(x0 - 6 - text_width(label), y - 3, label, kText);
  }
  // Time ticks.
  const double step = nice_step(span, 10);
  // `t` is a running sum, so rounding can carry the last tick slightly past the span; the margin
  // keeps it.
  for (double t = 0; t <= span + 1e-12; t += step) {
    const int x = x0 + static_cast<int>(std::lround(t / span * (cols - 1)));
    img.fill(x, y1 + 1, x, y1 + 4, kFrame);
    for (int y = y0; y < y1; y += 3) img.set(x, y, kGrid);
    const std::string label = format_seconds(t);
    // Centred under the tick but held inside the picture.
    img.text(std::clamp(x - text_width(label) / 2, 0, img.width - text_width(label)), y1 + 8, label, kText);
  }
  // The current: the range of each column, then its average joined up.
  int previous = -1;
  for (int c = 0; c < cols; ++c) {
    const trace::CurrentBin& b = column[static_cast<std::size_t>(c)];
    // `previous` is kept, so the average line bridges a gap when the data resumes.
    if (b.empty) continue;
    // The highest current has the smallest y and must come first, or fill() draws nothing.
    img.fill(x0 + c, y_of(b.max_ua), x0 + c, y_of(b.min_ua), kRange);
    const int y = y_of(b.average_ua());
    const int from = previous < 0 ? y : previous;
    // Joins this column to the one before: from 80 to 60 it fills rows 60 to 80, so a steep jump
    // leaves no hole.
    img.fill(x0 + c, std::min(from, y), x0 + c, std::max(from, y), kAverage);
    img.fill(x0 + c, y - 1, x0 + c, y, kAverage);
    previous = y;
  }
  // The run's average.
  const int ya = y_of(average);
  for (int x = x0; x <= x1; ++x)
    if ((x - x0) % 10 < 6) img.fill(x, ya - 1, x, ya, kRunAverage);
  const std::string avg = "average " + format_current(average);
  // The label goes above the line, or below it near the top: with y0 at 50, a line at 65 puts it
  // at 53 and a line at 64 puts it at 68.
  const int ax = x1 - text_width(avg) - 4, ay = ya > y0 + 14 ? ya - 12 : ya + 4;
  // Clears the curve behind the label, so it comes before the text.
  img.fill(ax - 2, ay - 2, ax + text_width(avg) + 1, ay + kGlyphHeight + 1, kWhite);
  img.text(ax, ay, avg, kRunAverage);

  // What ran: spans above the plot, named where the name fits.
  const auto& labels = h.labels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // A label may have begun before the history does.
    const int a = x_of(std::max(labels[i].start, h.start()));
    const int b = i + 1 < labels.size() ? x_of(labels[i + 1].start) - 1 : x1;
    // The next label starts in the same column, which leaves this one no width.
    if (b < a) continue;
    img.fill(a, 30, b, y0 - 3, kLabelBands[i % 2]);
    // The divider runs down through the plot. The first span has nothing to its left, so its line
    // takes the band's own shade.
    img.fill(a, 30, a, y1, i ? kFrame : kLabelBands[0]);
    const std::string name =
        labels[i].label >= 0 && static_cast<std::size_t>(labels[i].label) < names.size() ? names[static_cast<std::size_t>(labels[i].label)] : "";
    // A label without a name, such as -1, keeps its band but gets no text.
    if (name.empty()) continue;
    if (text_width(name, 2) + 4 <= b - a) {
      img.text((a + b - text_width(name, 2)) / 2, 33, name, kText, 2);
      continue;
    }
    // Small type, cut short with a dot when even that does not fit.
    std::string shown = name;
    // n characters need 6n - 1 pixels, hence the + 1. With b - a = 30 there is room for 4, so a
    // longer name shows three letters and a dot; below 3 nothing is shown.
    const int room = (b - a - 2 + 1) / kCellWidth;
    if (static_cast<int>(shown.size()) > room) shown = room >= 3 ? name.substr(0, static_cast<std::size_t>(room - 1)) + "." : "";
    if (!shown.empty()) img.text((a + b - text_width(shown)) / 2, 37, shown, kText);
  }
  // Frame.
  img.fill(x0 - 1, y0 - 1, x1 + 1, y0 - 1, kFrame);
  img.fill(x0 - 1, y1 + 1, x1 + 1, y1 + 1, kFrame);
  img.fill(x0 - 1, y0 - 1, x0 - 1, y1 + 1, kFrame);
  img.fill(x1 + 1, y0 - 1, x1 + 1, y1 + 1, kFrame);

  // Legend.
  const char* modes[] = {"active", "sleep", "deep-sleep", "power-down"};
  int lx = x0;
  const int ly = img.height - 14;
  for (int m = 0; m < kPowerModes; ++m) {
    img.fill(lx, ly - 1, lx + 9, ly + 7, kModeColors[m]);
    img.text(lx + 14, ly, modes[m], kText);
    lx += 14 + text_width(modes[m]) + 18;
  }
  img.fill(lx, ly + 2, lx + 12, ly + 4, kAverage);
  img.text(lx + 18, ly, "average per column", kText);
  lx += 18 + text_width("average per column") + 18;
  img.fill(lx + 5, ly - 1, lx + 7, ly + 7, kRange);
  img.text(lx + 14, ly, "lowest to highest", kText);
  lx += 14 + text_width("lowest to highest") + 18;
  for (int x = lx; x < lx + 14; ++x)
    if ((x - lx) % 10 < 6) img.fill(x, ly + 2, x, ly + 4, kRunAverage);
  img.text(lx + 18, ly, "run average", kText);
  return img;
}

bool write_current_plot(const std::string& path, const trace::CurrentHistory& history,
                        const std::vector<std::string>& names, std::string& error, const CurrentPlotOptions& options) {
  // An empty history still gives a picture, one that says so, and it is written like any other.
  const RgbImage img = plot_current(history, names, options);
  return write_rgb_png(path, img.width, img.height, img.rgb, error);
}

}  // namespace vb::ui
