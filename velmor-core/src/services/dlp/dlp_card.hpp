// The Download Play child the loaded game card carries.
#pragma once

#include <optional>

#include "velmor-core/src/services/dlp/dlp.hpp"

namespace velmor::core::services {

// The child CIA of the System's card image, when it has one that parses: its title ID, icon
// and size in the image.
[[nodiscard]] std::optional<DlpChild> find_card_child(const System& system);

}  // namespace velmor::core::services
