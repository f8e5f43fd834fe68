// The NFC commands: the state word and handles to the two tag events.
#include "velmor-core/src/services/nfc/nfc.hpp"

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/event_reply.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// The state word: 0 stopped, 1 started, 2 scanning for tags.
constexpr std::uint16_t INITIALIZE_NFC = 1;
constexpr std::uint16_t SHUT_DOWN = 2;
constexpr std::uint16_t COMMAND_3 = 3;
constexpr std::uint16_t COMMAND_4 = 4;
constexpr std::uint16_t START_TAG_SCANNING = 5;
constexpr std::uint16_t STOP_TAG_SCANNING = 6;
constexpr std::uint16_t COMMAND_8 = 8;
constexpr std::uint16_t TAG_IN_RANGE_EVENT = 11;
constexpr std::uint16_t TAG_OUT_OF_RANGE_EVENT = 12;
constexpr std::uint16_t GET_STATE = 13;
constexpr std::uint16_t GET_TAG_STATE = 15;
constexpr std::uint16_t COMMAND_18 = 18;

// Asking for either event creates both, and later requests reuse the stored pair, so a title gets
// the same two events each time.
std::array<std::uint32_t, 2> held_tag_events(System& system) {
  Nfc& nfc = system.service_states.nfc;
  if (!nfc.tag_events) {
    nfc.tag_events =
        kernel::create_two_events(*system.kernel, "nfc:u:TagInRange", "nfc:u:TagOutOfRange");
  }
  return *nfc.tag_events;
}

}  // namespace

// Cases that break share the empty success reply at the end; cases with a value or a handle reply
// themselves and return. An unlisted ID returns false before any reply is written, which leaves
// the answer to the dispatcher.
bool Nfc::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  Nfc& nfc = system.service_states.nfc;
  switch (id) {
    case INITIALIZE_NFC:
    // Stopping a scan goes back to started, not stopped: after command 5 and then 6, the state
    // reads 1.
    case STOP_TAG_SCANNING:
      nfc.state = 1;
      break;
    case SHUT_DOWN:
      nfc.state = 0;
      break;
    case START_TAG_SCANNING:
      // No earlier state is checked, so this moves to 2 even from 0.
      nfc.state = 2;
      break;
    case COMMAND_3:
    case COMMAND_4:
    // Answered with success, leaving the state as it was.
    case COMMAND_8:
      break;
    case TAG_IN_RANGE_EVENT:
      reply_event_handle(system, buffer, id, held_tag_events(system)[0], "nfc:u event");
      return true;
    case TAG_OUT_OF_RANGE_EVENT:
      reply_event_handle(system, buffer, id, held_tag_events(system)[1], "nfc:u event");
      return true;
    case GET_STATE:
      buffer.reply_words(id, {nfc.state});
      return true;
    case GET_TAG_STATE:
      // A fixed value that does not follow nfc.state.
      buffer.reply_words(id, {2});
      return true;
    case COMMAND_18:
      buffer.reply_words(id, {0});
      return true;
    default:
      return false;
  }
  buffer.reply_words(id, {});
  return true;
}

}  // namespace velmor::core::services
