// The multiplayer window's list of Download Play offers: one row per offer a host in the room
// announced, with the host's nickname and whether this console can take it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/src/app/library_state.hpp"
#include "velmor/src/app/seams/workers.hpp"

namespace velmor::app {

inline constexpr std::string_view OFFER_FULL = "The host's game takes no more guests.";
inline constexpr std::string_view OFFER_ENCRYPTED =
    "The game to download is encrypted on the card, so either player needs a decrypted copy of "
    "it: decrypt the .cia in the card's Download Play partition with GodMode9 and put it in the "
    "games folder.";

// A member of the room: its nickname and its MAC in the offers' node-address form (the low half
// of the two in the low 32 bits).
struct RoomMember {
  std::string nickname{};
  std::uint64_t mac = 0;
};

struct DlpOfferRow {
  std::string title{};  // the SMDH short title, else the title ID in 16 upper-case hex digits
  std::string host{};   // the nickname of the member with the host's MAC; empty when none has it
  bool joinable = false;
  std::optional<std::string> reason{};  // why it is not joinable
  std::uint64_t title_id = 0;
  std::uint32_t guests = 0;
  std::uint32_t guest_limit = 0;

  bool operator==(const DlpOfferRow&) const = default;
};

// The offer's host node address as one number: the second half is the high one.
[[nodiscard]] std::uint64_t offer_host(const seams::DlpOffer& offer);

// A row per offer, in offer order. A full offer is never joinable; otherwise it is when the
// library's Download Play programs hold its title or the host has a decrypted copy.
[[nodiscard]] std::vector<DlpOfferRow> dlp_offer_rows(const LibraryState& library,
                                                      std::span<const seams::DlpOffer> offers,
                                                      std::span<const RoomMember> members);

}  // namespace velmor::app
