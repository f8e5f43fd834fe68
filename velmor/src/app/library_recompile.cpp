// The recompile actions of the game library: the entry at an index handed to the recompile
// front end.
#include <cstdint>
#include <optional>

#include "qel-common/src/override_sources/override_sources.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/session.hpp"
#include "velmor/src/recompile/start_recompile.hpp"

namespace velmor::app {

void start_library_recompile(App& app, std::uint64_t index, bool allow_download) {
  if (index >= app.library.entries.size()) return;
  const seams::LibraryEntry& entry = app.library.entries[index];
  const recompile::RecompileEntry request{
      .dump = entry.path,
      .name = title_display_name(entry.path, entry.title),
      .update = entry.update ? std::optional(entry.update->path) : std::nullopt,
      .title_id = entry.title_id,
  };
  // The job writes the port's sources for the port's title only.
  recompile::start_recompile(app, request, qel::write_builtin_override_sources, allow_download);
}

}  // namespace velmor::app
