// The Download Play operations the command handler and the periodic step share: sending through
// the room, the decrypted child's bytes, the distribution state.
#include "velmor-core/src/services/dlp/dlp.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "velmor-base/src/files.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/services/dlp/dlp_log.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

namespace {

// Sends messages through the room link, keeps one shared copy of the decrypted child's bytes, and
// derives the server state from the guests' stages. Command handlers and the periodic step work on
// the same Dlp inside the System, so the cached bytes and the state are common to both. A caller
// changes the guests' stages first and calls recompute_state afterwards, because that method only
// reads them.
base::Result<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& path) {
  auto file = base::RegularFile::open(path);
  if (!file)
    return std::unexpected(std::error_code(file.error(), std::generic_category()).message());
  std::vector<std::uint8_t> bytes(file->size());
  // Cleared so that a value left by an earlier call is not reported as the cause; a short read
  // that leaves it at 0 becomes EIO.
  errno = 0;
  if (file->pread_full(0, bytes) != bytes.size()) {
    const int error = errno != 0 ? errno : EIO;
    return std::unexpected(std::error_code(error, std::generic_category()).message());
  }
  return bytes;
}

}  // namespace

void Dlp::send(System& system, const DlpMac& to, const room::WirelessMessage& message) {
  if (!system.room) return;
  system.room->send(room::ToRoom{room::ToRoom::Send{to, room::encode_wireless_message(message)}});
}

std::shared_ptr<const std::vector<std::uint8_t>> Dlp::child_bytes(System& system) {
  Dlp& dlp = system.service_states.dlp;
  if (dlp.child_data) return dlp.child_data;
  const std::optional<std::filesystem::path>& path = system.config.dlp_child_path;
  if (!path) return nullptr;
  auto bytes = read_whole(*path);
  if (!bytes) {
    dlp_log().warn("dlp: could not read the decrypted child {}, {}", path->string(), bytes.error());
    return nullptr;
  }
  dlp.child_data = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  return dlp.child_data;
}

void Dlp::recompute_state() {
  if (server_state != DLP_WAITING_FOR_NEEDS && server_state != DLP_SENDING) return;
  const auto in = [&](std::uint8_t stage) {
    return std::ranges::any_of(guests, [&](const DlpGuestEntry& g) { return g.stage == stage; });
  };
  // One receiving guest outweighs those still asked: stages {2, 3, 4} give DLP_SENDING, {2, 4}
  // DLP_WAITING_FOR_NEEDS, and {4, 4} or an empty list DLP_DISTRIBUTED.
  if (in(DLP_GUEST_RECEIVING)) {
    server_state = DLP_SENDING;
  } else if (in(DLP_GUEST_ASKED)) {
    server_state = DLP_WAITING_FOR_NEEDS;
  } else {
    server_state = DLP_DISTRIBUTED;
  }
}

}  // namespace velmor::core::services
