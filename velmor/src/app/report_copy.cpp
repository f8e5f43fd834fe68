// The system report of the running session, copied for the user's bug report.
#include <string>

#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/dispatch.hpp"
#include "velmor/src/app/system_report.hpp"

namespace velmor::app {

std::string session_report(const Session& session) {
  const core::System& system = *session.system;
  // Stays empty when the system has no image, and the report is then built without a title.
  std::optional<ReportTitle> title;
  if (system.image) {
    title = ReportTitle{.title_id = system.image->header.program_id,
                        .product_code = system.image->header.product_code};
  }
  // A dynamic_cast of a null pointer gives null, so a system without a code source is reported as
  // not recompiled.
  const bool recompiled = dynamic_cast<const core::native_code::LibraryCodeSource*>(
                              system.code_source.get()) != nullptr;
  return build_system_report(session.name, title, recompiled);
}

// Does nothing without both a session and a menu UI, so the notice appears only after the text has
// been handed to the clipboard.
void copy_report(App& app) {
  if (!app.session || !app.menu_ui) return;
  app.menu_ui->set_clipboard_text(session_report(*app.session));
  app.ui.notice = std::string(REPORT_COPIED);
}

}  // namespace velmor::app
