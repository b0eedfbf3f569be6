/*
 * Clamps the position to 0..1; NaN, which fails both comparisons, becomes 0.
 */
#include "trimmer.hpp"

#include <cmath>

namespace vb {

void Trimmer::set_position(double fraction) {
  if (std::isnan(fraction)) fraction = 0.0;
  position_ = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
}

}  // namespace vb
