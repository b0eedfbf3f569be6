// The one exception the virtual board and its tools throw: a message fit for the
// user, naming the file, option or symbol at fault.
#pragma once
#include <stdexcept>

namespace vb {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vb
