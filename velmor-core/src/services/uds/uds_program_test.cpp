// The local-wireless guest program on the interpreter, in a System that a room client on
// 127.0.0.1 links to a real room: its requests reach the service through the supervisor calls.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_server.hpp"
#include "velmor-core/src/services/guest_program_test_support.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::services {
namespace {

TEST(UdsProgram, HostsANetworkInARoomThroughTheSupervisorCalls) {
  auto room = room::Room::open(0, "Lakeside", "", 4);
  ASSERT_TRUE(room.has_value()) << room.error();
  auto client = room::RoomClient::join(fmt::format("127.0.0.1:{}", (*room)->port()), "Tess", "");
  ASSERT_TRUE(client.has_value()) << client.error();
  auto system = System::create(SystemConfig{});
  system->room = (*client)->link();

  const auto run = guest_program::run(*system, velmor::testing::guest::uds_program_image());
  EXPECT_TRUE(run.exited) << "after " << run.steps << " steps";
  EXPECT_EQ(run.output, "uds checks: 15 of 15 passed\n");
  const auto& mailbox = system->memory->mailbox();
  EXPECT_EQ(mailbox[0], 6u);       // hosting
  EXPECT_EQ(mailbox[1], 1u);       // node 1
  EXPECT_EQ(mailbox[2], 0x0001u);  // the bitmask
  const Uds& uds = system->service_states.uds;
  const room::Mac mac = (*client)->mac();
  ASSERT_EQ(uds.network.size(), 264u);
  EXPECT_TRUE(std::equal(mac.begin(), mac.end(), uds.network.begin()));
  EXPECT_EQ(uds.passphrase, (std::vector<std::uint8_t>{'v', 'e', 'l', 'm', 'o', 'r'}));
  EXPECT_TRUE(system->service_states.unimplemented_commands.empty());
}

}  // namespace
}  // namespace velmor::core::services
