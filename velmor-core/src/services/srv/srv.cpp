// The service manager's commands. Any name is granted a session: a service nobody implements
// is still reachable and answers with the dispatcher's empty success.
#include "velmor-core/src/services/srv/srv.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

constexpr std::uint16_t REGISTER_CLIENT = 1;
constexpr std::uint16_t ENABLE_NOTIFICATION = 2;
constexpr std::uint16_t GET_SERVICE_HANDLE = 5;
constexpr std::uint16_t SUBSCRIBE = 9;
constexpr std::uint16_t UNSUBSCRIBE = 10;
constexpr std::uint16_t RECEIVE_NOTIFICATION = 11;
constexpr std::uint16_t IS_SERVICE_REGISTERED = 14;

constexpr std::string_view NOTIFICATION_NAME = "srv:notification";

log::Logger& srv_log() {
  static log::Logger& logger = log::logger("velmor_core::services::srv");
  return logger;
}

// The semaphore is made on the first call, with count 0, and its handle is kept in the service
// state. Later calls return that handle, and so does a call after a load, because the handle is
// part of the saved state.
std::uint32_t semaphore_handle(System& system) {
  Srv& srv = system.service_states.srv;
  if (!srv.notification_semaphore) {
    kernel::Kernel& k = *system.kernel;
    const std::uint32_t index = k.insert_object(
        kernel::Semaphore{std::string(NOTIFICATION_NAME), 0, NOTIFICATION_SEMAPHORE_MAXIMUM});
    srv.notification_semaphore = k.handles.insert(k, index, NOTIFICATION_NAME);
  }
  return *srv.notification_semaphore;
}

std::uint32_t service_session(System& system, CommandBuffer buffer) {
  std::array<std::uint8_t, SERVICE_NAME_MAX> bytes{};
  // Words 1 and 2 hold the name's bytes, low byte first, so "cfg:" arrives as 0x3A676663 and is
  // unpacked in reading order.
  base::store_le(bytes.data(), buffer.read(1));
  base::store_le(bytes.data() + 4, buffer.read(2));
  // The cut keeps first() within the eight-byte array. A length of 10 becomes 8, so "fs:USER" then
  // keeps its trailing zero byte as part of the name.
  const std::uint32_t length = std::min(buffer.read(3), SERVICE_NAME_MAX);
  const std::string name = base::utf8_lossy(std::span(bytes).first(length));
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t index = k.insert_object(kernel::ClientSession{name, 0});
  const std::uint32_t handle = k.handles.insert(k, index, name);
  srv_log().debug("srv:GetServiceHandle(\"{}\") -> 0x{:X}", name, handle);
  return handle;
}

}  // namespace

// Returns false, with no reply written, for an id that has no case here, which leaves the answer
// to the caller. The id is the header's upper half: 0x00050100 gives 5.
bool Srv::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case REGISTER_CLIENT:
    case SUBSCRIBE:
    case UNSUBSCRIBE:
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case ENABLE_NOTIFICATION:
      buffer.reply_handle(id, semaphore_handle(system));
      return true;
    case GET_SERVICE_HANDLE:
      // The session is made while the argument is evaluated, so the name words are read before the
      // reply is written through the same buffer.
      buffer.reply_handle(id, service_session(system, buffer));
      return true;
    case RECEIVE_NOTIFICATION: {
      std::vector<std::uint32_t>& pending = system.service_states.srv.notifications;
      // An empty list is no error: the reply is still a success and carries 0. With {5, 9}
      // pending, three requests get 9, 5 and then 0.
      std::uint32_t notification = 0;
      if (!pending.empty()) {
        notification = pending.back();
        pending.pop_back();
      }
      buffer.reply_words(id, {notification});
      return true;
    }
    case IS_SERVICE_REGISTERED:
      // Answers 1 without reading the name, in keeping with GetServiceHandle, which grants a
      // session for any name.
      buffer.reply_words(id, {1});
      return true;
    default:
      return false;
  }
}

}  // namespace velmor::core::services
