// Sessions over real Systems: test-built titles booted by the loader (with and without an SMDH,
// of the ported game and of another title) and the test pattern's empty System, with recording
// fakes for the room client, the audio output and the session's neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "castforge/abi/src/rurodiriro_library.hpp"
#include "testing/display/window_pixels.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/library_writer.hpp"
#include "testing/renderer/recording_renderer.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/room/room_link.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-gpu/src/gpu.hpp"
#include "velmor/src/app/boot_options.hpp"
#include "velmor/src/app/session_icon.hpp"
#include "velmor/src/app/session_layout.hpp"
#include "velmor/src/platform/sdl/event_loop.hpp"
#include "velmor/src/present/presenter.hpp"
#include "velmor/testing/app/log_lines_testing.hpp"
#include "velmor/testing/app/session_testing.hpp"
#include "velmor/testing/platform/sdl/video_test_support.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

namespace stdfs = std::filesystem;
using seams::Picture;
using storage::testing::ScratchFolder;
using testing::PORT_TITLE;
using testing::TestApp;
using testing::VelmorLines;

// Checks how the app starts, names, shows and ends sessions, using title files written to a
// scratch folder and booted by the real loader. The fixture swaps the app's environment, service
// hooks, room and audio output for fakes. A test sets the fakes' answers before a start and
// afterwards reads what they were asked. Booting and starting are separate steps, so a test can
// alter the System in between. Table tests often run their rows against one app, so what a row
// could leave behind is reset inside the loop.
constexpr std::uint64_t OTHER_TITLE = 0x0004000000031300;
// Differs from the time the test clock gives, which in UTC is 2208988800000 on the console, so a
// check can tell a replay's clock from the boot's.
constexpr std::uint64_t REPLAY_CLOCK = 3'900'000'000'000;

// Looks names up in a map shared with the fixture, so a test can change variables after the app
// has taken ownership of this object.
class SessionEnvironment final : public platform::Environment {
 public:
  explicit SessionEnvironment(std::shared_ptr<std::map<std::string, std::string>> values)
      : values_(std::move(values)) {}
  // The map's keys are strings and its default comparison takes no string view, hence the copy of
  // the name. A variable set to nothing gives an empty string, which differs from an unset one.
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    const auto found = values_->find(std::string(name));
    if (found == values_->end()) return std::nullopt;
    return found->second;
  }

 private:
  std::shared_ptr<std::map<std::string, std::string>> values_;
};

// Writes into a list that belongs to the test, so the texts stay readable after the app has
// dropped the room.
class RecordingRoom final : public seams::RoomClient {
 public:
  explicit RecordingRoom(std::vector<std::string>& texts) : texts_(texts) {}
  void send_text(std::string text) override { texts_.push_back(std::move(text)); }
  // Every call makes a new link, so a System with a non-null room shows that the start asked for
  // one.
  std::unique_ptr<core::RoomLink> link() override { return std::make_unique<core::RoomLink>(); }
  [[nodiscard]] bool connected() const override { return true; }

 private:
  std::vector<std::string>& texts_;
};

// Counts the clears through a reference, since the app owns the output itself, and ignores the
// sound.
class ClearRecordingAudio final : public seams::AudioOutput {
 public:
  explicit ClearRecordingAudio(int& clears) : clears_(clears) {}
  void set_gain(float /*gain*/) override {}
  void push_frame(std::span<const std::int16_t> /*samples*/) override {}
  void clear() override { ++clears_; }
  void rebuffer() override {}

 private:
  int& clears_;
};

// Drops the inputs, since the tests look only at whether a recorder exists and with what it was
// created.
class NullRecorder final : public seams::InputRecorder {
 public:
  void record(const core::input::ConsoleInput& /*input*/) override {}
};

// RGBA at four bytes a pixel, so a side of 64 needs 64 * 64 * 4 = 16384 bytes. All bytes hold the
// same fill, and the first one is enough to tell which picture was chosen.
Picture picture_of(std::uint32_t side, std::uint8_t fill) {
  return Picture{
      .width = side, .height = side, .rgba = std::vector<std::uint8_t>(side * side * 4, fill)};
}

// The session's neighbours, answering what the test sets and writing down what they were asked.
struct SessionNeighbours {
  // When set, creating a recorder fails with this text.
  std::optional<std::string> recorder_error;
  // Keyed by the path's text. A path that is not in the map is answered with "No such file".
  std::map<std::string, seams::ReplayResult> replays;
  // A list that is not empty, so a session that asked for its stages can be told from one that did
  // not.
  std::vector<seams::StageArchive> stages = {{0x1000, 0x2000, 0, 1}, {0x3000, 0x3400, 1, 0}};
  // The answers of the three picture services. None means that the service has nothing to offer,
  // which sends the search on to the next source.
  std::optional<Picture> cached;
  std::optional<Picture> artwork;
  std::optional<Picture> upscaled;

  // The paths and clocks of the recorders asked for, noted even when the creation then fails.
  std::vector<std::pair<stdfs::path, std::uint64_t>> recorders;
  std::vector<std::string> asked;
  std::vector<Picture> saved;

  // The hooks hold a pointer to this object, so it must not move while the app uses them. They
  // read the answers at each call, so a test can change an answer between two starts without
  // installing the hooks again.
  seams::SessionServices services() {
    return {
        .create_recorder = [this](const stdfs::path& path,
                                  std::uint64_t clock) -> seams::RecorderResult {
          recorders.emplace_back(path, clock);
          if (recorder_error) return std::unexpected(*recorder_error);
          return std::make_unique<NullRecorder>();
        },
        .open_replay = [this](const stdfs::path& path) -> seams::ReplayResult {
          const auto found = replays.find(path.string());
          if (found == replays.end()) return std::unexpected(std::string("No such file"));
          return found->second;
        },
        .list_stage_archives =
            [this](const ::velmor::fs::GameImage&) {
              asked.emplace_back("stages");
              return stages;
            },
        .extract_hud_assets =
            [this](const ::velmor::fs::GameImage&) {
              asked.emplace_back("artwork");
              return artwork;
            },
        .load_cached_icon =
            [this](const stdfs::path&) {
              asked.emplace_back("cached");
              return cached;
            },
        .save_cached_icon = [this](const stdfs::path&, const Picture& p) { saved.push_back(p); },
        .upscale_icon =
            [this](std::span<const std::uint8_t> rgba, std::uint32_t side) {
              // Notes the side and the byte count, so an icon of 48 by 48 pixels gives "upscale 48
              // 9216".
              asked.push_back("upscale " + std::to_string(side) + " " +
                              std::to_string(rgba.size()));
              return upscaled;
            },
    };
  }
};

// The defaults describe the ported game without an SMDH, so an empty spec is enough for tests in
// which the title does not matter.
struct TitleSpec {
  std::uint64_t title_id = PORT_TITLE;
  std::optional<std::string> smdh_title;  // none: no icon file
};

class Sessions : public ::testing::Test {
 protected:
  // Runs after the members are built and before the test's body, so the app already exists here
  // and its parts can be replaced before a session starts.
  void SetUp() override {
    t.app->platform.environment = std::make_unique<SessionEnvironment>(env);
    t.app->session_services = neighbours.services();
    t.app->room = std::make_unique<RecordingRoom>(room_texts);
    t.app->audio = std::make_unique<ClearRecordingAudio>(audio_clears);
  }

  // Wraps a small guest program in an NCCH image and writes it below the scratch folder. A second
  // call with the same name replaces the file.
  stdfs::path write_title(const std::string& name, const TitleSpec& spec) {
    const base::Bytes code = velmor::testing::guest::title_program_image();
    velmor::testing::NcchFields fields =
        velmor::testing::title_program_fields(velmor::testing::Bytes(code.begin(), code.end()));
    fields.program_id = spec.title_id;
    // The id stands in the NCCH header and in the extended header, and both are set so that the
    // title agrees with itself.
    fields.exheader.program_id = spec.title_id;
    if (spec.smdh_title) {
      velmor::testing::SmdhFields smdh;
      smdh.short_title = *spec.smdh_title;
      // The icon has to be among the fields before the image is built from them, or the title
      // would have no SMDH.
      fields.exefs.push_back({"icon", velmor::testing::smdh_image(smdh)});
    }
    const velmor::testing::NcchImage image = velmor::testing::ncch_image(fields);
    const stdfs::path path = scratch_ / "titles" / name;
    stdfs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before a boot opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()),
               static_cast<std::streamsize>(image.bytes.size()));
    return path;
  }

  // Uses the app's own configuration but starts no session, which leaves the caller free to change
  // the System, for instance its renderer or code source.
  std::unique_ptr<core::System> boot(const stdfs::path& path) {
    auto image = ::velmor::fs::GameImage::open(path);
    EXPECT_TRUE(image) << (image ? "" : image.error().message());
    core::SystemConfig config = system_config(*t.app);
    auto system = core::System::boot(std::move(*image), std::nullopt, std::move(config));
    EXPECT_TRUE(system) << (system ? "" : system.error().message());
    return std::move(*system);
  }

  // Boots the title and starts its session with neither replay nor recording.
  Session& start(const stdfs::path& path) {
    // The reference returned below leads into the app's session, which the next start resets, so a
    // test reads it before it starts another.
    t.app->start_session(path, boot(path), std::nullopt, std::nullopt, 0);
    return *t.app->session;
  }

  VelmorLines lines_;
  // Declared before the app because the app's data folder is built from this path, and members are
  // built in the order of their declaration.
  ScratchFolder scratch_;
  TestApp t{scratch_.path() / "data"};
  std::shared_ptr<std::map<std::string, std::string>> env =
      std::make_shared<std::map<std::string, std::string>>();
  SessionNeighbours neighbours;
  std::vector<std::string> room_texts;
  int audio_clears = 0;
};

// The offset 2208988800000 is the time from 1900 to 1970: 70 years with 17 leap days are 25567
// days of 86400 seconds, in milliseconds.
TEST(ConsoleClock, IsLocalTimeInMillisecondsSince1900) {
  using namespace std::chrono;
  const system_clock::time_point instant{milliseconds(1'700'000'000'123)};
  const system_clock::time_point before_1970{milliseconds(-5'000)};
  struct Case {
    const char* tz;
    system_clock::time_point utc;
    std::uint64_t expected;
  };
  // In POSIX notation JST-9 lies nine hours ahead of UTC, so 9 * 3600000 = 32400000 is added. A
  // time before 1970 counts as 1970 itself: five seconds earlier gives the bare offset, and the
  // zone's hours are still added to it.
  const Case cases[] = {
      {"UTC0", instant, 1'700'000'000'123ULL + 2'208'988'800'000ULL},
      {"JST-9", instant, 1'700'000'000'123ULL + 2'208'988'800'000ULL + 32'400'000ULL},
      {"UTC0", before_1970, 2'208'988'800'000ULL},
      {"JST-9", before_1970, 2'208'988'800'000ULL + 32'400'000ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // Holds for one row only, so each conversion sees the zone of its own case.
    const velmor::testing::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(console_clock_ms(c.utc), c.expected);
  }
  ::tzset();
}

// Which switches are set decides the console clock, what the session records and replays and
// what is logged; the recording's header gets the clock in force, a replay's when there is one.
TEST_F(Sessions, CaptureSwitchesFixTheClockAndStartRecordingAndReplay) {
  // The test clock stands at the 1970 epoch. Converting it with the same function keeps the test
  // independent of the time zone of the machine.
  const std::uint64_t boot_clock = console_clock_ms(std::chrono::system_clock::time_point{});
  seams::InputReplay replay;
  replay.clock_ms = REPLAY_CLOCK;
  replay.entries = {{.frame = 4, .input = {.buttons = core::input::BUTTON_A}}};
  neighbours.replays.emplace("/recordings/in.txt", replay);
  struct Case {
    const char* name;
    std::optional<std::string> record;
    std::optional<std::string> replay;
    std::optional<std::uint64_t> fixed_clock;
    std::vector<std::string> lines;
  };
  // With both switches the replay's clock wins, so a recording made during playback carries the
  // replayed time. The playback line comes first because the replay is opened while the options
  // are read, and the recorder is made only when the session starts.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, {}},
      {"record",
       "/recordings/out.txt",
       std::nullopt,
       boot_clock,
       {"recording the inputs to /recordings/out.txt"}},
      {"replay",
       std::nullopt,
       "/recordings/in.txt",
       REPLAY_CLOCK,
       {"playing back the inputs in /recordings/in.txt"}},
      {"both",
       "/recordings/out.txt",
       "/recordings/in.txt",
       REPLAY_CLOCK,
       {"playing back the inputs in /recordings/in.txt",
        "recording the inputs to /recordings/out.txt"}},
  };
  const stdfs::path title = write_title("title.cxi", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Variables of the row before would otherwise switch recording or playback on again.
    env->clear();
    if (c.record) (*env)["VELMOR_RECORD"] = *c.record;
    if (c.replay) (*env)["VELMOR_REPLAY"] = *c.replay;
    neighbours.recorders.clear();
    // A new configuration for each row, so a clock fixed by an earlier row cannot pass for one set
    // by this one.
    core::SystemConfig config;
    auto options = t.app->input_capture_options(config);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(config.fixed_clock_ms, c.fixed_clock);
    // Without switches the System's clock is not fixed, yet the options still carry the boot's
    // clock.
    const std::uint64_t clock_in_force = c.replay ? REPLAY_CLOCK : boot_clock;
    EXPECT_EQ(options->clock_ms, clock_in_force);
    EXPECT_EQ(options->record_path,
              c.record ? std::optional(stdfs::path(*c.record)) : std::nullopt);
    EXPECT_EQ(options->replay.has_value(), c.replay.has_value());

    t.app->start_session(title, boot(title), std::move(options->replay), options->record_path,
                         options->clock_ms);
    const Session& session = *t.app->session;
    EXPECT_EQ(session.recorder != nullptr, c.record.has_value());
    ASSERT_EQ(session.replay.has_value(), c.replay.has_value());
    if (session.replay) {
      EXPECT_EQ(session.replay->entries.size(), 1U);
    }
    if (c.record) {
      EXPECT_EQ(neighbours.recorders,
                (std::vector<std::pair<stdfs::path, std::uint64_t>>{{*c.record, clock_in_force}}));
    } else {
      EXPECT_TRUE(neighbours.recorders.empty());
    }
    // Taking the lines also empties the list, so each row compares only what it logged itself.
    EXPECT_EQ(VelmorLines::take(), c.lines);
  }
}

TEST_F(Sessions, AnUnreadableReplayStopsTheBootWithItsError) {
  neighbours.replays.emplace("/recordings/empty.txt", std::unexpected(std::string("empty")));
  struct Case {
    const char* path;
    const char* error;
  };
  // The text after the comma is the replay service's own error: "empty" was put into the map
  // above, and the missing path is not in it.
  const Case cases[] = {
      {"/recordings/empty.txt", "could not read /recordings/empty.txt, empty"},
      {"/recordings/missing.txt", "could not read /recordings/missing.txt, No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    (*env)["VELMOR_REPLAY"] = c.path;
    (*env)["VELMOR_RECORD"] = "/recordings/out.txt";
    core::SystemConfig config;
    const auto options = t.app->input_capture_options(config);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.error);
    // Recording is switched on as well, yet the failed replay leaves no line about either.
    EXPECT_TRUE(VelmorLines::take().empty());
  }
}

TEST_F(Sessions, ARecordingThatCannotBeCreatedOnlyWarns) {
  // This text has to appear unchanged at the end of the warning.
  neighbours.recorder_error = "Permission denied (os error 13)";
  const stdfs::path title = write_title("title.cxi", {});
  t.app->start_session(title, boot(title), std::nullopt, stdfs::path("/ro/out.txt"), 7);
  ASSERT_TRUE(t.app->session);
  // The null recorder is how the running session knows that nothing is being recorded.
  EXPECT_EQ(t.app->session->recorder, nullptr);
  EXPECT_EQ(VelmorLines::take(),
            (std::vector<std::string>{"could not record to /ro/out.txt, Permission denied (os "
                                      "error 13)"}));
}

TEST(TitleDisplayName, SmdhTitleElseTheDumpsStem) {
  struct Case {
    std::string dump;
    std::optional<std::string> smdh;
    std::string expected;
  };
  // Only the last extension is cut, so game.v2.3ds gives game.v2, and an empty SMDH title counts
  // as none. A leading dot does not start an extension, which keeps .hidden whole. The byte FF is
  // not valid UTF-8 and becomes the replacement character, EF BF BD.
  const Case cases[] = {
      {"/games/game.v2.3ds", std::nullopt, "game.v2"},
      {"/games/game.v2.3ds", "", "game.v2"},
      {"/games/game.v2.3ds", "Cinderwing", "Cinderwing"},
      {"/games/.hidden", std::nullopt, ".hidden"},
      {"/games/..", std::nullopt, ".."},
      {"/games/plain", std::nullopt, "plain"},
      {"/games/", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"/games/bad\xFF.cci", std::nullopt, "bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dump);
    EXPECT_EQ(title_display_name(c.dump, c.smdh), c.expected);
  }
}

// A library entry for the dump names it, even with an empty title; then the SMDH, then the stem.
TEST_F(Sessions, TheNameComesFromTheLibraryThenTheSmdhThenTheFile) {
  const stdfs::path with_smdh = write_title("game.v2.3ds", {.smdh_title = "Smdh Title"});
  const stdfs::path without = write_title("plain.v2.3ds", {});
  // The doubled slash makes a different string but an equal path, because std::filesystem compares
  // paths element by element.
  const stdfs::path spelled = with_smdh.parent_path().string() + "//" + "game.v2.3ds";
  struct Case {
    const char* name;
    std::vector<seams::LibraryEntry> entries;
    stdfs::path dump;
    std::string expected;
  };
  // The row with another dump's entry shows that a library with entries is not enough: the path
  // must match, or the SMDH is asked next.
  const Case cases[] = {
      {"entry with an empty title", {{.path = with_smdh, .title = ""}}, with_smdh, ""},
      {"entry spelled otherwise", {{.path = spelled, .title = "Library"}}, with_smdh, "Library"},
      {"entry of another dump", {{.path = without, .title = "Other"}}, with_smdh, "Smdh Title"},
      {"no entry, an SMDH", {}, with_smdh, "Smdh Title"},
      {"no entry, no SMDH", {}, without, "plain.v2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.app->library.entries = c.entries;
    EXPECT_EQ(start(c.dump).name, c.expected);
  }
}

// The clock is moved on before the start, so started_at can be seen to come from it. The wall
// clock is separate and stays at its first value.
TEST_F(Sessions, TheRecordStartsWithItsValues) {
  *t.now += std::chrono::seconds(5);
  const stdfs::path port = write_title("port.cxi", {});
  const Session& started = start(port);
  EXPECT_EQ(started.path, port);
  EXPECT_TRUE(started.is_port_title);
  EXPECT_EQ(started.stage_archives, neighbours.stages);
  EXPECT_EQ(started.started_at, *t.now);
  EXPECT_EQ(started.frame_count, 0U);
  EXPECT_EQ(started.started_unix, 0U);  // the test clock reads 1970-01-01
  const AimGameState& aim = started.aim;
  EXPECT_EQ(aim.look_toggle, 1U);
  EXPECT_EQ(aim.frames_since_mode, 0xFFFFFFFFU);
  EXPECT_EQ(aim.quiet_frames, 0xFFFFFFFFU);
  EXPECT_EQ(aim.hud_fade, 0.48F);
  // The automatic layout of the ported game resolves to this start value until the aim record
  // changes.
  EXPECT_EQ(aim.layout_kind, 4U);
  // The largest value of the counter, so a limit such as 11 frames counts as passed until the game
  // first reports its mode.
  EXPECT_EQ(aim.mode_age, 0xFFFFFFFFU);
  EXPECT_EQ(aim.game_mode, 0U);
  EXPECT_EQ(aim.stage_kind, 2U);
  EXPECT_TRUE(aim.is_port_title);
  EXPECT_FALSE(aim.bottom_toggle_request);

  // The ported game's start has already asked for the stages, and that request must not count for
  // the next title.
  neighbours.asked.clear();
  const Session& other =
      start(write_title("other.cxi", {.title_id = OTHER_TITLE, .smdh_title = std::nullopt}));
  EXPECT_FALSE(other.is_port_title);
  EXPECT_FALSE(other.aim.is_port_title);
  EXPECT_TRUE(other.stage_archives.empty());
  // The fake would have answered with two archives, so the empty list means that the service was
  // not asked, and the count confirms it.
  EXPECT_EQ(std::count(neighbours.asked.begin(), neighbours.asked.end(), "stages"), 0);

  // The test pattern's System has no game image.
  t.app->start_session("/patterns/pattern.cci", core::System::create(system_config(*t.app)),
                       std::nullopt, std::nullopt, 0);
  // Without an image there is neither a program id to match nor an SMDH to read, so the title is
  // not the ported game and its name comes from the path.
  EXPECT_FALSE(t.app->session->is_port_title);
  EXPECT_TRUE(t.app->session->stage_archives.empty());
  EXPECT_EQ(t.app->session->name, "pattern");
}

TEST_F(Sessions, TheLoadSlotSwitchTakesOnlyTheNumbersOneToNine) {
  const stdfs::path title = write_title("title.cxi", {});
  struct Case {
    std::string value;
    std::optional<std::uint8_t> loaded;
  };
  // A single plus sign and leading zeros are taken, so 003 gives 3. Spaces, a second sign and
  // trailing letters are refused. The value 256 would become 0 in eight bits, and it is refused
  // like 0 and 10.
  const Case cases[] = {
      {"+3", 3},  {"3", 3},   {"9", 9}, {"1", 1},  {"003", 3},  {"0", {}},   {"10", {}}, {"-1", {}},
      {" 3", {}}, {"3 ", {}}, {"", {}}, {"+", {}}, {"++3", {}}, {"256", {}}, {"3a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\"");
    (*env)["VELMOR_LOAD_SLOT"] = c.value;
    // No accepted row asks for slot 7, so a slot that was left alone can be told from one that was
    // set.
    t.app->ui.state_slot = 7;
    t.app->ui.notice.reset();
    start(title);
    if (c.loaded) {
      EXPECT_EQ(t.app->ui.state_slot, *c.loaded);
      // Nothing has been saved in these slots, so this notice proves that the load was really
      // tried and not just the number stored.
      EXPECT_EQ(t.app->ui.notice, "Slot " + std::to_string(*c.loaded) + " has no state saved.");
    } else {
      EXPECT_EQ(t.app->ui.state_slot, 7U);
      EXPECT_EQ(t.app->ui.notice, std::nullopt);
    }
  }
}

TEST_F(Sessions, AnOlderRecompiledLibraryGetsTheNotice) {
  const stdfs::path title = write_title("title.cxi", {.smdh_title = "Cinderwing"});
  struct Case {
    const char* name;
    // The outer optional says whether there is a library at all, the inner one whether that
    // library states its generation.
    std::optional<std::optional<std::uint32_t>> generation;  // none: interpreted
    bool notice;
  };
  // Generation 3 is the first that counts as current. A library that states none is treated as an
  // older one, while a System without a library has nothing to recompile.
  const Case cases[] = {
      {"generation 2", std::optional<std::uint32_t>(2), true},
      {"no generation", std::optional<std::uint32_t>(), true},
      {"generation 3", std::optional<std::uint32_t>(3), false},
      {"interpreted", std::nullopt, false},
  };
  // Gives each library a file name of its own, gen0 and onwards, because the running session still
  // holds the library of the row before while the next is built.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<core::System> system = boot(title);
    if (c.generation) {
      velmor::testing::native::TestLibrary spec;
      spec.generation = *c.generation;
      // One entry is enough here, as the notice depends on the generation alone.
      spec.entries = {{0x00100000, 1, castforge::abi::NO_ORIGIN}};
      const auto built = velmor::testing::native::build_library(spec, scratch_.path(),
                                                                "gen" + std::to_string(n++));
      ASSERT_TRUE(built) << built.error();
      auto library = castforge::abi::RurodiriroLibrary::open(*built);
      ASSERT_TRUE(library) << library.error();
      // Has to be in place before the start, which reads the generation from the System's code
      // source as one of its first steps.
      system->code_source =
          std::make_unique<core::native_code::LibraryCodeSource>(std::move(*library));
    }
    // start_session sets this notice for an old library but does not clear it otherwise, so the
    // text of an earlier row could remain.
    t.app->ui.notice.reset();
    t.app->start_session(title, std::move(system), std::nullopt, std::nullopt, 0);
    if (c.notice) {
      EXPECT_EQ(t.app->ui.notice,
                "Cinderwing was recompiled by an older version of Velmor. Recompile it again from "
                "the library to get the newest improvements.");
    } else {
      EXPECT_EQ(t.app->ui.notice, std::nullopt);
    }
  }
}

// A renderer that presents straight lets the GPU make in-between frames; what the settings ask
// and the title decide whether the new session gets them and records frames for them.
TEST_F(Sessions, InterpolationAndFrameRecordingFollowTheSettingsExceptForThePortsTitle) {
  using settings::FpsLimit;
  const stdfs::path port = write_title("port.cxi", {});
  const stdfs::path other =
      write_title("other.cxi", {.title_id = OTHER_TITLE, .smdh_title = std::nullopt});
  struct Case {
    const char* name;
    bool port_title;
    bool setting;
    FpsLimit limit;
    bool was_on;
    bool on;
    std::vector<bool> switches;  // the renderer's recording switches
  };
  // At fps60 interpolation comes on without recording, so the renderer is sent nothing. From fps90
  // on it gets a single true. Where interpolation was on and has to go off, it gets a single
  // false, and where it was off and stays off there is no switch at all.
  const Case cases[] = {
      {"fps60", false, true, FpsLimit::Fps60, false, true, {}},
      {"fps90", false, true, FpsLimit::Fps90, false, true, {true}},
      {"fps120", false, true, FpsLimit::Fps120, false, true, {true}},
      {"uncapped", false, true, FpsLimit::Uncapped, false, true, {true}},
      {"fps30", false, true, FpsLimit::Fps30, false, false, {}},
      {"setting off", false, false, FpsLimit::Fps120, false, false, {}},
      {"setting off, was on", false, false, FpsLimit::Fps120, true, false, {false}},
      {"port title", true, true, FpsLimit::Fps120, false, false, {}},
      {"port title, was on", true, true, FpsLimit::Fps120, true, false, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.app->settings.frame_interpolation = c.setting;
    t.app->settings.fps_limit = c.limit;
    std::unique_ptr<core::System> system = boot(c.port_title ? port : other);
    // The System reaches its GPU through an interface, and only the concrete type lets the test
    // replace the renderer and read the interpolation state.
    auto* gpu = dynamic_cast<gpu::Gpu*>(&system->gpu->gpu());
    ASSERT_NE(gpu, nullptr);
    auto renderer = std::make_unique<velmor::testing::RecordingRenderer>();
    renderer->straight = true;
    // Taken before the move below, after which the GPU owns the renderer and the local pointer is
    // null.
    velmor::testing::RecordingRenderer& seen = *renderer;
    gpu->renderer = std::move(renderer);
    if (c.was_on) {
      ASSERT_TRUE(gpu->set_frame_interpolation(true));
      // The GPU and the session side each keep a flag, and both are set so that the System looks
      // as if it had been interpolating already.
      system->gpu->interpolating = true;
    }
    // Set by hand as a mark: new pacing clears it, so its value after the start tells whether the
    // pacing began again.
    system->cadence.replay_ready = true;
    t.app->start_session(c.port_title ? port : other, std::move(system), std::nullopt, std::nullopt,
                         0);
    // Only the owning pointer moved into the session. The System stayed where it was, so the GPU
    // pointer taken above is still good.
    core::System& running = *t.app->session->system;
    EXPECT_EQ(gpu->frame_interpolation(), c.on);
    EXPECT_EQ(running.gpu->interpolating, c.on);
    EXPECT_EQ(seen.recording_switches, c.switches);
    // The last switch sent is the state that holds, and without one recording stays off.
    EXPECT_EQ(gpu->frame_recording(), std::optional(!c.switches.empty() && c.switches.back()));
    // The in-between pacing starts over when interpolation was switched.
    EXPECT_EQ(running.cadence.replay_ready, c.was_on == c.on && c.switches.empty());
  }
}

TEST_F(Sessions, StartingClearsThePauseAndEndingLeavesTheRoomAndStopsTheSound) {
  const stdfs::path title = write_title("title.cxi", {.smdh_title = "Cinderwing"});
  // The flags and the held button are set to the opposite of what a start should leave, so the
  // checks below cannot pass on values that were there before.
  t.app->ui.paused = true;
  t.app->suspended = true;
  t.app->held_input.held_buttons = core::input::BUTTON_A;
  start(title);
  EXPECT_FALSE(t.app->ui.paused);
  EXPECT_FALSE(t.app->suspended);
  EXPECT_EQ(t.app->held_input.held_buttons, 0U);
  EXPECT_NE(t.app->session->system->room, nullptr);
  // No library entry exists for this file, so the room hears the title from the SMDH, and hears it
  // once.
  EXPECT_EQ(room_texts, std::vector<std::string>{"Cinderwing"});

  // Emptied so that the next check sees only what the end of the session sends.
  room_texts.clear();
  t.app->ui.paused = true;
  t.app->ui.settings_open = true;
  t.app->suspended = true;
  t.app->held_input.held_buttons = core::input::BUTTON_B;
  t.app->end_session();
  EXPECT_FALSE(t.app->session);
  EXPECT_EQ(room_texts, std::vector<std::string>{""});
  // The earlier start does not clear the sound, so the single clear belongs to the end.
  EXPECT_EQ(audio_clears, 1);
  EXPECT_FALSE(t.app->ui.paused);
  EXPECT_FALSE(t.app->ui.settings_open);
  // The flag set above survives the end of a session, whereas a start clears it.
  EXPECT_TRUE(t.app->suspended);
  EXPECT_EQ(t.app->held_input.held_buttons, 0U);

  // Without a room client a session is not linked.
  t.app->room.reset();
  start(title);
  EXPECT_EQ(t.app->session->system->room, nullptr);
}

TEST_F(Sessions, TheWindowIconComesFromTheCacheTheArtworkOrTheSmdh) {
  // Each source has its own fill, 1 to 3 here and 4 for the raw SMDH icon, so one byte of the
  // result names where it came from.
  const Picture cached = picture_of(64, 1);
  const Picture artwork = picture_of(256, 2);
  const Picture upscaled = picture_of(96, 3);
  ::velmor::fs::SmdhInfo smdh{
      .title = "T", .publisher = "P", .icon = std::vector<std::uint8_t>(48 * 48 * 4, 4)};
  struct Case {
    const char* name;
    bool port_title;
    bool has_smdh;
    std::optional<Picture> cached;
    std::optional<Picture> artwork;
    std::optional<Picture> upscaled;
    std::optional<std::uint8_t> shown;  // the fill of the picture chosen
    bool saved;
  };
  // The rows of the other title offer a cached picture and artwork too, and neither may be used.
  // The row "port: nothing" has an SMDH and still shows no icon, because the ported game does not
  // fall back on the raw one.
  const Case cases[] = {
      {"port: cached", true, true, cached, artwork, upscaled, 1, false},
      {"port: artwork", true, true, std::nullopt, artwork, upscaled, 2, true},
      {"port: upscaled SMDH", true, true, std::nullopt, std::nullopt, upscaled, 3, true},
      {"port: nothing", true, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"port: no SMDH", true, false, std::nullopt, std::nullopt, upscaled, std::nullopt, false},
      {"other: upscaled", false, true, cached, artwork, upscaled, 3, false},
      {"other: raw SMDH", false, true, cached, artwork, std::nullopt, 4, false},
      {"other: no SMDH", false, false, cached, artwork, upscaled, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    neighbours.cached = c.cached;
    neighbours.artwork = c.artwork;
    neighbours.upscaled = c.upscaled;
    neighbours.saved.clear();
    // No boot is needed here: an empty System with a bare image is enough, and the program id in
    // its header decides which title it is.
    std::unique_ptr<core::System> system = core::System::create({});
    system->image = std::make_unique<::velmor::fs::GameImage>();
    system->image->header.program_id = c.port_title ? PORT_TITLE : OTHER_TITLE;
    // This session never becomes the app's own, just as in a start, where the icon is chosen
    // before the new session takes its place.
    const Session session(std::move(system), "/games/g.cci", "g", SessionStart{});
    const std::optional<Picture> icon =
        session_icon(*t.app, session, c.has_smdh ? std::optional(smdh) : std::nullopt);
    ASSERT_EQ(icon.has_value(), c.shown.has_value());
    if (icon) {
      // Asserted because reading the first byte of an empty picture would be undefined.
      ASSERT_FALSE(icon->rgba.empty());
      EXPECT_EQ(icon->rgba.front(), *c.shown);
      EXPECT_EQ(std::size_t{icon->width} * icon->height * 4, icon->rgba.size());
    }
    // The fixture's app has a data folder. Without one the cache would be neither read nor
    // written.
    ASSERT_EQ(neighbours.saved.size(), c.saved ? 1U : 0U);
    if (c.saved) {
      EXPECT_EQ(neighbours.saved.front().rgba, icon->rgba);
    }
  }
}

// The icon as the X server holds it: set at each start, taken away when there is none, when the
// window refuses the picture and when the session ends.
TEST_F(Sessions, TheWindowShowsTheSessionsIconUntilItEnds) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video());
  platform::sdl::EventLoop loop;
  platform::sdl::WindowAttributes attributes;
  attributes.title = "session icon test";
  attributes.inner_size = {320, 240};
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::software);
  ASSERT_TRUE(made) << made.error();
  t.app->presenter = std::move(*made);
  const auto handle = t.app->presenter->window().native_handle();
  ASSERT_TRUE(handle) << handle.error();
  // Asks the window system through the native handle, so the check sees what the window really
  // carries and not what the app believes it has set.
  const auto icon_size = [&handle] {
    return velmor::testing::window_icon_size(handle->display, handle->window);
  };
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

  const stdfs::path with_smdh =
      write_title("other.cxi", {.title_id = OTHER_TITLE, .smdh_title = "Other"});
  const stdfs::path without =
      write_title("bare.cxi", {.title_id = OTHER_TITLE, .smdh_title = std::nullopt});
  struct Step {
    const char* name;
    const stdfs::path* dump;
    std::optional<Picture> upscaled;
    Size shown;
  };
  // The order matters, because each row begins with the icon the row before left. The refused
  // picture claims 96 by 96 pixels, which needs 36864 bytes, but has three, and it must take away
  // the icon shown until then. The row after it shows that an icon can be set again.
  const Step steps[] = {
      {"raw SMDH icon", &with_smdh, std::nullopt, std::pair(48U, 48U)},
      {"upscaled", &with_smdh, picture_of(96, 3), std::pair(96U, 96U)},
      {"refused", &with_smdh, Picture{.width = 96, .height = 96, .rgba = {1, 2, 3}}, Size{}},
      {"raw again", &with_smdh, std::nullopt, std::pair(48U, 48U)},
      {"no SMDH", &without, picture_of(96, 3), Size{}},
      {"upscaled again", &with_smdh, picture_of(96, 3), std::pair(96U, 96U)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    neighbours.upscaled = step.upscaled;
    start(*step.dump);
    EXPECT_EQ(icon_size(), step.shown);
  }
  EXPECT_EQ(t.app->presenter->layout_kind(), std::nullopt);  // a plain window has none
  t.app->end_session();
  EXPECT_EQ(icon_size(), Size{});
  // The app belongs to the fixture and outlives the local event loop, so the presenter and its
  // window are destroyed here, while the loop still exists.
  t.app->presenter.reset();
}

TEST(EffectiveLayout, AutoFollowsTheRunningTitle) {
  struct Case {
    const char* name;
    std::uint8_t layout;
    std::optional<std::uint64_t> title;  // none: no session
    std::uint8_t layout_kind;
    std::uint32_t mode_age;
    std::uint8_t expected;
  };
  // Age 11 is the first that counts as stopped, so 10 still gives top only. The row with a chosen
  // layout carries a kind of 9 in its record, which is ignored because only the automatic layout
  // looks at the running title.
  const Case cases[] = {
      {"no session", 5, std::nullopt, 4, 0xFFFFFFFF, 5},
      {"chosen layout", 0, PORT_TITLE, 9, 0, 0},
      {"port title", 5, PORT_TITLE, 4, 0xFFFFFFFF, 4},
      {"port title, hub screen", 5, PORT_TITLE, 12, 0, 12},
      {"other title, never reported", 5, OTHER_TITLE, 4, 0xFFFFFFFF, 5},
      {"other title, reports stopped", 5, OTHER_TITLE, 4, 11, 5},
      {"other title, reporting", 5, OTHER_TITLE, 4, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each row, so no session is left over for a row that needs none. These apps
    // have no data folder.
    TestApp t(std::nullopt);
    t.app->layout = c.layout;
    if (c.title) {
      // The start makes a new aim record, so the row's values can only be written after it.
      t.start_session(*c.title);
      t.app->session->aim.layout_kind = c.layout_kind;
      t.app->session->aim.mode_age = c.mode_age;
    }
    EXPECT_EQ(effective_layout(*t.app), c.expected);
  }
}

// A new session hands its layout to a presenter with output at once.
TEST_F(Sessions, TheOpenGlPresenterGetsTheNewSessionsLayout) {
  ASSERT_TRUE(platform::sdl::testing::start_test_video());
  platform::sdl::EventLoop loop;
  platform::sdl::WindowAttributes attributes;
  attributes.title = "session layout test";
  attributes.inner_size = {320, 240};
  // This kind of presenter keeps the layout it was handed, unlike the software one, so the test
  // can read it back.
  auto made = present::Presenter::create(loop, attributes, present::PresenterKind::opengl);
  ASSERT_TRUE(made) << made.error();
  t.app->presenter = std::move(*made);
  const stdfs::path port = write_title("port.cxi", {});
  const stdfs::path other =
      write_title("other.cxi", {.title_id = OTHER_TITLE, .smdh_title = std::nullopt});
  // With the automatic layout the two titles differ: the ported game's record starts with kind 4,
  // while the other title has not reported a mode yet and gets 5.
  t.app->layout = 5;
  start(port);
  EXPECT_EQ(t.app->presenter->layout_kind(), 4U);
  start(other);
  EXPECT_EQ(t.app->presenter->layout_kind(), 5U);
  // A chosen layout is passed on unchanged, so the ported game now gives 1 where it gave 4 before.
  t.app->layout = 1;
  start(port);
  EXPECT_EQ(t.app->presenter->layout_kind(), 1U);
  // The session and then the presenter are dropped by hand, because the event loop ends with this
  // test and the app does not.
  t.app->session.reset();
  t.app->presenter.reset();
}

TEST_F(Sessions, TexturePacksReloadIntoTheRunningTitleOnly) {
  // An arbitrary count that a reload without a session has to leave alone, and without logging
  // anything.
  t.app->ui.texture_count = 9;
  t.app->reload_texture_packs();
  EXPECT_EQ(t.app->ui.texture_count, 9U);
  EXPECT_TRUE(VelmorLines::take().empty());

  // The start may log lines of its own, so they are taken and thrown away before the reload is
  // checked.
  start(write_title("title.cxi", {}));
  (void)VelmorLines::take();
  t.app->ui.texture_count = 9;
  t.app->reload_texture_packs();
  // The count from the running System replaces the 9 even when it is zero, and the log line shows
  // the same number.
  EXPECT_EQ(t.app->ui.texture_count, 0U);
  EXPECT_EQ(VelmorLines::take(),
            (std::vector<std::string>{"mods: live-reloaded texture packs (0 textures active)"}));
}

}  // namespace
}  // namespace velmor::app
