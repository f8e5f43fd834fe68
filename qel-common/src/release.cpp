// The build's supported release.
#include "qel-common/src/release.hpp"

namespace qel {

// Without VELMOR_RELEASE_CODE_HASH the hash stays empty, and matches then refuses every title, the
// port's own included.
SupportedRelease built_release() {
  SupportedRelease release;
#ifdef VELMOR_RELEASE_CODE_HASH
  release.code_hash = std::uint64_t{VELMOR_RELEASE_CODE_HASH};
#endif
  return release;
}

bool is_supported_release(std::uint64_t title_id, std::uint64_t code_hash) {
  return built_release().matches(title_id, code_hash);
}

}  // namespace qel
