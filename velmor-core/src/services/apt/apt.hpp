// "APT:U", "APT:A" and "APT:S": the title's start-up as the running application, parameters
// exchanged with library applets (closed again at once, but for the keyboard), the shared
// system font and questions about the console.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::core {
class System;
}

namespace velmor::core::services {

class CommandBuffer;

// Applet IDs the service names.
inline constexpr std::uint32_t APPLET_APPLICATION = 0x300;  // receives what is posted to the title
inline constexpr std::uint32_t APPLET_LIBRARY_ANY = 0x400;
inline constexpr std::uint32_t APPLET_KEYBOARD = 0x401;
inline constexpr std::uint32_t APPLET_MII_SELECTOR = 0x402;
inline constexpr std::uint32_t APPLET_MII_SELECTOR_OLD = 0x202;

// Parameter commands.
inline constexpr std::uint32_t PARAMETER_WAKEUP = 1;
inline constexpr std::uint32_t PARAMETER_REQUEST = 2;
inline constexpr std::uint32_t PARAMETER_RESPONSE = 3;
inline constexpr std::uint32_t PARAMETER_CLOSING = 10;

inline constexpr std::uint32_t RESULT_NO_PARAMETER = 0xC8A0CFFC;

struct AptParameter {
  std::vector<std::uint8_t> data;
  std::uint32_t has_object = 0;  // 0 or 1
  std::uint32_t object = 0;      // kernel object index
  std::uint32_t sender = 0;
  std::uint32_t receiver = 0;
  std::uint32_t command = 0;
  friend bool operator==(const AptParameter&, const AptParameter&) = default;
};

// The "APT:capture" SharedMemory object.
struct CaptureBlock {
  std::uint32_t object = 0;
  std::uint32_t size = 0;
  friend bool operator==(const CaptureBlock&, const CaptureBlock&) = default;
};

struct FontMapping {
  std::uint32_t address = 0;  // guest address of the "SharedFont" block
  std::uint32_t handle = 0;
};

struct Apt {
  std::optional<std::uint32_t> lock_handle;
  std::optional<std::uint32_t> notification_event_handle;
  std::optional<std::uint32_t> parameter_event_handle;
  std::optional<AptParameter> pending_parameter;
  std::uint32_t started_applet = 0;  // flag: a library applet was marked started
  std::uint32_t started_applet_id = 0;
  std::vector<std::uint8_t> system_menu_argument;
  std::optional<CaptureBlock> capture;
  std::optional<FontMapping> font_mapping;
  std::uint32_t cpu_time_limit = 0;
  bool initialized = false;  // the title called Initialize

  static bool handle_request(System& system, CommandBuffer buffer, std::uint32_t header);

  // Replaces the pending parameter and signals the parameter event when there is one.
  static void post_parameter(System& system, AptParameter parameter);

  // The request buffer whose descriptor is word `descriptor`, its address the next word: at most
  // `cap` bytes, zeros when the address is 0.
  [[nodiscard]] static std::vector<std::uint8_t> read_param_buffer(System& system,
                                                                   CommandBuffer buffer,
                                                                   std::uint32_t descriptor,
                                                                   std::uint32_t cap);

  // The capture block of at least `size` bytes: the present one when it is large enough, else a
  // new one from BASE; none without room.
  static std::optional<CaptureBlock> capture_block(System& system, std::uint32_t size);
};

}  // namespace velmor::core::services
