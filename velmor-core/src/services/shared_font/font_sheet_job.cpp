// The high-resolution sheet job.
#include "velmor-core/src/services/shared_font/font_sheet_job.hpp"

namespace velmor::core::services::shared_font {

base::Result<gpu::pack::RgbaPicture, std::string> FontSheetJob::make_picture() {
  // No outline drawing in this build: the texture lookup keeps the guest's sheet.
  return std::unexpected(std::string("the high-resolution font sheets are not drawn yet"));
}

}  // namespace velmor::core::services::shared_font
