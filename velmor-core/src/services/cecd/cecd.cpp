// The cecd commands: setting and reading the state word, and handles to the two events.
#include "velmor-core/src/services/cecd/cecd.hpp"

#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/event_reply.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Answers five command ids from the state word and event pair in the System's Cecd record. Setting
// the state stores the word before signalling the second event, so a thread woken by it reads the
// new value. Asking for either event creates both if they do not exist yet. Any other id returns
// false with nothing written to the buffer.
constexpr std::uint16_t STOP = 11;
constexpr std::uint16_t START = 12;
constexpr std::uint16_t GET_STATE = 14;
constexpr std::uint16_t INFO_EVENT = 15;
constexpr std::uint16_t CHANGE_STATE_EVENT = 16;

std::array<std::uint32_t, 2> held_events(System& system) {
  Cecd& cecd = system.service_states.cecd;
  // The first caller may be set_state rather than a handle request, so the pair is made here and
  // there is an event to signal either way.
  if (!cecd.events) {
    cecd.events =
        kernel::create_two_events(*system.kernel, "cecd:u:InfoEvent", "cecd:u:ChangeStateEvent");
  }
  return *cecd.events;
}

void set_state(System& system, std::uint32_t state) {
  system.service_states.cecd.state = state;
  system.kernel->signal_event(held_events(system)[1]);
}

}  // namespace

bool Cecd::handle_request(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case STOP:
    case START:
      // START stores 1 and STOP stores 0; both signal even when the state stays the same.
      set_state(system, id == START ? 1 : 0);
      buffer.reply_words(id, {});
      return true;
    case GET_STATE:
      buffer.reply_words(id, {system.service_states.cecd.state});
      return true;
    case INFO_EVENT:
      reply_event_handle(system, buffer, id, held_events(system)[0], "cecd:u event");
      return true;
    case CHANGE_STATE_EVENT:
      reply_event_handle(system, buffer, id, held_events(system)[1], "cecd:u event");
      return true;
    default:
      return false;
  }
}

}  // namespace velmor::core::services
