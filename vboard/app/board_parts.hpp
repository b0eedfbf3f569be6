// Board parts that the command drives only when the board in this build has
// them: the trimmer (Board::trimmer() with set_position(fraction)), the serial
// flash (Board::flash() with load_file(path)) and the supply-current estimate
// (Board::supply_current_ua()). Each helper says whether it could act; with a
// board that lacks the part, the options that need it are refused.
#pragma once
#include <string>

#if __has_include("vboard/board/trimmer.hpp")
#include "vboard/board/trimmer.hpp"
#endif
#if __has_include("vboard/board/s25fl004.hpp")
#include "vboard/board/s25fl004.hpp"
#endif

#include "vboard/board/board.hpp"

namespace vb::app {

template <class B>
concept BoardWithTrimmer = requires(B& b) { b.trimmer().set_position(0.5); };
template <class B>
concept BoardWithFlash = requires(B& b, const std::string& path) { b.flash().load_file(path); };
template <class B>
concept BoardWithCurrent = requires(B& b) { static_cast<double>(b.supply_current_ua()); };

inline constexpr bool kHasTrimmer = BoardWithTrimmer<Board>;
inline constexpr bool kHasFlash = BoardWithFlash<Board>;
inline constexpr bool kHasCurrent = BoardWithCurrent<Board>;

template <class B>
void turn_trimmer(B& board, double fraction) {
  if constexpr (BoardWithTrimmer<B>) board.trimmer().set_position(fraction);
}

// Throws vb::Error for a file the flash refuses.
template <class B>
void load_flash(B& board, const std::string& path) {
  if constexpr (BoardWithFlash<B>) board.flash().load_file(path);
}

// Negative when the board has no estimate.
template <class B>
double supply_current_ua(B& board) {
  if constexpr (BoardWithCurrent<B>) return static_cast<double>(board.supply_current_ua());
  else return -1.0;
}

}  // namespace vb::app
