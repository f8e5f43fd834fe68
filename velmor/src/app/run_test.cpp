// The run function's order of steps with fake neighbours: what each road calls and answers.
#include "velmor/src/app/run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor/src/audio/audio_output.hpp"
#include "velmor/testing/storage/scratch_folder_testing.hpp"

namespace velmor::app {
namespace {

// Runs the real run() against fakes that write what they see into one Calls record.
// Harness::run_with builds the platform and neighbours, and each test then compares the record and
// the exit code. The window fake takes its readings inside its own run(), because the App is
// destroyed before run() returns.
struct Calls {
  std::vector<std::string> order;
  // Starts at a value none of the expected gains has, so a gain that was not set shows up.
  float gain = -1.0F;
  std::optional<float> device_volume;  // the device output's volume when the window opened
  bool scanning = false;               // a library scan was running when the window opened
};

// Holds a reference to the record, which belongs to the Harness and so outlives the App that owns
// this output.
class FakeAudio final : public seams::AudioOutput {
 public:
  explicit FakeAudio(Calls& calls) : calls_(calls) {}
  void set_gain(float gain) override { calls_.gain = gain; }
  void push_frame(std::span<const std::int16_t> /*samples*/) override {}
  void clear() override {}
  void rebuffer() override {}

 private:
  Calls& calls_;
};

class FakeWindows final : public platform::WindowSystem {
 public:
  explicit FakeWindows(Calls& calls) : calls_(calls) {}
  // Returns at once with an error instead of looping. The cases that reach it still expect exit
  // code 0, since run() only prints that error and takes its code from window_failed.
  base::Status<std::string> run(platform::WindowHandler& handler) override {
    const auto& app = dynamic_cast<App&>(handler);
    calls_.scanning = app.library.scan.has_value();
    // The cast gives null for a FakeAudio and for no audio at all, so device_volume stays empty in
    // both cases.
    if (const auto* device = dynamic_cast<const audio::AudioOutput*>(app.audio.get())) {
      calls_.device_volume = device->volume();
    }
    calls_.order.push_back("window " + (app.data_dir ? app.data_dir->string() : "-") +
                           (app.audio ? " audio" : " silent"));
    return std::unexpected(std::string("the window closed badly"));
  }

 private:
  Calls& calls_;
};

class FakeEnvironment final : public platform::Environment {
 public:
  explicit FakeEnvironment(std::filesystem::path home) : home_(std::move(home)) {}
  // Every variable but XDG_DATA_HOME reads as unset, which puts the Standard folder at "velmor"
  // inside the scratch folder.
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    if (name == "XDG_DATA_HOME") return home_.string();
    return std::nullopt;
  }

 private:
  std::filesystem::path home_;
};

struct Harness {
  storage::testing::ScratchFolder scratch;
  Calls calls;
  bool device_audio = false;  // the output over the SDL driver of the environment, not a fake

  int run_with(std::vector<std::string> args, bool audio_works = true, bool port_mode = true) {
    // RunInputs expects the program's name as the first argument, so the cases can leave it out.
    args.insert(args.begin(), "velmor");
    // Starts from the real host platform and replaces only the windows and the environment.
    platform::Platform host = platform::host_platform();
    host.windows = std::make_unique<FakeWindows>(calls);
    // The Standard data folder lies in the scratch folder, never in the real home.
    host.environment = std::make_unique<FakeEnvironment>(scratch.path());
    Neighbours n = neighbours_without_updater();
    n.save_rom_icon = [this](std::string_view rom, std::string_view icon) -> seams::SaveRomIcon {
      calls.order.push_back("icon " + std::string(rom) + " " + std::string(icon));
      return {};
    };
    // With device_audio set, the opener that came with the neighbours is kept.
    if (!device_audio)
      n.open_audio = [this, audio_works](double rate) -> seams::AudioOpen {
        calls.order.push_back("audio " + std::to_string(static_cast<long>(rate)));
        if (!audio_works) return std::unexpected(std::string("no device"));
        return std::make_unique<FakeAudio>(calls);
      };
    // Answers 1 so that the headless case can tell this code being passed on from a plain success.
    n.run_headless = [this](App& app) {
      calls.order.push_back("headless " + std::to_string(*app.args.headless));
      return 1;
    };
    return run(RunInputs{.port_mode = port_mode, .arguments = std::move(args)}, std::move(host),
               std::move(n));
  }
};

TEST(Run, EachRoadCallsItsNeighboursInOrder) {
  struct Case {
    std::vector<std::string> args;
    bool audio_works;
    int exit_code;
    std::vector<std::string> order;
  };
  // The bare "d" stands for a data folder whose path is known only at run time; the loops below
  // put it into both the arguments and the expected calls.
  const Case cases[] = {
      // The icon export touches no data folder.
      {{"a.3ds", "--save-icon", "a.ico"}, true, 0, {"icon a.3ds a.ico"}},
      {{"--save-icon", "a.ico"}, true, 1, {}},
      {{"--scale"}, true, 2, {}},
      {{"--headless", "5", "--test-pattern", "--data", "d"}, true, 1, {"headless 5"}},
      {{"--data", "d"}, true, 0, {"audio 32728", "window d audio"}},
      // A first Standard start: the data folder is known but not made.
      {{"--mute"}, true, 0, {"window home/velmor silent"}},
      {{}, false, 0, {"audio 32728", "window home/velmor silent"}},
  };
  // Runs that reach the data folder write a log there: a folder of this test's own.
  const velmor::storage::testing::ScratchFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string data = (temp.path() / "d").string();
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "d") a = data;
    }
    std::vector<std::string> expected = c.order;
    for (auto& e : expected) {
      if (e.ends_with(" d audio")) e = "window " + data + " audio";
    }
    EXPECT_EQ(h.run_with(args, c.audio_works), c.exit_code) << c.args.size();
    // The scratch path differs from run to run, so it is cut down to "home": a window call on
    // <scratch>/velmor reads "window home/velmor".
    for (auto& call : h.calls.order) {
      if (const auto at = call.find(h.scratch.path().string()); at != std::string::npos) {
        call.replace(at, h.scratch.path().string().size(), "home");
      }
    }
    // The empty test comes first because args[0] does not exist for the case without arguments.
    if (c.args.empty() || c.args[0] == "--mute") {
      EXPECT_FALSE(std::filesystem::exists(h.scratch / "velmor"));
    }
    EXPECT_EQ(h.calls.order, expected);
    // An expected list ending in " audio" marks the runs that opened the output and reached the
    // window; with default settings their gain is 1.
    if (c.audio_works && !expected.empty() && expected.back().ends_with(" audio")) {
      EXPECT_EQ(h.calls.gain, 1.0F);
    }
  }
}

TEST(Run, OnlyAGeneralRunWithAGamesFolderScansTheLibrary) {
  struct Case {
    bool port_mode;
    bool games;
    bool scans;
  };
  // The last case has a games folder as well, but port mode alone rules the scan out.
  const Case cases[] = {{false, true, true}, {false, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    Harness h;
    const std::filesystem::path data = h.scratch / "data";
    if (c.games) {
      storage::testing::write_file(data / "settings.toml",
                                   fmt::format("games = \"{}\"\n", (h.scratch / "games").string()));
    }
    // Muted to keep sound out of it. The scan starts before the event loop, so the window fake can
    // already see it.
    EXPECT_EQ(h.run_with({"--data", data.string(), "--mute"}, true, c.port_mode), 0);
    EXPECT_EQ(h.calls.scanning, c.scans) << c.port_mode << c.games;
  }
}

// The device's output starts at the settings' volume, held to 0..1, and silent with `mute`.
TEST(Run, TheSoundStartsAtTheSettingsVolume) {
  // SDL's dummy driver opens an output without sound hardware; the variable has to stay set for
  // all the cases.
  const velmor::testing::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  struct Case {
    const char* settings;
    float gain;
  };
  // Unlike --mute, which skips opening the output, `mute = true` opens it with volume 0.
  const Case cases[] = {
      {"volume = 0.25\n", 0.25F},
      {"volume = 0.25\nmute = true\n", 0.0F},
      {"volume = 3.0\n", 1.0F},
  };
  for (const Case& c : cases) {
    Harness h;
    h.device_audio = true;
    const std::filesystem::path data = h.scratch / "data";
    storage::testing::write_file(data / "settings.toml", c.settings);
    EXPECT_EQ(h.run_with({"--data", data.string()}), 0);
    // An empty optional never equals a float, so this also fails when no device output was opened.
    EXPECT_EQ(h.calls.device_volume, c.gain) << c.settings;
  }
}

}  // namespace
}  // namespace velmor::app
