// A one-bit picture for the views and exporters: row-major, 1 = dark pixel.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace vb::ui {

struct MonoImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> dark;  // width * height entries, 0 or 1

  MonoImage() = default;
  MonoImage(int w, int h) : width(w), height(h), dark(static_cast<std::size_t>(w > 0 && h > 0 ? w * h : 0)) {}
  MonoImage(int w, int h, const std::function<bool(int x, int y)>& is_dark) : MonoImage(w, h) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) set(x, y, is_dark(x, y));
  }

  // Outside the picture reads light.
  bool at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return dark[static_cast<std::size_t>(y * width + x)] != 0;
  }
  void set(int x, int y, bool d) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    dark[static_cast<std::size_t>(y * width + x)] = d ? 1 : 0;
  }

  // From any rows[y][x] of bool, such as the panel's Image.
  template <class Rows>
  static MonoImage from_rows(const Rows& rows) {
    int h = static_cast<int>(rows.size());
    int w = h ? static_cast<int>(rows[0].size()) : 0;
    MonoImage m(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) m.set(x, y, rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
    return m;
  }
};

}  // namespace vb::ui
