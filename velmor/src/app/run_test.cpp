// The run function's order of steps with fake neighbours: what each road calls and answers.
#include "velmor/src/app/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::app {
namespace {

struct Calls {
  std::vector<std::string> order;
  float gain = -1.0F;
};

class FakeAudio final : public seams::AudioOutput {
 public:
  explicit FakeAudio(Calls& calls) : calls_(calls) {}
  void set_gain(float gain) override { calls_.gain = gain; }
  void push_frame(std::span<const std::int16_t> /*samples*/) override {}
  void clear() override {}

 private:
  Calls& calls_;
};

class FakeWindows final : public platform::WindowSystem {
 public:
  explicit FakeWindows(Calls& calls) : calls_(calls) {}
  base::Status<std::string> run(platform::WindowHandler& handler) override {
    const auto& app = dynamic_cast<App&>(handler);
    calls_.order.push_back("window " + (app.data_dir ? app.data_dir->string() : "-") +
                           (app.audio ? " audio" : " silent"));
    return std::unexpected(std::string("the window closed badly"));
  }

 private:
  Calls& calls_;
};

struct Harness {
  Calls calls;

  int run_with(std::vector<std::string> args, bool audio_works = true) {
    args.insert(args.begin(), "velmor");
    platform::Platform host = platform::host_platform();
    host.windows = std::make_unique<FakeWindows>(calls);
    Neighbours n = stand_in_neighbours();
    const auto stand_in_folder = n.data_folder;
    n.data_folder = [this, stand_in_folder](const CommandLine& line) {
      calls.order.push_back("data folder");
      return stand_in_folder(line);
    };
    n.save_rom_icon = [this](std::string_view rom, std::string_view icon) -> seams::SaveRomIcon {
      calls.order.push_back("icon " + std::string(rom) + " " + std::string(icon));
      return {};
    };
    n.open_audio = [this, audio_works](double rate) -> seams::AudioOpen {
      calls.order.push_back("audio " + std::to_string(static_cast<long>(rate)));
      if (!audio_works) return std::unexpected(std::string("no device"));
      return std::make_unique<FakeAudio>(calls);
    };
    n.run_headless = [this](App& app) {
      calls.order.push_back("headless " + std::to_string(*app.args.headless));
      return 1;
    };
    return run(RunInputs{.arguments = std::move(args)}, std::move(host), std::move(n));
  }
};

TEST(Run, EachRoadCallsItsNeighboursInOrder) {
  struct Case {
    std::vector<std::string> args;
    bool audio_works;
    int exit_code;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      // The icon export touches no data folder.
      {{"a.3ds", "--save-icon", "a.ico"}, true, 0, {"icon a.3ds a.ico"}},
      {{"--save-icon", "a.ico"}, true, 1, {}},
      {{"--scale"}, true, 2, {}},
      {{"--headless", "5", "--test-pattern", "--data", "d"},
       true,
       1,
       {"data folder", "headless 5"}},
      {{"--data", "d"}, true, 0, {"data folder", "audio 32728", "window d audio"}},
      {{"--mute"}, true, 0, {"data folder", "window - silent"}},
      {{}, false, 0, {"data folder", "audio 32728", "window - silent"}},
  };
  for (const auto& c : cases) {
    Harness h;
    std::vector<std::string> args = c.args;
    // Runs that reach the data folder write a log there.
    for (auto& a : args) {
      if (a == "d") a = ::testing::TempDir() + "velmor_run_d";
    }
    std::vector<std::string> expected = c.order;
    for (auto& e : expected) {
      if (e.ends_with(" d audio")) e = "window " + ::testing::TempDir() + "velmor_run_d audio";
    }
    EXPECT_EQ(h.run_with(args, c.audio_works), c.exit_code) << c.args.size();
    EXPECT_EQ(h.calls.order, expected);
    if (c.audio_works && !expected.empty() && expected.back().ends_with(" audio")) {
      EXPECT_EQ(h.calls.gain, 1.0F);
    }
  }
  std::filesystem::remove_all(::testing::TempDir() + "velmor_run_d");
}

}  // namespace
}  // namespace velmor::app
