// The port's native hooks reached through a boot: a title whose frame loop calls the on-foot
// report's guest function, booted in port mode with a release whose code hash is the title's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint32_t PAGE = 0x1000;

std::uint32_t page_up(std::uint32_t size) {
  return (size + PAGE - 1) & ~(PAGE - 1);
}

class PortHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    const base::Bytes built = velmor::testing::guest::hook_title_program_image();
    code_.assign(built.begin(), built.end());
    const velmor::testing::NcchImage title = velmor::testing::title_program_ncch(code_);
    std::ofstream(path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(title.bytes.data()),
               static_cast<std::streamsize>(title.bytes.size()));
  }

  [[nodiscard]] stdfs::path path() const { return scratch_.path() / "hook.cxi"; }
  [[nodiscard]] std::uint32_t word(std::size_t index) const {
    return base::load_le<std::uint32_t>(code_.data() + 4 * index);
  }
  // The FNV-1a 64 of the text, the release key a build would name.
  [[nodiscard]] std::uint64_t code_hash() const {
    return base::fnv1a64(std::span<const std::uint8_t>(code_).first(word(1)));
  }
  // The first word of .data, where the title copies the game-mode word.
  [[nodiscard]] std::uint32_t status_address() const {
    return 0x00100000 + page_up(word(1)) + page_up(word(2));
  }

  // Boots the title in port mode with the test release and runs 60 frames.
  void boot_and_run(testing::TestApp& t) {
    App& app = *t.app;
    const std::uint64_t hash = code_hash();
    app.port_release.code_hash = hash;
    const auto table = qel::hooks::native_overrides(qel::PORT_TITLE_ID, hash, {.code_hash = hash});
    app.port_release.overrides.assign(table.begin(), table.end());
    ASSERT_TRUE(app.boot_path(path()));
    ASSERT_TRUE(app.session);
    for (int i = 0; i < 60 && app.session; ++i) app.step_frame();
    ASSERT_TRUE(app.session);
  }

  storage::testing::ScratchFolder scratch_;
  velmor::testing::Bytes code_;
};

TEST_F(PortHooks, TheOnFootReportReachesTheMailboxFromCompiledCode) {
  if (memory::verify_lockstep() != 0) GTEST_SKIP() << "runs without lockstep";
  testing::TestApp t(scratch_.path() / "data");
  ASSERT_NO_FATAL_FAILURE(boot_and_run(t));
  core::System& system = *t.app->session->system;
  EXPECT_EQ(system.memory->mailbox()[qel::hooks::MAILBOX_GAME_MODE], qel::hooks::GAME_ON_FOOT);
  EXPECT_EQ(system.memory->read_u32(status_address()), qel::hooks::GAME_ON_FOOT);
  // The replaced function ran too: it counts its calls.
  EXPECT_GT(system.memory->read_u32(status_address() + 4), 0U);
}

// The stock release (no code hash in a test build) installs nothing: the word stays 0.
TEST_F(PortHooks, AnotherReleaseGetsNoReport) {
  if (memory::verify_lockstep() != 0) GTEST_SKIP() << "runs without lockstep";
  testing::TestApp t(scratch_.path() / "data");
  App& app = *t.app;
  ASSERT_TRUE(app.boot_path(path()));
  for (int i = 0; i < 60 && app.session; ++i) app.step_frame();
  ASSERT_TRUE(app.session);
  EXPECT_EQ(app.session->system->memory->read_u32(status_address()), 0U);
  EXPECT_GT(app.session->system->memory->read_u32(status_address() + 4), 0U);
}

// Interpreted code has no hooks: the function runs, the word stays 0.
TEST_F(PortHooks, TheInterpreterRunsTheFunctionWithoutTheHook) {
  testing::TestApp t(scratch_.path() / "data");
  t.app->args.interpreter = true;
  ASSERT_NO_FATAL_FAILURE(boot_and_run(t));
  core::System& system = *t.app->session->system;
  EXPECT_EQ(system.memory->read_u32(status_address()), 0U);
  EXPECT_GT(system.memory->read_u32(status_address() + 4), 0U);
}

// Its own CTest entry sets VELMOR_VERIFY_LOCKSTEP=1 (read once per process).
TEST_F(PortHooks, LockstepKeepsTheHooksOut) {
  if (memory::verify_lockstep() != 1) GTEST_SKIP() << "runs with VELMOR_VERIFY_LOCKSTEP=1";
  const testing::VelmorLines lines;
  testing::TestApp t(scratch_.path() / "data");
  ASSERT_NO_FATAL_FAILURE(boot_and_run(t));
  core::System& system = *t.app->session->system;
  EXPECT_EQ(system.memory->mailbox()[qel::hooks::MAILBOX_GAME_MODE], 0U);
  EXPECT_EQ(system.memory->read_u32(status_address()), 0U);
  const std::vector<std::string> logged = lines.take();
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "lockstep verification enabled: skipping QEL native AOT overrides"),
            1);
}

}  // namespace
}  // namespace velmor::app
