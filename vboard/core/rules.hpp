// Hardware rule violations: what the firmware did that the real chip or a part's
// data sheet does not allow (a main clock from an unlocked PLL, an SPI mode a
// device does not take, a command before a device's power-up time, a panel frame
// cut short, VCOM left standing). A green run on the board must mean the real
// board works, so every model reports such a breach here, in one list for the
// whole board, and the command counts and prints it.
//
// Memory stays bounded: the first kKeep violations are kept whole, after that
// only the counts per kind grow. A listener sees every violation as it happens,
// for a live report.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "time.hpp"

namespace vb {

struct RuleViolation {
  Picos time = 0;
  std::string kind;    // short and stable, for counting: "spi-mode", "power-up", "pll-unlocked", ...
  std::string device;  // "panel", "flash", "SYSCON", "I2C 0x1d", ...
  std::string text;    // one line for the user
  std::uint32_t pc = 0;
};

class RuleLog {
 public:
  static constexpr std::size_t kKeep = 1000;

  void report(Picos time, std::string kind, std::string device, std::string text) {
    RuleViolation v{time, std::move(kind), std::move(device), std::move(text), pc_ ? pc_() : 0u};
    ++total_;
    ++per_kind_[v.kind];
    if (listener_) listener_(v);
    if (kept_.size() < kKeep) kept_.push_back(std::move(v));
  }

  const std::vector<RuleViolation>& kept() const { return kept_; }
  std::uint64_t total() const { return total_; }
  const std::map<std::string, std::uint64_t>& per_kind() const { return per_kind_; }
  std::uint64_t count(const std::string& kind) const {
    auto it = per_kind_.find(kind);
    return it == per_kind_.end() ? 0 : it->second;
  }

  // The core's PC at the moment of a report (set by the board).
  void set_pc_source(std::function<std::uint32_t()> pc) { pc_ = std::move(pc); }
  void set_listener(std::function<void(const RuleViolation&)> listener) { listener_ = std::move(listener); }

  void clear() {
    kept_.clear();
    per_kind_.clear();
    total_ = 0;
  }

 private:
  std::vector<RuleViolation> kept_;
  std::map<std::string, std::uint64_t> per_kind_;
  std::uint64_t total_ = 0;
  std::function<std::uint32_t()> pc_;
  std::function<void(const RuleViolation&)> listener_;
};

}  // namespace vb
