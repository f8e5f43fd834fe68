// The machine's snapshot as the save-state slots store it. The snapshot format is not built
// yet: taking a snapshot fails with a text, and no snapshot is accepted.
#include "velmor-core/src/system/system.hpp"

namespace velmor::core {

namespace {
constexpr const char* NO_SNAPSHOTS = "this build cannot take snapshots of the console yet";
}

base::Result<std::vector<std::uint8_t>, std::string> System::save_state() {
  return std::unexpected(NO_SNAPSHOTS);
}

base::Status<std::string> System::load_state(base::Bytes /*snapshot*/) {
  return std::unexpected(NO_SNAPSHOTS);
}

}  // namespace velmor::core
