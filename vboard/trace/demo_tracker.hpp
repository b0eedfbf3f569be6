// Which part of the demonstration firmware is running, read from the image's
// symbols and the core's stack: the function `main` called last and has not
// returned from. The menu and the start-up screens get names of their own; an
// application is named by the menu item under the cursor (the menu's `cursorPos`
// into its `menuItems`), which is the item that started it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vboard/board/board.hpp"

namespace vb::trace {

class DemoTracker {
 public:
  // Looks at the board again at most once per `period` of virtual time.
  explicit DemoTracker(Board& board, Picos period = ms(5));

  // The label in force at `now`, an index into names(); -1 before one is known.
  int at(Picos now);
  const std::vector<std::string>& names() const { return names_; }
  std::string name(int label) const;
  // What the firmware is doing now, looked at now.
  std::string look() const;

 private:
  std::optional<std::uint32_t> called_from_main() const;
  int intern(const std::string& name);

  Board& board_;
  Picos period_;
  Picos next_look_ = 0;
  int current_ = -1;
  std::vector<std::string> names_;
  std::uint32_t main_ = 0, main_end_ = 0, stack_top_ = 0;
  std::uint32_t menu_ = 0, startup_ = 0;
  std::uint32_t loop_start_ = 0;  // the call site of the menu: calls after it start applications
};

}  // namespace vb::trace
