// The supply current over a run as a picture: current on a log scale against
// virtual time, the microcontroller's power mode as coloured bands behind it, the
// lowest and highest current of each pixel column with its average drawn over
// them, what the firmware was doing as named spans above, and the average of the
// whole run as a dashed line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vboard/trace/current_trace.hpp"

namespace vb::ui {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // width * 3 bytes a row, top row first
  void fill(int x0, int y0, int x1, int y1, std::uint32_t color);  // [x0, x1] x [y0, y1], clipped
  void set(int x, int y, std::uint32_t color);
  std::uint32_t at(int x, int y) const;
  // 5x7 text with its top-left corner at (x, y), each pixel `scale` x `scale`.
  void text(int x, int y, const std::string& s, std::uint32_t color, int scale = 1);
};

struct CurrentPlotOptions {
  int width = 960, height = 360;
  std::string title = "Supply current, estimated";
};

// Colours by power mode (0xRRGGBB), in PowerMode order.
inline constexpr std::uint32_t kModeColors[] = {0xF7D9B5, 0xF2EBB2, 0xCFE8C6, 0xCADCF0};

RgbImage plot_current(const trace::CurrentHistory& history, const std::vector<std::string>& label_names,
                      const CurrentPlotOptions& options = {});
// "12.3 uA", "4.56 mA".
std::string format_current(double ua);

// Draws and writes the PNG; false with a message in `error`.
bool write_current_plot(const std::string& path, const trace::CurrentHistory& history,
                        const std::vector<std::string>& label_names, std::string& error,
                        const CurrentPlotOptions& options = {});

}  // namespace vb::ui
