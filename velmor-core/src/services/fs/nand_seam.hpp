// The system data archives the NCCH archive opens from internal memory (media type 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services::fs {

struct NandImage {
  std::string path_text;  // "nand:/{archive name}"
  std::vector<std::uint8_t> bytes;
};

// The generated image of the system data archive with this title ID. Nothing yet: the
// generated archives are not part of the service so far, so every such open fails.
[[nodiscard]] std::optional<NandImage> system_data_image(System& system, std::uint64_t title_id);

}  // namespace velmor::core::services::fs
