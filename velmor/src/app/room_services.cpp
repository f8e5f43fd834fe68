// The core's room, room client and Download Play guest behind the seam's RoomHost, RoomClient
// and DlpGuest.
#include "velmor/src/app/room_services.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_server.hpp"
#include "velmor-core/src/services/dlp/dlp_guest.hpp"

namespace velmor::app {
namespace {

// Sole owner of the core room: destroying this object destroys the room as well.
class HostedRoom final : public seams::RoomHost {
 public:
  explicit HostedRoom(std::unique_ptr<core::room::Room> room) : room_(std::move(room)) {}
  [[nodiscard]] std::uint16_t port() const override { return room_->port(); }

 private:
  std::unique_ptr<core::room::Room> room_;
};

class JoinedRoom final : public seams::RoomClient {
 public:
  explicit JoinedRoom(std::unique_ptr<core::room::RoomClient> client)
      : client_(std::move(client)) {}
  void send_text(std::string text) override { client_->send_text(std::move(text)); }
  [[nodiscard]] std::unique_ptr<core::RoomLink> link() override { return client_->link(); }
  [[nodiscard]] bool connected() const override { return client_->connected(); }
  [[nodiscard]] std::string room_name() const override { return client_->room_name(); }
  // Builds a new list on each call and turns each MAC into a node address, the form in which the
  // front end also names a host in `ask_to_join`.
  [[nodiscard]] std::vector<seams::RoomMemberEntry> members() const override {
    std::vector<seams::RoomMemberEntry> out;
    for (core::room::Member& m : client_->members()) {
      out.push_back({std::move(m.nickname), mac_node_address(m.mac), std::move(m.text)});
    }
    return out;
  }

 private:
  std::unique_ptr<core::room::RoomClient> client_;
};

using GuestStage = core::services::DlpGuestStage;

// The guest's session as the front end sees it: the stage, and the end it came to. An ended
// session leaves the core guest, so its outcome is handed out once.
class RoomDlpGuest final : public seams::DlpGuest {
 public:
  explicit RoomDlpGuest(std::unique_ptr<core::RoomLink> link) : guest_(std::move(link)) {}

  // Rebuilds the offer list from scratch, then brings the outcome in line with the guest's
  // session. References from `offers` therefore show new contents after each poll.
  void poll() override {
    guest_.poll();
    offers_.clear();
    for (const core::services::DlpOfferSeen& seen : guest_.offers()) {
      // For host 02:56:4D:00:00:03 the address is 0x0300004D5602, which the offer stores as the
      // low word 0x004D5602 and the high word 0x0300.
      const std::uint64_t host = mac_node_address(seen.host);
      offers_.push_back(
          {.title_id = seen.offer.child,
           .node = {static_cast<std::uint32_t>(host), static_cast<std::uint32_t>(host >> 32)},
           .guests = seen.offer.guests,
           .guest_limit = seen.offer.most,
           .smdh = seen.offer.smdh,
           .decrypted = seen.offer.sends_child});
    }
    // Without a session a leftover stage describes nothing and is dropped, while a stop or an
    // arrived game is kept.
    if (!guest_.session()) {
      // An end not yet taken stays for `take_outcome`.
      if (outcome_ && std::holds_alternative<seams::DlpStage>(*outcome_)) outcome_.reset();
      return;
    }
    note_stage();
  }
  [[nodiscard]] const std::optional<seams::DlpOutcome>& outcome() const override {
    return outcome_;
  }
  std::optional<seams::DlpOutcome> take_outcome() override { return std::exchange(outcome_, {}); }
  [[nodiscard]] const std::vector<seams::DlpOffer>& offers() const override { return offers_; }
  // The stage is noted at once, so the outcome reads `asking` before the next poll. It replaces an
  // earlier end that was not taken.
  void ask_to_join(std::uint64_t host, const seams::NodeInfo& node, bool has_local_copy) override {
    guest_.ask_to_join(node_address_mac(host), node.bytes, has_local_copy);
    note_stage();
  }
  // Unlike a poll, this also discards an end that nobody has taken.
  void leave() override {
    guest_.leave();
    outcome_.reset();
    progress_ = {};
  }
  [[nodiscard]] seams::DlpProgress progress() const override { return progress_; }

 private:
  // Needs a live session, since the pointer is dereferenced unchecked: `poll` tests for one first,
  // and `ask_to_join` relies on the guest having just opened it.
  void note_stage() {
    // Cleared first, so the progress is nonzero only while downloading.
    progress_ = {};
    auto& stage = guest_.session()->stage.value;
    if (std::holds_alternative<GuestStage::Asking>(stage)) {
      outcome_ = seams::DlpStage::asking;
    } else if (std::holds_alternative<GuestStage::Joined>(stage)) {
      outcome_ = seams::DlpStage::joined;
    } else if (const auto* down = std::get_if<GuestStage::Downloading>(&stage)) {
      outcome_ = seams::DlpStage::downloading;
      progress_ = {down->received, down->total};
    } else if (std::holds_alternative<GuestStage::Ready>(stage)) {
      outcome_ = seams::DlpStage::ready;
    } else if (auto* failed = std::get_if<GuestStage::Failed>(&stage)) {
      // `failed` points into the session's stage, so the reason is moved out before `take_session`
      // removes the session.
      outcome_ = seams::DlpStopped{std::move(failed->reason)};
      (void)guest_.take_session();
    } else {
      // The one alternative left after the tests above; std::get would throw on a different one.
      auto& starting = std::get<GuestStage::Starting>(stage);
      seams::DlpGameArrived arrived{.cia = std::move(starting.child)};
      // The six MAC bytes come first and the passphrase starts at offset 6. The array has sixteen
      // bytes, so the passphrase may take at most ten, and bytes it leaves unused stay as the
      // array was initialised.
      std::copy(starting.host.begin(), starting.host.end(), arrived.host_details.begin());
      std::copy(starting.passphrase.begin(), starting.passphrase.end(),
                arrived.host_details.begin() + 6);
      outcome_ = std::move(arrived);
      (void)guest_.take_session();
    }
  }

  core::services::DlpGuest guest_;
  std::vector<seams::DlpOffer> offers_;
  std::optional<seams::DlpOutcome> outcome_;
  seams::DlpProgress progress_;
};

}  // namespace

std::uint64_t mac_node_address(const core::room::Mac& mac) {
  std::uint64_t address = 0;
  // Each byte is widened before the shift: a plain uint8_t promotes to int, which is too narrow
  // for the shift by 40 that the sixth byte needs.
  for (std::size_t i = 0; i < mac.size(); ++i) address |= std::uint64_t{mac[i]} << (8 * i);
  return address;
}

core::room::Mac node_address_mac(std::uint64_t address) {
  core::room::Mac mac{};
  // Only the low 48 bits are used, so a MAC survives the round trip, but an address with higher
  // bits set does not.
  for (std::size_t i = 0; i < mac.size(); ++i)
    mac[i] = static_cast<std::uint8_t>(address >> (8 * i));
  return mac;
}

// The functions capture nothing, so the returned set depends on no other object's lifetime. Both
// room functions pass the core's error on as the unexpected value and wrap only a room or client
// that was really made.
seams::RoomServices room_services() {
  seams::RoomServices services;
  services.open_room = [](std::uint16_t port, std::string_view name, std::string_view password,
                          std::uint32_t member_limit) -> seams::RoomHostResult {
    auto room = core::room::Room::open(port, name, password, member_limit);
    if (!room) return std::unexpected(std::move(room.error()));
    return std::make_unique<HostedRoom>(std::move(*room));
  };
  services.join_room = [](std::string_view address, std::string_view nickname,
                          std::string_view password) -> seams::RoomClientResult {
    auto client = core::room::RoomClient::join(address, nickname, password);
    if (!client) return std::unexpected(std::move(client.error()));
    return std::make_unique<JoinedRoom>(std::move(*client));
  };
  services.make_dlp_guest =
      [](std::unique_ptr<core::RoomLink> link) -> std::unique_ptr<seams::DlpGuest> {
    return std::make_unique<RoomDlpGuest>(std::move(link));
  };
  return services;
}

}  // namespace velmor::app
