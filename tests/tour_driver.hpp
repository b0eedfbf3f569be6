// Moves between the demonstrations the way a user does, on top of ui_driver.hpp:
// a key touched for exactly one look of a screen that polls the keys, and the ways
// back to the menu.
#pragma once
#include <cstdint>

#include "ui_driver.hpp"
#include "vboard/board/board.hpp"
#include "vboard/board/pcf8885.hpp"

namespace tour {

// The clock settings read the key byte every 300 ms, and a key still held at the next
// read counts again. Touch `key`, let the key interrupt take its reading and one poll
// read it, then lift the finger well before the next poll. (Not at the very instant of
// the poll: the release's interrupt reads the key byte into the same variable the
// poll returns from, and would hand the poll its 0.)
inline bool press_for_one_poll(vb::Board& b, std::uint8_t key, vb::Picos timeout = vb::ms(700)) {
  auto& keys = b.keys();
  const unsigned reads = keys.key_reads();
  keys.touch(key);
  const bool seen = b.run_until([&] { return keys.key_reads() >= reads + 2; }, timeout);
  b.run_for(vb::ms(20));
  keys.release(key);
  b.run_for(vb::ms(50));
  return seen;
}

// OK in the clock settings, released as soon as the form has returned. (A finger
// still on OK when the menu looks at its first key event starts the settings again:
// the menu takes the OK touched during the form as a new selection.)
inline bool ok_leaving_settings(vb::Board& b, ui::Ui& u) {
  b.keys().touch(ui::kOk);
  const bool returned = b.run_to("activateMenu", vb::ms(700));
  b.keys().release(ui::kOk);
  return returned && u.wait_for_menu(vb::sec(2));
}

// Holds the 'wakeup' key until the menu is back (the clock looks at it once a
// second, the slide show at the start of a picture cycle).
inline bool by_wakeup(vb::Board& b, ui::Ui& u) {
  b.press_wakeup(true);
  const bool back = u.wait_for_menu(vb::sec(8));
  b.press_wakeup(false);
  return back;
}

}  // namespace tour
