// The saved service manager through the service: the notification semaphore a title was given
// is saved by its handle, and after a load the title is given the same one again.
#include "velmor-core/src/services/srv/srv_saved.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

class SrvSavedTest : public ServiceFixture {
 protected:
  // EnableNotification; the semaphore's handle.
  std::uint32_t enable_notification() {
    send("srv:", {0x00020000});
    EXPECT_EQ(word(1), 0u);
    return word(3);
  }
  std::size_t semaphores() const {
    std::size_t n = 0;
    for (const auto& slot : system->kernel->objects.slots()) {
      if (slot && std::holds_alternative<kernel::Semaphore>(slot->data)) ++n;
    }
    return n;
  }
};

TEST_F(SrvSavedTest, TheTitlesSemaphoreIsSavedByHandleAndGivenBackAfterALoad) {
  // The title holds five handles before it asks.
  for (int i = 0; i < 5; ++i) {
    (void)system->kernel->create_event("title event", kernel::ResetType::OneShot);
  }
  const std::uint32_t handle = enable_notification();
  EXPECT_EQ(handle, 0x10005u);
  base::WireWriter w;
  ASSERT_TRUE(write_srv_state(w, system->service_states.srv));
  const std::vector<std::uint8_t> bytes = w.take();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x01, 0x85, 0x80, 0x04, 0x00}));

  system->service_states.srv = Srv{};
  base::WireReader r(bytes);
  auto loaded = read_srv_state(r);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(r.remaining(), 0u);
  system->service_states.srv = std::move(*loaded);
  EXPECT_EQ(enable_notification(), handle);
  EXPECT_EQ(semaphores(), 1u);
}

}  // namespace
}  // namespace velmor::core::services
