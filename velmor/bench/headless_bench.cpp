// Frames per second of the headless run of a test-built title on the interpreter: the busy
// title keeps every frame full of guest instructions. items_per_second is frames per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/system_session.hpp"

namespace velmor::app {
namespace {

// Wraps the busy program in an NCCH container, creates the folder if needed and gives the path of
// the written title; an earlier busy.cxi there is overwritten.
std::filesystem::path write_busy_title(const std::filesystem::path& folder) {
  const base::Bytes code = testing::guest::busy_title_program_image();
  const testing::NcchImage title =
      testing::title_program_ncch(testing::Bytes(code.begin(), code.end()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "busy.cxi";
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the path is booted.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(title.bytes.data()),
             static_cast<std::streamsize>(title.bytes.size()));
  return path;
}

void headless_interpreted_frames(benchmark::State& state) {
  // The process id keeps runs at the same time apart, so remove_all deletes just this run's files.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("velmor-headless-bench-" + std::to_string(::getpid()));
  const auto rom = write_busy_title(folder);
  auto parsed = CommandLine::parse(
      std::vector<std::string>{"velmor", "--headless", "1", "--interpreter", rom.string()});
  // std::get throws if the parse result holds anything but a CommandLine.
  App app(AppStart{.args = std::get<CommandLine>(parsed), .port_mode = true},
          platform::host_platform());
  app.data_dir = folder / "data";
  app.location.data_dir = app.data_dir;

  seams::HeadlessBoot booted = system_headless_core().boot_title(app, rom.string());
  if (!booted) {
    state.SkipWithError(booted.error().c_str());
    std::filesystem::remove_all(folder);
    return;
  }
  seams::HeadlessSession& session = **booted;
  // Instructions run during boot are subtracted, so MIPS counts the loop's alone.
  const std::uint64_t before = session.executed_instructions();
  for (auto _ : state) {
    if (session.run_frame() != seams::RunStatus::Completed) {
      state.SkipWithError("the busy title stopped running");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // kIsRate divides by the measured time: 50,000,000 instructions in 0.5 s give 50 / 0.5 = 100.
  state.counters["MIPS"] =
      benchmark::Counter(static_cast<double>(session.executed_instructions() - before) / 1e6,
                         benchmark::Counter::kIsRate);
  // Destroys the session before its folder is removed; the session reference dangles from here on.
  booted->reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(headless_interpreted_frames)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor::app
