// The STORAGE section.
#include "velmor/src/qel_options/system/storage.hpp"

#include "velmor/src/qel_options/system/page_text.hpp"

namespace velmor::qel_options {

void storage_section(app::UiState& /*ui*/, const PageGeometry& /*geometry*/,
                     const SystemView& /*view*/, app::seams::UiActions& /*actions*/) {
  system_header("STORAGE");
}

}  // namespace velmor::qel_options
