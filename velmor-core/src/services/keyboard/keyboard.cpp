// Taking the title's keyboard request: the configuration and the object it names, held until
// the answer.
#include "velmor-core/src/services/keyboard/keyboard.hpp"

#include <utility>

#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

void Keyboard::parse_request(System& system, std::vector<std::uint8_t> configuration,
                             bool handle_resolved, std::uint32_t object_index) {
  Keyboard& keyboard = system.service_states.keyboard;
  kernel::Kernel& k = *system.kernel;
  // The index outlives the title's handle, so the service keeps the object alive; the one of
  // a replaced request is let go.
  const bool hold = handle_resolved && k.objects.get(object_index) != nullptr;
  if (hold) k.objects.retain(object_index);
  if (std::exchange(keyboard.holds_object, hold)) k.release_object(keyboard.object_index);
  keyboard.configuration = std::move(configuration);
  keyboard.handle_resolved = handle_resolved ? 1 : 0;
  keyboard.object_index = object_index;
}

}  // namespace velmor::core::services
