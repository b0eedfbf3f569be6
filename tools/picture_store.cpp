// picture_store: builds and inspects the serial flash's picture store.
//
//   picture_store -o OUT.img [--crop] [--dither fs|ordered|threshold] PICTURE...
//       Each PICTURE (PNG or BMP, any size) is scaled to 96x96 by area
//       averaging, keeping its aspect ratio: fitted whole and padded with white
//       (default) or, with --crop, filling the square and cut at the long sides.
//       It is then dithered to one bit (Floyd-Steinberg by default) and stored as
//       a one-bit BMP at the start of sectors 1, 2, ... of a 512 KB image that is
//       erased (0xFF) everywhere else. At most 127 pictures.
//   picture_store --list IMG
//       The sectors of a store as the slide show finds them.
//   picture_store --extract N IMG OUT.png
//       Picture N (sector N) as a PNG.
//
// A picture that cannot be read, or any other error, ends the run with a message
// naming the file and exit status 1; no image is written then, and a failed write
// leaves the old image as it was. Output that cannot be written to stdout is an
// error too. Usage errors exit with status 2.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "vboard/board/picture_store.hpp"
#include "vboard/core/error.hpp"
#include "vboard/core/file_io.hpp"
#include "vboard/ui/png_export.hpp"
#include "tools/picture/picture_import.hpp"

namespace ps = vb::picture_store;

namespace {

constexpr const char* kUsage =
    "usage: picture_store -o OUT.img [--crop] [--dither fs|ordered|threshold] PICTURE...\n"
    "       picture_store --list IMG\n"
    "       picture_store --extract N IMG OUT.png\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "picture_store: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// A store image: at most the flash's size. Shorter ones read as erased past
// their end, as the flash would after loading them.
std::vector<std::uint8_t> read_image(const std::string& path) {
  std::vector<std::uint8_t> image = vb::read_file(path, ps::kFlashSize);
  if (image.size() > ps::kFlashSize)
    throw vb::Error("'" + path + "': more than the " + std::to_string(ps::kFlashSize) +
                    " bytes of the flash, not a store image");
  return image;
}

ps::Picture to_picture(const vb::ui::MonoImage& m) {
  ps::Picture p{};
  for (int y = 0; y < ps::kSide; ++y)
    for (int x = 0; x < ps::kSide; ++x) p[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = m.at(x, y);
  return p;
}

int black_pixels(const ps::Picture& p) {
  int n = 0;
  for (const auto& row : p)
    for (bool b : row) n += b;
  return n;
}

int build(const std::string& out, const std::vector<std::string>& inputs, vb::picture::FitMode fit,
          vb::picture::Dither dither) {
  if (inputs.size() > ps::kMaxPictures) {
    std::fprintf(stderr, "picture_store: %zu pictures given; the store holds at most %u\n", inputs.size(),
                 ps::kMaxPictures);
    return 1;
  }
  std::vector<ps::Picture> pictures;
  for (const std::string& path : inputs) {
    const vb::picture::GreyImage grey = vb::picture::read_picture(path);
    const vb::picture::GreyImage scaled = vb::picture::scale_to(grey, ps::kSide, ps::kSide, fit);
    pictures.push_back(to_picture(vb::picture::dither(scaled, dither)));
    std::printf("sector %3zu: %s (%d x %d)\n", pictures.size(), path.c_str(), grey.width, grey.height);
  }
  vb::write_file(out, ps::build_image(pictures));
  std::printf("wrote %s: %zu picture%s, %u bytes\n", out.c_str(), pictures.size(), pictures.size() == 1 ? "" : "s",
              ps::kFlashSize);
  return 0;
}

int list(const std::string& path) {
  const auto image = read_image(path);
  std::printf("%s: %zu bytes%s\n", path.c_str(), image.size(),
              image.size() == ps::kFlashSize ? "" : " (not the 524288 of the flash)");
  const ps::SectorInfo s0 = ps::inspect_sector(image, 0);
  std::printf("sector   0: %s (not used by the slide show)\n", s0.erased ? "erased" : "not erased");
  std::size_t n = 0;
  for (std::uint32_t s = ps::kFirstSector; s < ps::kSectors; ++s) {
    const ps::SectorInfo info = ps::inspect_sector(image, s);
    if (info.offset && info.picture) {
      ++n;
      std::printf("sector %3u: picture, data offset %u, %d black pixels\n", s, *info.offset,
                  black_pixels(*info.picture));
      continue;
    }
    if (info.offset)
      std::printf("sector %3u: BMP header with data offset %u: the pixels run past the %u bytes read; end of store\n",
                  s, *info.offset, ps::kBmpSize);
    else
      std::printf("sector %3u: %s; end of store\n", s, info.erased ? "erased" : "no valid picture header");
    break;
  }
  std::printf("%zu picture%s\n", n, n == 1 ? "" : "s");
  return 0;
}

int extract(const std::string& number, const std::string& path, const std::string& out) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(number.c_str(), &end, 10);
  if (number.empty() || *end || n < ps::kFirstSector || n >= ps::kSectors)
    return usage("picture number must be 1.." + std::to_string(ps::kSectors - 1) + ", got '" + number + "'");
  const auto image = read_image(path);
  const ps::SectorInfo info = ps::inspect_sector(image, static_cast<std::uint32_t>(n));
  if (!info.picture) {
    std::fprintf(stderr, "picture_store: '%s': sector %lu holds no picture\n", path.c_str(), n);
    return 1;
  }
  const auto mono = vb::ui::MonoImage::from_rows(*info.picture);
  std::string error;
  if (!vb::ui::write_png(out, mono, vb::ui::PngOptions{}, error)) {
    std::fprintf(stderr, "picture_store: %s\n", error.c_str());
    return 1;
  }
  std::printf("wrote %s: picture %lu\n", out.c_str(), n);
  return 0;
}

int run(const std::vector<std::string>& args) {
  try {
    if (args.empty()) return usage("nothing to do");
    if (args[0] == "-h" || args[0] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[0] == "--list") {
      if (args.size() != 2) return usage("--list takes one image");
      return list(args[1]);
    }
    if (args[0] == "--extract") {
      if (args.size() != 4) return usage("--extract takes N, an image and an output PNG");
      return extract(args[1], args[2], args[3]);
    }
    std::string out;
    std::vector<std::string> inputs;
    vb::picture::FitMode fit = vb::picture::FitMode::Fit;
    vb::picture::Dither dither = vb::picture::Dither::FloydSteinberg;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-o") {
        if (++i == args.size()) return usage("-o needs a file name");
        out = args[i];
      } else if (a == "--crop") {
        fit = vb::picture::FitMode::Crop;
      } else if (a == "--fit") {
        fit = vb::picture::FitMode::Fit;
      } else if (a == "--dither") {
        if (++i == args.size()) return usage("--dither needs fs, ordered or threshold");
        if (args[i] == "fs") dither = vb::picture::Dither::FloydSteinberg;
        else if (args[i] == "ordered") dither = vb::picture::Dither::Ordered;
        else if (args[i] == "threshold") dither = vb::picture::Dither::Threshold;
        else return usage("unknown dither '" + args[i] + "'");
      } else if (a.size() > 1 && a[0] == '-') {
        return usage("unknown option '" + a + "'");
      } else {
        inputs.push_back(a);
      }
    }
    if (out.empty()) return usage("no output image (-o OUT.img)");
    return build(out, inputs, fit, dither);
  } catch (const vb::Error& e) {
    std::fprintf(stderr, "picture_store: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "picture_store: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "picture_store: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(std::vector<std::string>(argv + 1, argv + argc));
  // What was printed must have reached stdout too: a listing lost to a full
  // disk is a failure.
  if (const std::string error = vb::flush_error(stdout); !error.empty()) {
    std::fprintf(stderr, "picture_store: cannot write to stdout: %s\n", error.c_str());
    return status ? status : 1;
  }
  return status;
}
