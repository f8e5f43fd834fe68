// The local-wireless guest program on the interpreter, in Systems that room clients on
// 127.0.0.1 link to a real room: its requests reach the service through the supervisor calls,
// and two consoles find each other, join and exchange frames through the periodic step.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_server.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"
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

// Every check of the program passed.
void expect_all_passed(const std::string& output) {
  unsigned passed = 0;
  unsigned all = 0;
  EXPECT_EQ(std::sscanf(output.c_str(), "uds checks: %u of %u passed", &passed, &all), 2) << output;
  EXPECT_EQ(passed, all) << output;
  EXPECT_GT(all, 20u);
}

std::uint32_t word_of(const char (&text)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(text[0])} |
         std::uint32_t{static_cast<std::uint8_t>(text[1])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(text[2])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(text[3])} << 24;
}

TEST(UdsProgram, TwoConsolesInOneRoomFindEachOtherJoinAndExchangeAFrame) {
  auto room = room::Room::open(0, "Lakeside", "", 4);
  ASSERT_TRUE(room.has_value()) << room.error();
  const std::string address = fmt::format("127.0.0.1:{}", (*room)->port());
  auto host_client = room::RoomClient::join(address, "Tess", "");
  ASSERT_TRUE(host_client.has_value()) << host_client.error();
  auto guest_client = room::RoomClient::join(address, "Wren", "");
  ASSERT_TRUE(guest_client.has_value()) << guest_client.error();
  auto host = System::create(SystemConfig{});
  host->room = (*host_client)->link();
  host->memory->mailbox()[7] = 1;  // host
  auto guest = System::create(SystemConfig{});
  guest->room = (*guest_client)->link();
  guest->memory->mailbox()[7] = 2;  // join

  // Each frame runs the local-wireless step; a millisecond of real time per frame lets the
  // room's relay keep up with console time, which waits skip through.
  const guest_program::FrameFeed feed{50'000, kernel::TICKS_PER_SECOND / 60,
                                      [](System& system, std::uint32_t) {
                                        Uds::tick(system);
                                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                      }};
  const auto image = velmor::testing::guest::uds_program_image();
  guest_program::GuestRun host_run;
  std::thread host_thread([&] { host_run = guest_program::run(*host, image, &feed); });
  const guest_program::GuestRun guest_run = guest_program::run(*guest, image, &feed);
  host_thread.join();

  EXPECT_TRUE(host_run.exited) << "after " << host_run.frames << " frames";
  EXPECT_TRUE(guest_run.exited) << "after " << guest_run.frames << " frames";
  expect_all_passed(host_run.output);
  expect_all_passed(guest_run.output);
  const auto& at_host = host->memory->mailbox();
  const auto& at_guest = guest->memory->mailbox();
  // Status, own node id, bitmask; the frame's sender, size and bytes.
  EXPECT_EQ(at_host[0], 6u);
  EXPECT_EQ(at_host[1], 1u);
  EXPECT_EQ(at_host[2], 0b11u);
  EXPECT_EQ(at_host[3], 2u);
  EXPECT_EQ(at_host[4], 4u);
  EXPECT_EQ(at_host[5], word_of("JOIN"));
  EXPECT_EQ(at_guest[0], 9u);
  EXPECT_EQ(at_guest[1], 2u);
  EXPECT_EQ(at_guest[2], 0b11u);
  EXPECT_EQ(at_guest[3], 1u);
  EXPECT_EQ(at_guest[4], 4u);
  EXPECT_EQ(at_guest[5], word_of("HOST"));
  EXPECT_EQ(at_guest[6], 1u);  // the beacon's first node is the host
  EXPECT_EQ(guest->service_states.uds.host_mac, (*host_client)->mac());
}

}  // namespace
}  // namespace velmor::core::services
