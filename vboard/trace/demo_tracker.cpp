#include "demo_tracker.hpp"

namespace vb::trace {

namespace {

// The target of a Thumb BL whose two halfwords end just before `ret`; nothing if
// they are no BL.
std::optional<std::uint32_t> bl_target(const Board& b, std::uint32_t ret) {
  const std::uint32_t hw1 = b.read16(ret - 4), hw2 = b.read16(ret - 2);
  if ((hw1 & 0xF800) != 0xF000 || (hw2 & 0xD000) != 0xD000) return std::nullopt;
  const std::uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
  const std::uint32_t i1 = ~(j1 ^ s) & 1, i2 = ~(j2 ^ s) & 1;
  std::uint32_t offset = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FF) << 12) | ((hw2 & 0x7FF) << 1);
  if (s) offset |= 0xFE000000u;
  return ret + offset;
}

std::uint32_t address_or_zero(const Image& image, const char* name) {
  auto s = image.find(name);
  return s ? s->address : 0;
}

}  // namespace

DemoTracker::DemoTracker(Board& board, Picos period) : board_(board), period_(period) {
  const Image& image = board.image();
  if (auto m = image.find("main"); m && m->function) {
    main_ = m->address;
    main_end_ = m->address + m->size;
  }
  stack_top_ = image.vector(0);
  menu_ = address_or_zero(image, "activateMenu");
  startup_ = address_or_zero(image, "lcd_StartupMessage");
  for (std::uint32_t a = main_; menu_ && a + 4 <= main_end_; a += 2)
    if (bl_target(board, a + 4) == menu_) {
      loop_start_ = a + 4;
      break;
    }
}

// The outermost return address into `main` on the stack (or in LR), as the call
// site's return address.
std::optional<std::uint32_t> DemoTracker::called_from_main() const {
  if (!main_) return std::nullopt;
  auto in_main = [this](std::uint32_t w) { return (w & 1) && (w & ~1u) >= main_ && (w & ~1u) < main_end_; };
  const std::uint32_t sp = board_.cpu().reg(13) & ~3u;
  // The stack is at most the 4 KB of local RAM; the walk stops at the bottom.
  for (std::uint32_t a = stack_top_ - 4, n = 0; a >= sp && n < 1024; a -= 4, ++n) {
    const std::uint32_t w = board_.read32(a);
    if (in_main(w) && bl_target(board_, w & ~1u)) return w & ~1u;
  }
  const std::uint32_t lr = board_.cpu().reg(14);
  if (in_main(lr) && bl_target(board_, lr & ~1u)) return lr & ~1u;
  return std::nullopt;
}

std::string DemoTracker::look() const {
  auto ret = called_from_main();
  if (!ret) return "";
  const std::uint32_t target = *bl_target(board_, *ret);
  if (target == menu_) return "menu";
  if (target == startup_) return "start-up";
  if (!loop_start_ || *ret < loop_start_) return "bring-up";
  // An application: the menu item it was started from.
  // The item table has internal linkage in the firmware: its name is mangled.
  auto items = board_.image().find("menuItems");
  if (!items) items = board_.image().find("_ZN12_GLOBAL__N_1L9menuItemsE");
  if (items && board_.image().find("cursorPos")) {
    const std::uint32_t index = board_.read8("cursorPos");
    if (index * 4 + 4 <= items->size) {
      std::string text;
      for (std::uint32_t p = board_.read32(items->address + 4 * index), i = 0; i < 40; ++i) {
        const char c = static_cast<char>(board_.read8(p + i));
        if (c == 0) break;
        text += c;
      }
      if (!text.empty()) return text;
    }
  }
  const Symbol* s = board_.image().symbol_at(target);
  return s ? s->name : "";
}

int DemoTracker::intern(const std::string& name) {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  names_.push_back(name);
  return static_cast<int>(names_.size() - 1);
}

int DemoTracker::at(Picos now) {
  if (now < next_look_ && current_ >= 0) return current_;
  next_look_ = now + period_;
  const std::string n = look();
  if (!n.empty()) current_ = intern(n);
  return current_;
}

std::string DemoTracker::name(int label) const {
  return label >= 0 && static_cast<std::size_t>(label) < names_.size() ? names_[static_cast<std::size_t>(label)] : "";
}

}  // namespace vb::trace
