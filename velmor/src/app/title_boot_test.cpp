// Booting test-built titles in port and general mode, with the real compiler and cache, the
// choice of compiled code and of native overrides by the code's hash, and the restart and leave
// actions.
#include "velmor/src/app/title_boot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "qel-common/src/release.hpp"
#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/library_writer.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-core/src/native_code/aot_code_source.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/core_switches.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::ScratchFolder;
using testing::TestApp;
using testing::VelmorLines;

// The size is separate from the bytes so that a dump can be cut short. The temporary stream closes
// at the end of the statement, so the file is complete when the function returns.
void write_dump(const stdfs::path& path, const velmor::testing::Bytes& bytes, std::size_t size) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// Compares the start of a line because the rest can vary, such as the milliseconds in "qel: booted
// ... in 12ms".
std::size_t lines_starting(const std::vector<std::string>& lines, std::string_view start) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [start](const std::string& l) { return l.starts_with(start); }));
}

// Eleven overrides as a release's table would list them.
std::vector<aot::runtime::NativeOverride> test_overrides() {
  std::vector<aot::runtime::NativeOverride> overrides;
  // Each entry has its own address and hook, from 0x00100000 with 0x5000 up to 0x00100280 with
  // 0x500A, so a mixed-up pair can be told from a right one.
  for (std::uint64_t i = 0; i < 11; ++i) overrides.push_back({0x00100000 + 0x40 * i, 0x5000 + i});
  return overrides;
}

// The hints function stays unset, so a test that does not add one also covers a release without
// hints.
seams::PortRelease test_release(std::uint64_t code_hash) {
  seams::PortRelease release;
  release.code_hash = code_hash;
  release.overrides = test_overrides();
  return release;
}

seams::AddOnFile add_on(const stdfs::path& path) {
  seams::AddOnFile file;
  file.path = path;
  return file;
}

// The plain title program (it ends at once), the drawing one (it keeps drawing) and a copy of
// the plain one cut off inside its ExeFS, over a scratch data folder.
class BootTitles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept beside the written dump so that tests can compare what the loader reads with the bytes
    // that went in.
    const base::Bytes plain = velmor::testing::guest::title_program_image();
    code_.assign(plain.begin(), plain.end());
    const velmor::testing::NcchImage title = velmor::testing::title_program_ncch(code_);
    write_dump(plain_path(), title.bytes, title.bytes.size());
    write_dump(damaged_path(), title.bytes, static_cast<std::size_t>(title.exefs_offset) + 0x100);
    const base::Bytes drawing = velmor::testing::guest::draw_title_program_image();
    const velmor::testing::NcchImage draw =
        velmor::testing::title_program_ncch(velmor::testing::Bytes(drawing.begin(), drawing.end()));
    write_dump(draw_path(), draw.bytes, draw.bytes.size());
  }

  [[nodiscard]] stdfs::path plain_path() const { return scratch_ / "titles" / "title.cxi"; }
  [[nodiscard]] stdfs::path damaged_path() const { return scratch_ / "titles" / "damaged.cxi"; }
  [[nodiscard]] stdfs::path draw_path() const { return scratch_ / "titles" / "draw.cxi"; }
  [[nodiscard]] stdfs::path data() const { return scratch_ / "data"; }
  // This program stores the size of its text as a little-endian word at byte 4 of its own code.
  // Hashing that many bytes has to give the hash the loader computes, which the identity test
  // checks.
  [[nodiscard]] std::uint32_t text_size() const { return base::load_le<std::uint32_t>(&code_[4]); }
  [[nodiscard]] LoadedGame loaded(const stdfs::path& path) const {
    auto game = load_game(path, data());
    EXPECT_TRUE(game) << (game ? "" : one_line(game.error()));
    return std::move(*game);
  }

  ScratchFolder scratch_;
  std::vector<std::uint8_t> code_;
};

struct Screens {
  std::vector<std::uint8_t> top;
  std::vector<std::uint8_t> bottom;
};

// Runs a fixed number of frames so that two sessions are compared at the same point. The pixels
// are copied into the result and stay valid after the System is gone.
Screens run_sixty_frames(core::System& system) {
  for (int frame = 0; frame < 60; ++frame) system.run_frame();
  return {*system.capture_screen_memory(core::LcdScreen::Top, false).pixels,
          *system.capture_screen_memory(core::LcdScreen::Bottom, false).pixels};
}

// Boots the drawing title twice over one data folder and compares both the log lines and the
// pictures: the first boot has to compile, the second has to take the cache and draw the same.
TEST_F(BootTitles, APortBootCompilesTheCacheAndTheNextLoadsItWithEqualScreens) {
  TestApp t(data());
  App& app = *t.app;
  int boots = 0;
  bool two_systems = false;
  // The hook runs between dropping the old session and making the new System, so a session that is
  // still present here would mean two Systems at once.
  app.before_system_boot = [&](const App& booting) {
    ++boots;
    two_systems = two_systems || booting.session.has_value();
  };
  const LoadedGame game = loaded(draw_path());
  // Worked out from a separate load, so the file has to appear where title and code hash put it
  // and not merely where the boot says it did.
  const stdfs::path cache = aot_cache_path(data(), game.game.header.program_id, game.code_hash);

  const VelmorLines lines;
  ASSERT_TRUE(app.boot_path(draw_path()));
  // Taking the lines also clears them, so the lines taken after the second boot do not contain the
  // compile line of the first.
  const std::vector<std::string> first_lines = lines.take();
  EXPECT_EQ(lines_starting(first_lines, "qel: compiled "), 1u);
  EXPECT_EQ(lines_starting(first_lines, "qel: booted " + draw_path().string() + " in "), 1u);
  EXPECT_TRUE(stdfs::is_regular_file(cache));
  EXPECT_TRUE(app.setup.is<SetupState::Done>());
  ASSERT_TRUE(app.session);
  // The type is checked and not just the presence of a code source, since a recompiled library
  // fills the same pointer.
  EXPECT_NE(dynamic_cast<core::native_code::AotCodeSource*>(app.session->system->code_source.get()),
            nullptr);
  const Screens first = run_sixty_frames(*app.session->system);

  ASSERT_TRUE(app.boot_path(draw_path()));
  const std::vector<std::string> second_lines = lines.take();
  EXPECT_EQ(lines_starting(second_lines, "qel: compiled "), 0u);
  EXPECT_EQ(lines_starting(second_lines, "qel: loaded AOT cache "), 1u);
  ASSERT_TRUE(app.session);
  const Screens second = run_sixty_frames(*app.session->system);

  EXPECT_EQ(boots, 2);
  EXPECT_FALSE(two_systems);
  // Two empty or two black pictures would compare equal as well, so the first one must have bytes
  // and at least one that is not zero.
  ASSERT_FALSE(first.top.empty());
  EXPECT_TRUE(std::any_of(first.top.begin(), first.top.end(), [](auto b) { return b != 0; }));
  EXPECT_EQ(first.top, second.top);
  EXPECT_EQ(first.bottom, second.bottom);
}

// Boots the plain title once for each reason not to compile and once with none of them. The cache
// file on disk serves as the evidence of a compile.
TEST_F(BootTitles, CompiledCodeOnlyWithoutTheInterpreterARecompiledLibraryOrTheSettingOff) {
  struct Case {
    const char* name;
    bool interpreter;
    bool setting;
    bool recompiled;
    bool compiled;
  };
  // The columns after the name are the interpreter flag, the setting, the library argument and
  // whether a compile is expected. The first three rows each differ from the last in a single
  // input, so each input is shown to be enough by itself.
  const std::vector<Case> cases = {
      {"--interpreter", true, true, false, false},
      {"rurodiriro setting off", false, false, false, false},
      {"--recompiled", false, true, true, false},
      {"none of them", false, true, false, true},
  };
  const LoadedGame game = loaded(plain_path());
  const stdfs::path cache = aot_cache_path(data(), game.game.header.program_id, game.code_hash);
  for (const Case& c : cases) {
    // The cases share one data folder, so a cache left by an earlier case would look like a
    // compile in this one.
    stdfs::remove(cache);
    TestApp t(data());
    App& app = *t.app;
    app.args.interpreter = c.interpreter;
    app.settings.rurodiriro = c.setting;
    if (c.recompiled) app.args.rurodiriro = (scratch_ / "missing.so").string();
    // Checks the bare decision first, so a failure tells a wrong choice from a boot that does not
    // follow it.
    EXPECT_EQ(uses_compiled_image(app.args, app.settings.rurodiriro), c.compiled) << c.name;
    // A missing library may fail the boot; what matters is that nothing was compiled for it.
    const auto booted = app.boot_path(plain_path());
    if (!c.recompiled) {
      EXPECT_TRUE(booted) << c.name << ": " << booted.error();
    }
    EXPECT_EQ(stdfs::exists(cache), c.compiled) << c.name;
    if (booted) {
      // Without compiled code the plain title has no code source at all and is interpreted.
      EXPECT_EQ(app.session->system->code_source != nullptr, c.compiled) << c.name;
    }
  }
}

TEST(NativeBootChoice, OverridesOnlyForTheReleaseCodeAndHintsForAnyKnownCode) {
  // Records what the hints function is asked, to show that it gets the title and hash of the code
  // at hand and not those of the release.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  seams::PortRelease release = test_release(0x1234);
  release.hints = [&asked](std::uint64_t title, std::uint64_t hash) {
    asked.emplace_back(title, hash);
    return std::vector<std::uint32_t>{0x00100101};
  };
  constexpr std::uint64_t PORT = qel::PORT_TITLE_ID;
  struct Case {
    const char* name;
    std::uint64_t title;
    std::optional<std::uint64_t> hash;
    std::size_t overrides;
    bool hints;
  };
  // Overrides need both title and hash to match, so the second and third rows each break one of
  // the two and still get hints. An unknown hash gives neither.
  const std::vector<Case> cases = {
      {"the release", PORT, 0x1234, 11, true},
      {"other code of the title", PORT, 0x1235, 0, true},
      {"the release hash in another title", 0x0004000000031300, 0x1234, 0, true},
      {"code that could not be read", PORT, std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    asked.clear();
    const NativeBootChoice choice = native_boot_choice(release, c.title, c.hash, false);
    EXPECT_EQ(choice.overrides.size(), c.overrides) << c.name;
    EXPECT_EQ(choice.hints.size(), c.hints ? 1u : 0u) << c.name;
    // Also guards the read of c.hash, which is empty in the one row without hints.
    if (c.hints) {
      EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{c.title, *c.hash}}))
          << c.name;
    }
  }
  const NativeBootChoice release_choice = native_boot_choice(release, PORT, 0x1234, false);
  // The fields have other names on the two sides, so the first entry checks that the address lands
  // in guest_address and the hook in host_hook.
  EXPECT_EQ(release_choice.overrides.front(), (core::NativeOverride{0x00100000, 0x5000}));

  // Lockstep verification keeps the hints and drops the overrides with one warning per run.
  const VelmorLines lines;
  // Asked twice so that a warning given per call would be counted as two.
  EXPECT_TRUE(native_boot_choice(release, PORT, 0x1234, true).overrides.empty());
  EXPECT_TRUE(native_boot_choice(release, PORT, 0x1234, true).overrides.empty());
  // At most one and not exactly one: the warning goes out once per run, and an earlier test in the
  // same process may have used it up.
  EXPECT_LE(lines_starting(lines.take(), "lockstep verification enabled"), 1u);
}

TEST_F(BootTitles, TheIdentityHashIsTakenFromTheCodeThatBoots) {
  LoadedGame whole = loaded(plain_path());
  const std::uint64_t real_hash = whole.code_hash;
  // If the real hash were the offset basis, the checks for "hashes to nothing" below could not be
  // told from a proper hash.
  ASSERT_NE(real_hash, base::FNV_OFFSET_BASIS);

  // Short code and a zero code size hash to nothing.
  EXPECT_EQ(code_identity_hash(std::span(code_).first(text_size() - 1), text_size()),
            base::FNV_OFFSET_BASIS);
  EXPECT_EQ(code_identity_hash(code_, 0), base::FNV_OFFSET_BASIS);
  EXPECT_EQ(code_identity_hash(code_, text_size()), real_hash);

  // Without code bytes the image's own code is read and hashed.
  LoadedGame bare = loaded(plain_path());
  // Empty code bytes are what sends identify_code to the image instead.
  bare.code.clear();
  const std::optional<IdentifiedCode> from_image = identify_code(bare, data());
  ASSERT_TRUE(from_image);
  EXPECT_EQ(from_image->hash, real_hash);
  // The whole code has to come back and not just the text part that the hash covers.
  EXPECT_EQ(from_image->code.bytes, code_);

  // An image whose code cannot be read gets no hash at all, never the release's.
  velmor::testing::NcchFields fields;
  // The ExeFS holds nothing but a banner, so the image opens as a valid dump and fails only when
  // its code is asked for.
  fields.exefs = {{"banner", velmor::testing::Bytes(0x100, 1)}};
  const velmor::testing::NcchImage no_code = velmor::testing::ncch_image(fields);
  write_dump(scratch_ / "titles" / "no_code.cxi", no_code.bytes, no_code.bytes.size());
  auto image = ::velmor::fs::GameImage::open(scratch_ / "titles" / "no_code.cxi");
  ASSERT_TRUE(image) << image.error().message();
  // Built by hand with no code bytes, so identify_code has to try the image.
  LoadedGame unreadable{std::move(*image), {}, 0};
  const VelmorLines lines;
  EXPECT_FALSE(identify_code(unreadable, data()));
  // The missing hash is reported once, since it silently costs the boot its overrides and hints.
  EXPECT_EQ(lines_starting(lines.take(), "qel: could not read the game's code, "), 1u);
}

// A recompiled library without origins cannot tell which of its functions a mod changed: over
// the title's code as a mod patched it the boot leaves it out, over the title's own it binds.
TEST_F(BootTitles, ALibraryWithoutOriginsIsLeftOutOverCodeAModChanged) {
  velmor::testing::native::TestLibrary spec;
  // A single function at the start of the code that carries no origin, which is the case where the
  // loader has to decide for the library as a whole.
  spec.entries = {{0x00100000, 1, castforge::abi::NO_ORIGIN}};
  stdfs::create_directories(scratch_ / "library");
  const auto library =
      velmor::testing::native::build_library(spec, scratch_ / "library", "no_origins");
  ASSERT_TRUE(library) << library.error();
  const std::string refusal = "a mod changed the game's code and " + library->string() +
                              " can't tell where, which code recompiled again can, interpreting "
                              "everything";
  // The last byte of the code, changed by a patch in the title's mods folder.
  const stdfs::path patch = core::mods::mods_root(data(), velmor::testing::TITLE_ID) / "code.ips";
  // The patch flips every bit of one byte, so the patched code differs whatever the byte was.
  const auto last = static_cast<std::uint32_t>(code_.size() - 1);
  const velmor::testing::Bytes ips =
      velmor::testing::IpsWriter()
          .record(last, velmor::testing::Bytes{static_cast<std::uint8_t>(code_.back() ^ 0xFF)})
          .end()
          .take();
  constexpr std::string_view LOADER = "velmor_core::loader";
  velmor::testing::keep_log_lines(LOADER);
  // The modded pass comes first and leaves the patch on disk, which the second pass removes. The
  // second pass shows that the same library does bind and that the mod alone made the difference.
  for (const bool modded : {true, false}) {
    SCOPED_TRACE(modded ? "with the code mod" : "without it");
    if (modded) {
      write_dump(patch, ips, ips.size());
    } else {
      stdfs::remove(patch);
    }
    TestApp t(data());
    App& app = *t.app;
    app.args.rurodiriro = library->string();
    LoadedGame game = loaded(plain_path());
    // Confirms that the load noticed the patch, without which the refusal below would have no
    // cause. The log lines of this load are then thrown away, so what is counted belongs to the
    // boot.
    EXPECT_EQ(game.mod_changed, modded);
    (void)velmor::testing::take_log_lines(LOADER);
    // No compiled image is passed in, so a code source found afterwards has to be the library.
    ASSERT_TRUE(app.boot_title(plain_path(), std::move(game), std::nullopt));
    ASSERT_TRUE(app.session);
    EXPECT_EQ(lines_starting(velmor::testing::take_log_lines(LOADER), refusal), modded ? 1u : 0u);
    EXPECT_EQ(app.session->system->code_source != nullptr, !modded);
  }
}

// The mods are laid over the game once per boot, by the load, and said once.
TEST_F(BootTitles, APortBootLaysTheModsOnce) {
  // An empty mods folder counts as active but has nothing to apply. Laying it writes one line to
  // the log, which makes the number of layings countable.
  stdfs::create_directories(core::mods::mods_root(data(), velmor::testing::TITLE_ID));
  constexpr std::string_view MODS = "velmor_core::mods";
  velmor::testing::keep_log_lines(MODS);
  (void)velmor::testing::take_log_lines(MODS);
  TestApp t(data());
  // With the setting off nothing is compiled, which leaves the load and the boot as the steps
  // under test.
  t.app->settings.rurodiriro = false;
  ASSERT_TRUE(t.app->boot_path(plain_path()));
  ASSERT_TRUE(t.app->session);
  // A boot that laid the mods again after the load would give two lines here.
  EXPECT_EQ(lines_starting(velmor::testing::take_log_lines(MODS),
                           "mods: active mod folders change nothing"),
            1u);
}

// Follows the hash from the code that boots to the options the System ends up with, for code bytes
// from the loader, for code read from the image, and for code that is too short.
TEST_F(BootTitles, TheBootOptionsGetTheOverridesOfTheHashedCode) {
  // Lockstep drops the overrides, so the expected counts of 11 could not be met.
  if (memory::verify_lockstep() != 0) GTEST_SKIP() << "runs without lockstep";
  const std::uint64_t real_hash = loaded(plain_path()).code_hash;
  struct Case {
    const char* name;
    bool drop_code;   // boot without code bytes
    bool short_code;  // code bytes cut below the text size
    std::size_t overrides;
  };
  const std::vector<Case> cases = {
      {"code bytes of the release", false, false, 11},
      {"no code bytes: hashed from the image", true, false, 11},
      {"short code: the offset basis", false, true, 0},
  };
  for (const Case& c : cases) {
    TestApp t(data());
    App& app = *t.app;
    std::vector<std::uint64_t> hinted;
    // The release is made to match the hash of this test title, so overrides appear exactly when
    // the boot computes that hash.
    app.port_release = test_release(real_hash);
    app.port_release.hints = [&hinted](std::uint64_t /*title*/, std::uint64_t hash) {
      hinted.push_back(hash);
      return std::vector<std::uint32_t>{0x00100201};
    };
    LoadedGame game = loaded(plain_path());
    if (c.drop_code) game.code.clear();
    // Four bytes below the text size gives the offset basis as the hash, which is not the
    // release's, so the overrides stay out while the hints are still asked for.
    if (c.short_code) game.code.resize(text_size() - 4);
    // A short text still boots: the loader pads the segment it copies.
    const auto booted = app.boot_title(plain_path(), std::move(game), std::nullopt);
    if (!c.short_code) {
      ASSERT_TRUE(booted) << c.name << ": " << booted.error();
    }
    // Checked before a failed boot is skipped, because the hints are fetched before the System
    // boots. Exactly one call also shows that the choice is made once per boot.
    ASSERT_EQ(hinted.size(), 1u) << c.name;
    EXPECT_EQ(hinted[0], c.short_code ? base::FNV_OFFSET_BASIS : real_hash) << c.name;
    if (!booted) continue;
    EXPECT_EQ(app.session->system->config.native_overrides.size(), c.overrides) << c.name;
    EXPECT_EQ(app.session->system->config.function_addresses,
              std::vector<std::uint32_t>{0x00100201})
        << c.name;
  }

  // The interpreter alone takes neither overrides nor hints.
  TestApp t(data());
  App& app = *t.app;
  // The release matches the code that boots and the setting is left alone, so it is the
  // interpreter flag that keeps the overrides out.
  app.args.interpreter = true;
  app.port_release = test_release(real_hash);
  ASSERT_TRUE(app.boot_title(plain_path(), loaded(plain_path()), std::nullopt));
  EXPECT_TRUE(app.session->system->config.native_overrides.empty());
  EXPECT_TRUE(app.session->system->config.function_addresses.empty());
}

TEST_F(BootTitles, GeneralModeBootsWithTheLibraryEntrysAddOnsAndNamesTheFailedDump) {
  TestApp t(data());
  App& app = *t.app;
  // General mode opens the dump itself and takes add-ons from the library, neither of which a port
  // boot does.
  app.port_mode = false;
  app.setup = SetupState::Off{};
  const stdfs::path update = scratch_ / "addons" / "update.cia";
  const stdfs::path dlc = scratch_ / "addons" / "dlc.cia";
  const stdfs::path child = scratch_ / "addons" / "child.cia";
  // Another dump's entry first, and a later entry of the same dump that is not taken.
  app.library.entries.resize(3);
  app.library.entries[0].path = scratch_ / "titles" / "other.cxi";
  // The three entries carry different update files, so the update path in the config tells which
  // entry was used: the dlc file for the first, the child file for the last.
  app.library.entries[0].update = add_on(dlc);
  app.library.entries[1].path = plain_path();
  app.library.entries[1].dlc = {add_on(dlc)};
  app.library.entries[1].update = add_on(update);
  app.library.entries[1].download_play = add_on(child);
  app.library.entries[2].path = plain_path();
  app.library.entries[2].update = add_on(child);
  // Sixteen bytes with the rest zero. They have to reach the config and be gone from the app
  // afterwards, so the next boot does not get them again.
  app.dlp_booted = std::array<std::uint8_t, 16>{1, 2, 3};
  bool two_systems = false;
  app.before_system_boot = [&](const App& booting) {
    two_systems = two_systems || booting.session.has_value();
  };

  ASSERT_TRUE(app.boot_path(plain_path()));
  ASSERT_TRUE(app.session);
  const core::SystemConfig& config = app.session->system->config;
  EXPECT_EQ(config.update_path, update);
  EXPECT_EQ(config.dlc_paths, std::vector<stdfs::path>{dlc});
  EXPECT_EQ(config.dlp_child_path, child);
  EXPECT_EQ(config.apt_bytes, (std::array<std::uint8_t, 16>{1, 2, 3}));
  EXPECT_FALSE(app.dlp_booted);
  // A general boot leaves the setup state alone, where a port boot sets it to Done.
  EXPECT_TRUE(app.setup.is<SetupState::Off>());

  // A failed boot ends the running session too.
  const auto damaged = app.boot_path(damaged_path());
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("could not open " + damaged_path().string() + ", "))
      << damaged.error();
  // The session of the boot before is gone although this one failed, since general mode drops it
  // before opening the dump.
  EXPECT_FALSE(app.session);
  EXPECT_FALSE(two_systems);
}

TEST_F(BootTitles, PortBootsOfBadDumpsGiveTheProblemAsOneLine) {
  TestApp t(data());
  const auto missing = t.app->boot_path(scratch_ / "titles" / "missing.cxi");
  ASSERT_FALSE(missing);
  // The error text is the setup screen's own problem put on one line, so a caller without that
  // screen reports the same thing.
  EXPECT_EQ(missing.error(), one_line(qel::RomProblem::select_rom(SELECT_ROM_HINT)));
  EXPECT_TRUE(missing.error().starts_with("ROM Required: Select or provide")) << missing.error();
  // An empty paragraph still gets its separator, which gives two spaces in a row.
  EXPECT_EQ(one_line({"Title", {"one", "", "two"}}), "Title: one  two");
  // The failed load returns before the setup is marked as done, so the state is untouched.
  EXPECT_TRUE(t.app->setup.is<SetupState::Idle>());
}

// Walks one App through the actions in sequence, and each step relies on the state the one before
// it left: nothing running, a rebuild from the settings, a reset, leaving, a dropped worker, and a
// reset onto a broken dump.
TEST_F(BootTitles, RestartingRebuildingAndLeaving) {
  TestApp t(data());
  App& app = *t.app;
  // The restart and leave paths are the subject here, so compiled code is turned off.
  app.settings.rurodiriro = false;
  // The imported copy itself needs no import: its setup boots at once.
  const stdfs::path imported = imported_game_path(data(), plain_path());
  stdfs::create_directories(imported.parent_path());
  stdfs::copy_file(plain_path(), imported);

  // Nothing to reset without a session.
  app.reset_game();
  EXPECT_FALSE(app.session);
  EXPECT_TRUE(app.setup.is<SetupState::Idle>());

  // No session and no rom_path: the prompt for a dump.
  app.file_hovered = true;
  app.rebuild_cache();
  const auto* prompt = std::get_if<SetupState::Problem>(&app.setup.value);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->problem, qel::RomProblem::select_rom(SELECT_ROM_HINT));
  EXPECT_FALSE(app.file_hovered);

  // The rom_path setting is rebuilt from and boots.
  app.settings.rom_path = imported;
  app.rebuild_cache();
  // The session is there as soon as rebuild_cache returns, so no worker has to be waited for with
  // the imported copy.
  ASSERT_TRUE(app.session);
  EXPECT_EQ(app.session->path, imported);
  EXPECT_TRUE(app.setup.is<SetupState::Done>());

  // A reset boots the same dump again in a new System.
  int boots = 0;
  // Installed after the first boot, so the count of one belongs to the reset.
  app.before_system_boot = [&boots](const App& /*app*/) { ++boots; };
  // Both flags are raised so that their clearing can be seen. The open options would stay open in
  // general mode, where a reset clears just the mods flag.
  app.ui.mods_need_reset = true;
  app.ui.options_open = true;
  app.reset_game();
  ASSERT_TRUE(app.session);
  EXPECT_EQ(boots, 1);
  EXPECT_FALSE(app.ui.mods_need_reset);
  EXPECT_FALSE(app.ui.options_open);

  app.file_hovered = true;
  app.leave_game();
  EXPECT_FALSE(app.session);
  EXPECT_TRUE(app.setup.is<SetupState::Idle>());
  EXPECT_FALSE(app.file_hovered);

  // A dump from elsewhere goes to the setup worker to be imported; leaving drops the worker.
  app.prepare_title(plain_path(), false, false);
  auto* running = std::get_if<SetupState::Running>(&app.setup.value);
  // A running state and no session shows that this dump took the way through the worker, unlike
  // the imported copy before.
  ASSERT_NE(running, nullptr);
  std::optional<SetupMessage> message = running->receiver.receive();
  ASSERT_TRUE(message);
  // Taking the message first means the worker got as far as Ready, so leaving has to discard a
  // result that could already have been booted.
  EXPECT_TRUE(std::holds_alternative<SetupMessage::Ready>(message->value));
  app.leave_game();
  EXPECT_TRUE(app.setup.is<SetupState::Idle>());

  // A reset onto a dump that no longer opens shows its problem.
  ASSERT_TRUE(app.boot_path(imported));
  // Overwrites the imported file while its session is running, so the damage comes to light when
  // the reset loads the dump again.
  stdfs::copy_file(damaged_path(), imported, stdfs::copy_options::overwrite_existing);
  app.reset_game();
  // A port reset ends the session before it loads the dump, so the old game does not come back
  // when the load fails.
  EXPECT_FALSE(app.session);
  const auto* damaged = std::get_if<SetupState::Problem>(&app.setup.value);
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ(damaged->problem.title, "Could Not Open ROM");
}

}  // namespace
}  // namespace velmor::app
