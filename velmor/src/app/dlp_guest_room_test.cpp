// Download Play between two consoles in one room on 127.0.0.1: a System runs the host program
// with a card that offers a child and its decrypted copy; an App with the real room services
// joins the room, lists the offer, joins it, receives the child, stores it and boots it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-core/src/room/room_client.hpp"
#include "velmor-core/src/room/room_server.hpp"
#include "velmor-core/src/services/dlp/dlp.hpp"
#include "velmor-core/src/services/uds/uds.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/services/dlp/dlp_test_support.hpp"
#include "velmor-core/testing/services/guest_program_test_support.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/rooms.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

// A namespace of its own: its helpers share a unit with other tests.
namespace velmor::app::dlp_room_test {
namespace {

namespace stdfs = std::filesystem;
using core::services::dlp_test::CHILD_TITLE;

// A CIA whose content is a runnable title program of the given title.
velmor::testing::Bytes runnable_cia(std::uint64_t title) {
  const base::Bytes code = velmor::testing::guest::title_program_image();
  velmor::testing::NcchFields fields =
      velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
  fields.program_id = title;
  fields.exheader.program_id = title;
  velmor::testing::CiaFields cia;
  cia.title_id = title;
  velmor::testing::CiaContent content;
  content.data = velmor::testing::ncch_image(fields).bytes;
  cia.contents.push_back(std::move(content));
  return velmor::testing::cia_image(cia).bytes;
}

std::vector<std::uint8_t> file_bytes(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t file_mode(const stdfs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// What the App saw of one Download Play over the room.
struct GuestRun {
  std::vector<DlpOfferRow> rows;  // when it joined
  bool ended = false;             // booted or told why not, in time
};

// The host program runs on its own thread in a System linked to the room; the App polls as its
// update would, and joins the first offer it lists.
GuestRun play(App& app, core::System& host, core::room::RoomClient& host_client,
              std::uint16_t port) {
  host.room = host_client.link();
  app.join_room(fmt::format("127.0.0.1:{}", port));
  EXPECT_NE(app.room, nullptr) << app.ui.notice.value_or("");
  namespace gp = core::services::guest_program;
  const gp::FrameFeed feed{50'000, core::kernel::TICKS_PER_SECOND / 60,
                           [](core::System& system, std::uint32_t) {
                             core::services::Uds::tick(system);
                             core::services::Dlp::tick(system);
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           }};
  std::thread host_thread(
      [&] { (void)gp::run(host, velmor::testing::guest::dlp_host_program_image(), &feed); });
  GuestRun run;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    app.poll_room();
    if (app.session || app.ui.notice) {
      run.ended = true;
      break;
    }
    if (run.rows.empty() && app.dlp_guest && !app.dlp_guest->offers().empty()) {
      run.rows = dlp_offer_rows(app.library, app.dlp_guest->offers(), {});
      app.dispatch_action(action::JoinDownloadPlay{0});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  host_thread.join();
  return run;
}

TEST(DownloadPlayOverARoom, TheGuestReceivesTheHostsChildStoresItAndBootsIt) {
  struct Case {
    const char* name;
    std::uint64_t sent_title;  // of the decrypted copy the host sends
    bool boots;
  };
  for (const Case& c : {Case{"the offered child", CHILD_TITLE, true},
                        Case{"another title's bytes", 0x0004000100031300, false}}) {
    SCOPED_TRACE(c.name);
    storage::testing::ScratchFolder scratch;
    auto room = core::room::Room::open(0, "Lakeside", "", 4);
    ASSERT_TRUE(room.has_value()) << room.error();
    const std::uint16_t port = (*room)->port();
    auto host_client = core::room::RoomClient::join(fmt::format("127.0.0.1:{}", port), "Tess", "");
    ASSERT_TRUE(host_client.has_value()) << host_client.error();

    const stdfs::path decrypted = scratch.path() / "decrypted.cia";
    const velmor::testing::Bytes sent = runnable_cia(c.sent_title);
    std::ofstream(decrypted, std::ios::binary)
        .write(reinterpret_cast<const char*>(sent.data()),
               static_cast<std::streamsize>(sent.size()));
    core::SystemConfig config;
    config.dlp_child_path = decrypted;
    auto host = core::System::create(config);
    const auto card = core::services::dlp_test::dlp_card(velmor::testing::TITLE_ID, 0x200);
    host->image = core::services::dlp_test::open_card(card.bytes);
    ASSERT_NE(host->image, nullptr);

    const stdfs::path data = scratch.path() / "data";
    testing::TestApp test_app{data};
    App& app = *test_app.app;
    app.port_mode = false;
    app.settings.nickname = "Wren";
    const GuestRun run = play(app, *host, **host_client, port);

    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.rows.size(), 1u);
    EXPECT_EQ(run.rows[0].title, "Cinderwing");
    EXPECT_EQ(run.rows[0].title_id, CHILD_TITLE);
    EXPECT_TRUE(run.rows[0].joinable);
    EXPECT_EQ(run.rows[0].guest_limit, 4u);
    const stdfs::path stored = data / "dlp" / fmt::format("{:016X}.cia", CHILD_TITLE);
    if (c.boots) {
      ASSERT_TRUE(app.session) << app.ui.notice.value_or("");
      EXPECT_FALSE(app.ui.notice);
      EXPECT_EQ(app.session->path, stored);
      EXPECT_EQ(file_mode(stored), 0600u);
      EXPECT_TRUE(file_bytes(stored) == file_bytes(decrypted));
      // The booted game knows its host: the host's room MAC, then the passphrase.
      const auto& details = app.session->system->config.apt_bytes;
      ASSERT_TRUE(details.has_value());
      const auto host_mac = (*host_client)->mac();
      EXPECT_TRUE(std::equal(host_mac.begin(), host_mac.end(), details->begin()));
      EXPECT_EQ(std::string(details->begin() + 6, details->begin() + 15), "velmor-dl");
    } else {
      EXPECT_FALSE(app.session);
      EXPECT_EQ(app.ui.notice,
                "Download Play could not start the game, the host sent another game than the one "
                "asked for.");
      EXPECT_FALSE(stdfs::exists(data / "dlp"));
    }
    app.leave_room();
  }
}

}  // namespace
}  // namespace velmor::app::dlp_room_test
