// Notes a model keeps of what the firmware did that the hardware would not like,
// or that the model does not support, each with its time, for reports and tests.
// Bounded, so a loop that repeats the mistake cannot eat memory. The breaches of
// a data sheet or the user manual among them also go to the board's rule log;
// what a model only does not support stays here.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "time.hpp"

namespace vb {

struct ModelNote {
  Picos time = 0;
  std::string text;
};

class NoteLog {
 public:
  static constexpr std::size_t kLimit = 1000;

  void add(Picos time, std::string text) {
    if (notes_.size() < kLimit) notes_.push_back(ModelNote{time, std::move(text)});
  }
  const std::vector<ModelNote>& all() const { return notes_; }
  void clear() { notes_.clear(); }

 private:
  std::vector<ModelNote> notes_;
};

}  // namespace vb
