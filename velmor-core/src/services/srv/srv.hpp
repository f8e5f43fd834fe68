// The service manager behind "srv:" and "srv:pm": client registration, the notification
// semaphore, and a session for every service name asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

inline constexpr std::int32_t NOTIFICATION_SEMAPHORE_MAXIMUM = 16;
// A service name is at most the two words of the request.
inline constexpr std::uint32_t SERVICE_NAME_MAX = 8;

struct Srv {
  // Pending notification IDs, taken last in first out; saved with the machine state.
  std::vector<std::uint32_t> notifications;
  // Given out by the first EnableNotification and again by every later one.
  std::optional<std::uint32_t> notification_semaphore;

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);
};

}  // namespace velmor::core::services
