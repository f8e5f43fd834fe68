// The saved boss record through the service: task ids registered by the title come back in
// its property after a load.
#include "velmor-core/src/services/boss/boss_saved.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

// The 0x2000 bytes mapped in SetUp cover both this address and TASK_PROPERTY_OUT, which lies
// 0x1000 above it.
constexpr std::uint32_t TASK_NAMES = 0x08000000;
constexpr std::uint32_t TASK_PROPERTY_OUT = 0x08001000;

class BossSavedTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    map_scratch(TASK_NAMES, 0x2000);
  }
  std::vector<std::uint8_t> task_ids_property() {
    // Property 0x36 lists the ids. Sixteen bytes hold two of them, so a single registered id is
    // followed by eight zero bytes.
    send("boss:U", {0x00160082, 0x36, 16, (16 << 4) | 0xC, TASK_PROPERTY_OUT});
    return guest_bytes(TASK_PROPERTY_OUT, 16);
  }
};

TEST_F(BossSavedTest, ARegisteredTaskIsSavedOnceAndListedAfterALoad) {
  const std::vector<std::uint8_t> name = {'a', 'b', 'c'};
  system->memory->write_bytes(TASK_NAMES, name);
  // The same name is registered twice, so the count of 1 in the saved bytes shows that the
  // duplicate was dropped.
  for (int i = 0; i < 2; ++i) {
    send("boss:U", {0x000B00C2, 3, 0, 0, (3 << 4) | 0xA, TASK_NAMES});
  }
  base::WireWriter w;
  ASSERT_TRUE(write_boss_state(w, system->service_states.boss));
  const std::vector<std::uint8_t> bytes = w.take();
  // Stored byte 0, no event 0, count 1, then the name padded with zeros to eight bytes.
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 1, 'a', 'b', 'c', 0, 0, 0, 0, 0}));

  // Clearing the live state first proves that the ids listed later come from the loaded record.
  system->service_states.boss = Boss{};
  EXPECT_EQ(task_ids_property(), std::vector<std::uint8_t>(16, 0));
  base::WireReader r(bytes);
  auto loaded = read_boss_state(r);
  ASSERT_TRUE(loaded);
  system->service_states.boss = std::move(*loaded);
  EXPECT_EQ(task_ids_property(),
            (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace velmor::core::services
