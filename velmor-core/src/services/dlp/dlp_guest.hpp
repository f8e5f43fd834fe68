// The Download Play guest of a program in a room: the offers the room's hosts announce, and one
// session with a host that ends in the received child and its passphrase, or in a reason.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/room/room_messages.hpp"

namespace velmor::core::services {

inline constexpr std::string_view DLP_TURNED_AWAY = "the host turned this console away";
inline constexpr std::string_view DLP_HOST_ENDED = "the host ended the session";
inline constexpr std::string_view DLP_ROOM_CLOSED = "the room closed";

// The most a host may announce as the child's size.
inline constexpr std::uint64_t DLP_GUEST_CHILD_LIMIT = 0x4000000;
// An offer not repeated for this long is gone (hosts repeat theirs every second).
inline constexpr std::chrono::seconds DLP_OFFER_LIFETIME{4};

using DlpClock = std::function<std::chrono::steady_clock::time_point()>;

struct DlpOfferSeen {
  room::Offer offer;
  room::Mac host{};
  std::chrono::steady_clock::time_point seen_at{};
};

struct DlpGuestStage {
  struct Asking {
    friend bool operator==(const Asking&, const Asking&) = default;
  };
  struct Joined {
    friend bool operator==(const Joined&, const Joined&) = default;
  };
  struct Downloading {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct Starting {
    std::optional<std::vector<std::uint8_t>> child{};  // none when the console has its own
    room::Mac host{};
    std::array<std::uint8_t, 10> passphrase{};  // up to 9 bytes, zero-padded
    friend bool operator==(const Starting&, const Starting&) = default;
  };
  struct Failed {
    std::string reason{};
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Asking, Joined, Downloading, Ready, Starting, Failed> value;
  friend bool operator==(const DlpGuestStage&, const DlpGuestStage&) = default;
};

struct DlpGuestSession {
  room::Mac host{};
  bool has_child = false;
  std::vector<std::uint8_t> received{};
  // The total the first piece announced; every later piece must announce the same.
  std::optional<std::uint64_t> total{};
  DlpGuestStage stage{DlpGuestStage::Asking{}};
};

class DlpGuest {
 public:
  explicit DlpGuest(std::unique_ptr<RoomLink> link, DlpClock now = std::chrono::steady_clock::now);

  // Handles what the room brought since the last poll, forgets stale offers and fails the
  // session once the room is gone.
  void poll();
  // Leaves any earlier session, asks the host to take this console in and starts a new session.
  void ask_to_join(const room::Mac& host, std::span<const std::uint8_t> node, bool has_child);
  // Tells the host, unless the session already started or failed, and drops the session.
  void leave();

  [[nodiscard]] const std::vector<DlpOfferSeen>& offers() const { return offers_; }
  [[nodiscard]] const std::optional<DlpGuestSession>& session() const { return session_; }
  // The session taken out, leaving none; the host is told nothing.
  [[nodiscard]] std::optional<DlpGuestSession> take_session();
  [[nodiscard]] const RoomLink& link() const { return *link_; }

 private:
  void handle(const room::Mac& from, const room::WirelessMessage& message);
  void piece(const room::WirelessMessage::DlpPiece& piece);
  void send(const room::Mac& to, const room::WirelessMessage& message);

  std::unique_ptr<RoomLink> link_;
  DlpClock now_;
  std::vector<DlpOfferSeen> offers_;
  std::optional<DlpGuestSession> session_;
};

}  // namespace velmor::core::services
