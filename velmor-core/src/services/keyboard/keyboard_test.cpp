// The keyboard's pending request: the object it names outlives the title's handle until a
// newer request replaces it.
#include "velmor-core/src/services/keyboard/keyboard.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmor-core/src/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

class KeyboardRequest : public ServiceFixture {};

TEST_F(KeyboardRequest, TheNamedObjectIsHeldUntilTheRequestIsReplaced) {
  kernel::Kernel& k = *system->kernel;
  kernel::SharedMemory text;
  text.name = "keyboard text";
  text.size = 0x1000;
  const std::uint32_t index = k.insert_object(std::move(text));
  const std::uint32_t handle = k.handles.insert(k, index, "MemoryBlock");

  Keyboard::parse_request(*system, std::vector<std::uint8_t>(8, 1), true, index);
  ASSERT_TRUE(k.handles.remove(k, handle));  // the title lets go of its handle
  ASSERT_NE(k.objects.as<kernel::SharedMemory>(index), nullptr);
  const Keyboard& keyboard = system->service_states.keyboard;
  EXPECT_TRUE(keyboard.pending());
  EXPECT_EQ(keyboard.configuration, std::vector<std::uint8_t>(8, 1));
  EXPECT_EQ(keyboard.handle_resolved, 1u);
  EXPECT_EQ(keyboard.object_index, index);

  // A request naming the same object again keeps it; one naming nothing lets it go.
  Keyboard::parse_request(*system, {}, true, index);
  EXPECT_NE(k.objects.as<kernel::SharedMemory>(index), nullptr);
  Keyboard::parse_request(*system, {2}, false, 0);
  EXPECT_EQ(k.objects.get(index), nullptr);
  EXPECT_EQ(keyboard.handle_resolved, 0u);
  EXPECT_TRUE(keyboard.pending());
}

}  // namespace
}  // namespace velmor::core::services
