// The UPDATES section.
#include "velmor/src/qel_options/system/updates.hpp"

#include "velmor/src/qel_options/system/page_text.hpp"

namespace velmor::qel_options {

void updates_section(const app::UiState& /*ui*/, settings::Settings& /*settings*/,
                     const SystemView& /*view*/, const PageGeometry& /*geometry*/,
                     app::seams::UiActions& /*actions*/) {
  system_header("UPDATES");
}

}  // namespace velmor::qel_options
