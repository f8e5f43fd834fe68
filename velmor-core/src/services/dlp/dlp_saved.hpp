// The saved form of the Download Play host in a save state, in the compact encoding: the server
// state, the guest limit and acceptance mode, the guests with their progress, the child offered
// and the offer timer. The child's bytes are not saved: a load finds them on the card again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"

namespace velmor::core::services {

// Guests reserved before they arrive (about 1 MiB).
inline constexpr std::size_t DLP_GUEST_RESERVATION = 21845;

inline constexpr const char* DLP_OFFER_NOT_ON_CARD =
    "the state offers a Download Play child this game's card does not hold";

// The six fields; never fails.
base::Status<base::WireError> write_dlp(base::WireWriter& w, const Dlp& dlp);
// A complete new record without the child's bytes and with a step count of 0, or the first
// error. A guest receiving more of the child than the offer holds is refused (14).
[[nodiscard]] base::Result<Dlp, base::WireError> read_dlp(base::WireReader& r);
// Refuses a decoded record whose offer is not the child on the System's card (title ID and
// size), with DLP_OFFER_NOT_ON_CARD.
[[nodiscard]] base::Status<std::string> check_dlp(const Dlp& dlp, const System& system);

// The count, then per guest its node id, MAC, node record, stage and bytes sent.
void write_dlp_clients(base::WireWriter& w, const std::vector<DlpGuestEntry>& guests);
// A stage index above 5 is refused (14).
[[nodiscard]] base::Result<std::vector<DlpGuestEntry>, base::WireError> read_dlp_clients(
    base::WireReader& r);

}  // namespace velmor::core::services
