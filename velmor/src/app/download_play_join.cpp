// Joining a Download Play host's offer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "velmor/src/app/app.hpp"
#include "velmor/src/app/boot_options.hpp"
#include "velmor/src/app/seams/node_info.hpp"

namespace velmor::app {

// Asks the Download Play guest to join the offer at the given index, along with a flag for whether
// the library's skipped files already hold that title. Without a guest, or with an index past the
// offers, it returns before any pending state changes.
void App::join_download_play(std::uint64_t index) {
  const seams::NodeInfo node =
      seams::NodeInfo::make(settings.console_id, console_nickname(settings.nickname));
  if (!dlp_guest) return;
  const std::vector<seams::DlpOffer>& offers = dlp_guest->offers();
  if (index >= offers.size()) return;
  const seams::DlpOffer& offer = offers[index];
  // The second half is the high one: {0x89ABCDEF, 0x1234} gives 0x0000123489ABCDEF.
  const std::uint64_t host = (std::uint64_t{offer.node[1]} << 32) | offer.node[0];

  std::optional<std::filesystem::path> local_copy;
  for (const seams::SkippedFile& file : library.skipped) {
    if (file.title_id == offer.title_id) {
      local_copy = std::filesystem::path(file.path);
      break;
    }
  }
  const bool has_local_copy = local_copy.has_value();
  // Assigned even when empty, so an earlier join's path does not linger.
  dlp_pending_path = std::move(local_copy);
  dlp_joined_title = offer.title_id;
  dlp_guest->ask_to_join(host, node, has_local_copy);
}

}  // namespace velmor::app
