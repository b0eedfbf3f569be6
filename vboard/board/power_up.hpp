// A part's supply as the part sees it, and the power-up time its data sheet asks
// for before the first command. A command while the supply is off, or before the
// power-up time has passed since it came up, breaks the data sheet: the part
// ignores it and the breach goes to the board's rule log (kind "power-up").
//
// A supply found on when the part is reset (a model built on a powered net, as
// the model tests do) counts as settled long ago; on the board every switched
// supply is off at power-on, so its power-up always comes through set(true).
#pragma once
#include <cstdio>
#include <string>

#include "vboard/core/rules.hpp"
#include "vboard/core/scheduler.hpp"

namespace vb {

class PowerUp {
 public:
  // `part`: the part's name for the texts ("ADXL345"); `time`: its power-up time.
  PowerUp(Scheduler& scheduler, const char* part, Picos time) : scheduler_(scheduler), part_(part), time_(time) {}

  // The device label in the rule log ("flash", "I2C 0x1d").
  void set_rule_log(RuleLog* rules, std::string device) {
    rules_ = rules;
    device_ = std::move(device);
  }

  // At the part's reset: the supply as it is, settled.
  void reset(bool on) {
    on_ = on;
    since_ = 0;
    settled_ = true;
  }
  // The supply switched; returns true when it came up.
  bool set(bool on) {
    if (on == on_) return false;
    on_ = on;
    if (on) {
      since_ = scheduler_.now();
      settled_ = false;
    }
    return on;
  }

  bool on() const { return on_; }
  Picos since() const { return since_; }  // when the supply last came up
  Picos time() const { return time_; }
  // Powered for at least `t` (a supply settled at reset always is).
  bool up_for(Picos t) const { return on_ && (settled_ || scheduler_.now() - since_ >= t); }
  bool ready() const { return up_for(time_); }

  // Whether the part acts on a command (`what`: "addressed", "selected", ...) now;
  // when it does not, the breach is reported.
  bool admit(const char* what) {
    if (ready()) return true;
    if (!on_) {
      report(std::string(part_) + " " + what + " while its supply is off");
    } else {
      char text[200];
      std::snprintf(text, sizeof text, "%s %s %.1f us after its supply came up; it answers from %.1f us", part_,
                    what, us_of(scheduler_.now() - since_), us_of(time_));
      report(text);
    }
    return false;
  }

  void report(std::string text, const char* kind = "power-up") const {
    if (rules_) rules_->report(scheduler_.now(), kind, device_, std::move(text));
  }

  static double us_of(Picos t) { return static_cast<double>(t) / static_cast<double>(kPicosPerUs); }

 private:
  Scheduler& scheduler_;
  const char* part_;
  Picos time_;
  RuleLog* rules_ = nullptr;
  std::string device_;
  bool on_ = false;
  bool settled_ = true;
  Picos since_ = 0;
};

}  // namespace vb
