// The system data archives: no generated archive is served yet.
#include "velmor-core/src/services/fs/nand_seam.hpp"

namespace velmor::core::services::fs {

std::optional<NandImage> system_data_image(System&, std::uint64_t) {
  return std::nullopt;
}

}  // namespace velmor::core::services::fs
