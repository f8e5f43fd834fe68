// Writing and reading the saved Download Play host.
#include "velmor-core/src/services/dlp/dlp_saved.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "velmor-core/src/services/dlp/dlp_card.hpp"
#include "velmor-core/src/services/dlp/dlp_log.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

namespace {

// The stages are numbered from 0 to DLP_GUEST_BEGUN. With that at 5 the count is 6, and a stored 6
// is the first value refused.
constexpr std::uint32_t DLP_STAGE_COUNT = DLP_GUEST_BEGUN + 1;

// No child is the single byte 0. A child is the byte 1 followed by its fields, which
// read_dlp_offer takes in the same order.
void write_dlp_offer(base::WireWriter& w, const std::optional<DlpChild>& child) {
  w.put_u8(child ? 1 : 0);
  if (!child) return;
  w.put_varint(child->title_id);
  w.put_bytes(child->smdh);
  w.put_varint(child->size);
}

base::Result<std::optional<DlpChild>, base::WireError> read_dlp_offer(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<DlpChild>();
  DlpChild child;
  VELMOR_TRY(child.title_id, r.take_varint());
  VELMOR_TRY(child.smdh, r.take_bytes());
  VELMOR_TRY(child.size, r.take_varint());
  return std::optional(std::move(child));
}

}  // namespace

void write_dlp_clients(base::WireWriter& w, const std::vector<DlpGuestEntry>& guests) {
  w.put_varint(guests.size());
  for (const DlpGuestEntry& guest : guests) {
    // The order of these fields is the format, so a change here needs the same change in
    // read_dlp_clients. Numbers are varints: a `sent` of 0x101 is stored as 0x81 0x02.
    w.put_varint(guest.node_id);
    w.put_mac(guest.mac);
    w.put_bytes(guest.node);
    w.put_varint(guest.stage);
    w.put_varint(guest.sent);
  }
}

base::Result<std::vector<DlpGuestEntry>, base::WireError> read_dlp_clients(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<DlpGuestEntry> guests;
  // The count is only what the input claims, so the reservation is given a limit. A count of 2^40
  // with a few bytes behind it then fails in the loop at the end of the input.
  guests.reserve(r.list_reservation(count, DLP_GUEST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    DlpGuestEntry guest;
    VELMOR_TRY(guest.node_id, r.take_u16());
    VELMOR_TRY(guest.mac, r.take_mac());
    VELMOR_TRY(guest.node, r.take_bytes());
    VELMOR_TRY(const std::uint32_t stage, r.take_variant(DLP_STAGE_COUNT));
    // The cast loses nothing, because take_variant has already limited the stage to values below
    // DLP_STAGE_COUNT.
    guest.stage = static_cast<std::uint8_t>(stage);
    VELMOR_TRY(guest.sent, r.take_varint());
    guests.push_back(std::move(guest));
  }
  return guests;
}

base::Status<base::WireError> write_dlp(base::WireWriter& w, const Dlp& dlp) {
  w.put_u8(dlp.server_state);
  w.put_u8(dlp.most_guests);
  w.put_bool(dlp.manual_accept);
  write_dlp_clients(w, dlp.guests);
  write_dlp_offer(w, dlp.child);
  cpu::write_opt_u64(w, dlp.next_offer);
  return {};
}

base::Result<Dlp, base::WireError> read_dlp(base::WireReader& r) {
  Dlp dlp;
  VELMOR_TRY(dlp.server_state, r.take_u8());
  VELMOR_TRY(dlp.most_guests, r.take_u8());
  VELMOR_TRY(dlp.manual_accept, r.take_bool());
  VELMOR_TRY(dlp.guests, read_dlp_clients(r));
  VELMOR_TRY(dlp.child, read_dlp_offer(r));
  VELMOR_TRY(dlp.next_offer, cpu::read_opt_u64(r));
  // This check has to wait until here, since the guests come before the child in the record.
  // Without a child there is no size to compare with.
  if (dlp.child) {
    for (const DlpGuestEntry& guest : dlp.guests) {
      // Being exactly at the end is allowed: for a child of 0x100 bytes a receiving guest at 0x100
      // loads and one at 0x101 is refused. Other stages aren't compared.
      if (guest.stage != DLP_GUEST_RECEIVING || guest.sent <= dlp.child->size) continue;
      static log::Once once;
      if (once.first()) {
        dlp_log().warn(
            "a saved dlp:SRVR state was refused: a guest was sent {} bytes of a {}-byte child",
            guest.sent, dlp.child->size);
      }
      return std::unexpected(base::WireError::bad_value);
    }
  }
  return dlp;
}

base::Status<std::string> check_dlp(const Dlp& dlp, const System& system) {
  // A record without an offer needs nothing from the card, so it passes whatever card is in.
  if (!dlp.child) return {};
  const std::optional<DlpChild> card = find_card_child(system);
  // A card without a child is refused as well. The smdh isn't part of the comparison.
  if (!card || card->title_id != dlp.child->title_id || card->size != dlp.child->size) {
    return std::unexpected(DLP_OFFER_NOT_ON_CARD);
  }
  return {};
}

}  // namespace velmor::core::services
