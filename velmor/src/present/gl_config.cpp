// The configuration picker.
#include "velmor/src/present/gl_config.hpp"

#include "velmor-base/src/result.hpp"

namespace velmor::present {

// Walks the offer once, comparing each entry with the best so far, and returns an index into the
// offer. For {0, 4}, {8, 0}, {8, 4} alpha moves it to 1, then samples to 2.
std::size_t pick_gl_config(std::span<const GlConfigTraits> offered) {
  base::check(!offered.empty(), "no OpenGL configuration was offered to the picker");
  std::size_t kept = 0;
  for (std::size_t i = 1; i < offered.size(); ++i) {
    const bool kept_alpha = offered[kept].alpha_bits >= 8;
    const bool later_alpha = offered[i].alpha_bits >= 8;
    if (kept_alpha != later_alpha) {
      if (later_alpha) kept = i;
    } else if (offered[i].samples > offered[kept].samples) {
      kept = i;
    }
  }
  return kept;
}

}  // namespace velmor::present
