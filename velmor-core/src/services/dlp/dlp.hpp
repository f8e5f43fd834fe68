// The Download Play host's state inside a System: the child the card carries, the guests that
// joined through the room and how far each one is, and the operations the command handler and
// the periodic step share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
namespace room {
struct WirelessMessage;
}
}  // namespace velmor::core

namespace velmor::core::services {

class CommandBuffer;

using DlpMac = std::array<std::uint8_t, 6>;

// Server states.
inline constexpr std::uint8_t DLP_NOT_INITIALISED = 0;
inline constexpr std::uint8_t DLP_INITIALISED = 1;
inline constexpr std::uint8_t DLP_ACCEPTING = 2;
inline constexpr std::uint8_t DLP_WAITING_FOR_NEEDS = 6;
inline constexpr std::uint8_t DLP_SENDING = 7;
inline constexpr std::uint8_t DLP_DISTRIBUTED = 8;
inline constexpr std::uint8_t DLP_BEGUN = 9;

// Guest stages.
inline constexpr std::uint8_t DLP_GUEST_JOINED = 0;
inline constexpr std::uint8_t DLP_GUEST_ACCEPTED = 1;
inline constexpr std::uint8_t DLP_GUEST_ASKED = 2;
inline constexpr std::uint8_t DLP_GUEST_RECEIVING = 3;
inline constexpr std::uint8_t DLP_GUEST_READY = 4;
inline constexpr std::uint8_t DLP_GUEST_BEGUN = 5;

inline constexpr std::uint64_t DLP_PIECE_SIZE = 0x8000;

struct DlpGuestEntry {
  std::vector<std::uint8_t> node;  // its node record as it sent it
  std::uint64_t sent = 0;          // bytes of the child sent to it
  std::uint16_t node_id = 0;       // 2 to 16
  DlpMac mac{};                    // its room MAC
  std::uint8_t stage = DLP_GUEST_JOINED;
  friend bool operator==(const DlpGuestEntry&, const DlpGuestEntry&) = default;
};

// The Download Play child CIA of the loaded card.
struct DlpChild {
  std::vector<std::uint8_t> smdh;  // empty without an icon
  std::uint64_t title_id = 0;
  std::uint64_t size = 0;  // of the CIA in the card image
  friend bool operator==(const DlpChild&, const DlpChild&) = default;
};

struct Dlp {
  std::optional<std::uint64_t> next_offer;  // set only while accepting guests
  std::vector<DlpGuestEntry> guests;        // in join order
  std::optional<DlpChild> child;
  // The decrypted child file's bytes, read on first need.
  std::shared_ptr<const std::vector<std::uint8_t>> child_data;
  bool manual_accept = false;
  std::uint8_t server_state = DLP_NOT_INITIALISED;
  std::uint8_t most_guests = 1;
  std::uint64_t ticks = 0;  // periodic steps seen

  // One periodic step, run with the periodic device work: the offer when due, then pieces of
  // the child for the guests receiving it.
  static void tick(System& system);
  // A Download Play message from the room member with that MAC.
  static void react(System& system, const DlpMac& from, const room::WirelessMessage& message);
  // Requests to the service's port; false leaves the answer to the dispatcher.
  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);

  // Queues the message for the room to that MAC; without a room link nothing happens.
  static void send(System& system, const DlpMac& to, const room::WirelessMessage& message);
  // The decrypted child file's bytes, read whole on first use; none without a path or when the
  // read fails (logged; the next call tries again).
  [[nodiscard]] static std::shared_ptr<const std::vector<std::uint8_t>> child_bytes(System& system);

  // The distribution states follow the guests' stages; other states are left alone.
  void recompute_state();
};

}  // namespace velmor::core::services
