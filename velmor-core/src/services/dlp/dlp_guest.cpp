// The Download Play guest's handling of the room's messages.
#include "velmor-core/src/services/dlp/dlp_guest.hpp"

#include <algorithm>
#include <utility>

namespace velmor::core::services {

using Play = room::WirelessMessage;
using Stage = DlpGuestStage;

// Runs the guest's side of a session: poll drains the room's inbox, records offers from any member
// and passes the session host's other messages to handle, which moves the stage. A start leads to
// Ready, or to Downloading, where pieces fill the received bytes until the child is whole; a begin
// then turns Ready into Starting, which takes over those bytes and the passphrase. Both handle and
// piece use session_ unchecked, so they may run only after poll has found a session.
DlpGuest::DlpGuest(std::unique_ptr<RoomLink> link, DlpClock now)
    : link_(std::move(link)), now_(std::move(now)) {}

void DlpGuest::poll() {
  const auto now = now_();
  for (const room::RoomInbound& item : link_->take_inbox()) {
    auto decoded = room::decode_wireless_message(item.payload);
    if (!decoded) continue;
    if (const auto* offered = std::get_if<Play::DlpOffer>(&decoded->value)) {
      const auto seen = std::find_if(offers_.begin(), offers_.end(),
                                     [&](const DlpOfferSeen& o) { return o.host == item.from; });
      if (seen != offers_.end()) {
        seen->offer = offered->offer;
        seen->seen_at = now;
      } else {
        offers_.push_back({offered->offer, item.from, now});
      }
      continue;
    }
    // Offers were dealt with above; what remains counts only when it comes from the session's own
    // host, so another member cannot move the stage.
    if (!session_ || session_->host != item.from) continue;
    handle(item.from, *decoded);
  }
  // Runs after the inbox so that an offer repeated just now counts. One last seen at 3 s is kept
  // at 6.999 s and dropped at 7 s.
  std::erase_if(offers_,
                [now](const DlpOfferSeen& o) { return now - o.seen_at >= DLP_OFFER_LIFETIME; });
  // A starting session has all it needs and outlives the room. An earlier failure has its reason
  // replaced.
  if (session_ && !link_->connected() &&
      !std::holds_alternative<Stage::Starting>(session_->stage.value)) {
    session_->stage.value = Stage::Failed{std::string(DLP_ROOM_CLOSED)};
  }
}

void DlpGuest::handle(const room::Mac& from, const Play& message) {
  DlpGuestSession& s = *session_;
  // Message kinds without a branch here fall through and change nothing.
  std::visit(
      [&]<class M>(const M& m) {
        if constexpr (std::is_same_v<M, Play::DlpTaken>) {
          if (std::holds_alternative<Stage::Asking>(s.stage.value)) s.stage.value = Stage::Joined{};
        } else if constexpr (std::is_same_v<M, Play::DlpRefused>) {
          s.stage.value = Stage::Failed{std::string(DLP_TURNED_AWAY)};
        } else if constexpr (std::is_same_v<M, Play::DlpStart>) {
          // A start begins the download over: what came before it is of no use.
          s.received.clear();
          s.total.reset();
          if (s.has_child) {
            s.stage.value = Stage::Ready{};
          } else {
            // The total stays 0 until the first piece announces it.
            s.stage.value = Stage::Downloading{0, 0};
          }
          send(from, Play{Play::DlpNeed{!s.has_child}});
        } else if constexpr (std::is_same_v<M, Play::DlpPiece>) {
          piece(m);
        } else if constexpr (std::is_same_v<M, Play::DlpBegin>) {
          if (!std::holds_alternative<Stage::Ready>(s.stage.value)) return;
          Stage::Starting starting{.host = s.host};
          if (!s.has_child) starting.child = std::move(s.received);
          s.received = {};
          // The array holds 10 bytes, so keeping at most 9 leaves a closing zero.
          const std::size_t kept = std::min<std::size_t>(m.passphrase.size(), 9);
          std::copy_n(m.passphrase.begin(), kept, starting.passphrase.begin());
          s.stage.value = std::move(starting);
        } else if constexpr (std::is_same_v<M, Play::DlpLeave>) {
          s.stage.value = Stage::Failed{std::string(DLP_HOST_ENDED)};
        }
      },
      message.value);
}

void DlpGuest::piece(const Play::DlpPiece& piece) {
  DlpGuestSession& s = *session_;
  if (!std::holds_alternative<Stage::Downloading>(s.stage.value)) return;
  // The offset must equal the bytes held, which refuses gaps and repeated pieces alike.
  if (piece.total > DLP_GUEST_CHILD_LIMIT || piece.offset != s.received.size()) return;
  // A host may not grow the child past what it announced, nor announce another size later.
  if (piece.offset > piece.total || piece.data.size() > piece.total - piece.offset) return;
  if (s.total && *s.total != piece.total) return;
  s.total = piece.total;
  s.received.insert(s.received.end(), piece.data.begin(), piece.data.end());
  if (s.received.size() < piece.total) {
    s.stage.value = Stage::Downloading{s.received.size(), piece.total};
    return;
  }
  s.stage.value = Stage::Ready{};
  send(s.host, Play{Play::DlpReady{}});
}

void DlpGuest::ask_to_join(const room::Mac& host, std::span<const std::uint8_t> node,
                           bool has_child) {
  // Must come first, while session_ still names the earlier host to be told.
  leave();
  send(host, Play{Play::DlpJoin{{node.begin(), node.end()}}});
  session_ = DlpGuestSession{.host = host, .has_child = has_child};
}

void DlpGuest::leave() {
  if (!session_) return;
  const auto& stage = session_->stage.value;
  if (!std::holds_alternative<Stage::Starting>(stage) &&
      !std::holds_alternative<Stage::Failed>(stage)) {
    send(session_->host, Play{Play::DlpLeave{}});
  }
  session_.reset();
}

std::optional<DlpGuestSession> DlpGuest::take_session() {
  // A plain move would leave session_ engaged with emptied contents; the exchange also resets it.
  return std::exchange(session_, std::nullopt);
}

void DlpGuest::send(const room::Mac& to, const Play& message) {
  link_->send(room::ToRoom{room::ToRoom::Send{to, room::encode_wireless_message(message)}});
}

}  // namespace velmor::core::services
