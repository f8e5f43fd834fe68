// The velmor program run as a child without a window: exit codes and messages of command lines,
// the usage text, the log file and its rotation across runs, the titles it boots headless, their
// compiled code, libraries and mods.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "testing/display/own_display.hpp"
#include "testing/draws/corner_element.hpp"
#include "testing/fixtures/command_list_writer.hpp"
#include "testing/fixtures/http_server.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/guest/list_frames_writer.hpp"
#include "testing/guest/title/draw_title.h"
#include "velmor-base/src/sha256.hpp"
#include "velmor-gpu/src/pack/png_read.hpp"
#include "velmor-main/testing/program_test_support.hpp"

namespace velmor::main {
namespace {

Ran run_program(const std::vector<std::string>& args,
                const std::vector<std::string>& log_env = {}) {
  return finish(start_program(args, log_env));
}

// The whole file of a run without a title: the storage report, then its one warning line,
// "[    0.012 WARN  velmor] ...".
bool is_lone_warning(const std::string& whole) {
  const auto first_end = whole.find('\n');
  if (first_end == std::string::npos ||
      whole.substr(0, first_end)
              .find(" INFO  velmor] storage mode: Custom (--data folder) (data=") ==
          std::string::npos) {
    return false;
  }
  const std::string text = whole.substr(first_end + 1);
  const std::string tail = " WARN  velmor] no sound, Audio target 'none' not available\n";
  if (text.size() != 1 + 9 + tail.size() || text[0] != '[' || !text.ends_with(tail)) return false;
  const std::string seconds = text.substr(1, 9);
  const auto first_digit = seconds.find_first_not_of(' ');
  if (first_digit == std::string::npos || seconds[5] != '.') return false;
  for (std::size_t i = first_digit; i < seconds.size(); ++i) {
    if (i != 5 && (seconds[i] < '0' || seconds[i] > '9')) return false;
  }
  return true;
}

// Standard error without the storage report that start-up logs first.
std::string without_storage_report(const std::string& err) {
  if (err.find(" velmor: storage mode: ") < err.find('\n')) return err.substr(err.find('\n') + 1);
  return err;
}

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "]";
  return text;
}

TEST(Program, CommandLinesExitCodesAndMessages) {
  const std::string usage = read_file(VELMOR_USAGE_GOLDEN);
  ASSERT_FALSE(usage.empty());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::string no_window = "velmor: could not start the window system, x11 not available\n";
  const Case cases[] = {
      {{"-h"}, 0, usage, ""},
      {{"--help", "--bogus"}, 0, usage, ""},
      {{"--bogus", "--help"}, 2, "", "velmor: unknown option '--bogus'\n"},
      {{"--scale"}, 2, "", "velmor: --scale needs a value\n"},
      {{"--scale", "-2"}, 2, "", "velmor: '-2' is not a scale\n"},
      {{"--resolution", "4294967296"}, 2, "", "velmor: '4294967296' is not a resolution\n"},
      {{"--renderer", "metal"}, 2, "", "velmor: unknown renderer 'metal'\n"},
      {{"--rasterizer", "Hardware"}, 2, "", "velmor: unknown rasterizer 'Hardware'\n"},
      {{"--rurodiriro"}, 2, "", "velmor: --recompiled needs a path\n"},
      {{"-"}, 2, "", "velmor: unknown option '-'\n"},
      {{"--headless", "10"}, 2, usage, "velmor: --headless needs a game\n"},
      {{"--save-icon", "x.ico"}, 1, "", "velmor: --save-icon needs a game\n"},
      {{"a.3ds", "--save-icon", "x.ico"}, 1, "", "velmor: a.3ds has no icon\n"},
      {{"--headless", "10", "bad.cci"},
       1,
       "",
       "Cinderwing: Vigilant Rurodiriro: ROM Required\n"
       "  Select or provide a decrypted USA copy of Cinderwing: Vigilant (.cia, .3ds, or .cci):\n"
       "  Select or drag and drop a decrypted .3ds, .cci, or .cia dump onto this window. It will "
       "be copied into app data once.\n"
       "  Any filename works (for example: baserom.cia, baserom.3ds, or baserom.cci).\n"
       "  Dump and decrypt your cartridge or eShop title on your 3DS using GodMode9.\n"},
      {{"--mute", "--scale", "+3", "--resolution", "40", "--renderer", "Vulkan"}, 0, "", no_window},
      {{"--mute", "--recompiled", "lib.so", "--rasterizer", "cpu", "a.3ds"}, 0, "", no_window},
  };
  for (const auto& c : cases) {
    const Ran ran = run_program(c.args);
    EXPECT_EQ(ran.exit_code, c.exit_code) << describe(c.args);
    EXPECT_EQ(ran.out, c.out) << describe(c.args);
    EXPECT_EQ(without_storage_report(ran.err), c.err) << describe(c.args);
  }
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  }
  return value;
}

// The picture of one of the .ico's PNG images, every pixel expected green.
void expect_green_png(const std::string& ico, std::size_t at, std::size_t size, std::uint32_t side,
                      const fs::path& scratch_file) {
  ASSERT_LE(at + size, ico.size());
  std::ofstream(scratch_file, std::ios::binary)
      .write(ico.data() + at, static_cast<std::streamsize>(size));
  const auto picture = velmor::gpu::pack::read_png_picture(scratch_file, false);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, side);
  EXPECT_EQ(picture->height, side);
  const std::vector<std::uint8_t> green = {0, 255, 0, 255};
  std::size_t others = 0;
  for (std::size_t i = 0; i + 4 <= picture->pixels.size(); i += 4) {
    if (!std::equal(green.begin(), green.end(), picture->pixels.begin() + static_cast<long>(i))) {
      ++others;
    }
  }
  EXPECT_EQ(others, 0U) << side;
}

TEST(Program, SaveIconWritesTheTitlesIconOrSaysWhyAndKeepsWhatWasThere) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "icon.cci")) << "no fixture titles in " << titles;
  const fs::path dir = scratch("save_icon");
  const fs::path out = dir / "out.ico";
  const Ran saved = run_program({"--save-icon", out.string(), (titles / "icon.cci").string()});
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  const std::string ico = read_file(out);
  ASSERT_GE(ico.size(), 38U);
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\2\0", 6));
  EXPECT_EQ(static_cast<std::uint8_t>(ico[6]), 48);
  EXPECT_EQ(static_cast<std::uint8_t>(ico[22]), 192);
  EXPECT_EQ(static_cast<std::uint8_t>(ico[23]), 192);
  const std::uint32_t size_1 = le32(ico, 6 + 8);
  const std::uint32_t size_2 = le32(ico, 22 + 8);
  EXPECT_EQ(le32(ico, 6 + 12), 38U);
  EXPECT_EQ(le32(ico, 22 + 12), 38U + size_1);
  EXPECT_EQ(ico.size(), 38U + size_1 + size_2);
  expect_green_png(ico, 38, size_1, 48, dir / "1.png");
  expect_green_png(ico, 38 + size_1, size_2, 192, dir / "2.png");

  // An encrypted dump has no icon to read: nothing is written.
  const fs::path none = dir / "none.ico";
  const fs::path encrypted = titles / "encrypted.cxi";
  const Ran refused = run_program({"--save-icon", none.string(), encrypted.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(without_storage_report(refused.err),
            "velmor: " + encrypted.string() + " has no icon\n");
  EXPECT_FALSE(fs::exists(none));

  // A name so long that no temporary fits beside it: the write fails, the old file stays.
  const fs::path kept = dir / (std::string(246, 'k') + ".ico");
  std::ofstream(kept) << "old icon";
  const Ran failed = run_program({"--save-icon", kept.string(), (titles / "icon.cci").string()});
  EXPECT_EQ(failed.exit_code, 1);
  // The dump's reader logs its info line first.
  EXPECT_TRUE(
      failed.err.ends_with("\nvelmor: could not write " + kept.string() + ", File name too long\n"))
      << failed.err;
  EXPECT_EQ(read_file(kept), "old icon");
}

TEST(Program, HeadlessTestPatternReportsAndADamagedDumpIsTold) {
  const fs::path dir = scratch("headless");
  const Ran pattern = run_program({"--headless", "60", "--test-pattern", "--data", dir.string()});
  EXPECT_EQ(pattern.exit_code, 0);
  EXPECT_TRUE(pattern.out.starts_with("Completed after 60 frames in ")) << pattern.out;
  EXPECT_NE(pattern.out.find("\n0.0 MIPS, "), std::string::npos) << pattern.out;

  const fs::path dump = dir / "damaged.cci";
  std::ofstream(dump) << std::string(0x400, 'x');
  const Ran damaged = run_program({"--headless", "60", dump.string(), "--data", dir.string()});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_NE(damaged.err.find("\nCinderwing: Vigilant Rurodiriro: "), std::string::npos)
      << damaged.err;
}

TEST(Program, AStartRemovesWhatAnUnfinishedImportLeftInTheGameFolder) {
  const fs::path dir = scratch("stale-import");
  const fs::path game = dir / "game";
  fs::create_directories(game);
  std::ofstream(game / "cinderwing_vigilant.3ds.tmp.k3Xq9Z") << std::string(0x1000, 'x');
  std::ofstream(game / "cinderwing_vigilant.3ds") << "an earlier import";
  const Ran ran = run_program({"--headless", "1", "--test-pattern", "--data", dir.string()});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_FALSE(fs::exists(game / "cinderwing_vigilant.3ds.tmp.k3Xq9Z"));
  EXPECT_TRUE(fs::exists(game / "cinderwing_vigilant.3ds"));
}

// The titles come from velmor-fixture-titles, which CTest runs before this file's tests.
TEST(Program, ATestBuiltTitleBootsHeadlessAndItsDamagedCopyIsTold) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "title.cxi"))
      << "no fixture titles in " << titles << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("fixture_title");

  const Ran title =
      run_program({"--headless", "600", (titles / "title.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(title.exit_code, 0) << title.err;
  EXPECT_TRUE(title.out.starts_with("Exited after 1 frames in ")) << title.out;
  EXPECT_NE(title.out.find(" MIPS, "), std::string::npos) << title.out;
  EXPECT_EQ(title.out.find("fatal errors"), std::string::npos) << title.out;

  const Ran damaged =
      run_program({"--headless", "60", (titles / "damaged.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.out, "");
  // Cut off inside the ExeFS's header.
  EXPECT_TRUE(
      damaged.err.ends_with("\nCinderwing: Vigilant Rurodiriro: Could Not Open ROM\n"
                            "  Failed to read 'damaged.cxi': read past end of data: offset "
                            "0x1E0 in a 256-byte region\n"
                            "  Verify the file is a valid decrypted .cia, .3ds, or .cci "
                            "dump.\n"))
      << damaged.err;

  const Ran encrypted = run_program(
      {"--headless", "60", (titles / "encrypted.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(encrypted.exit_code, 1);
  EXPECT_EQ(encrypted.out, "");
  EXPECT_TRUE(encrypted.err.ends_with(
      "\nCinderwing: Vigilant Rurodiriro: Encrypted ROM Detected\n"
      "  Found 'encrypted.cxi', but it is still encrypted.\n"
      "  Please export a decrypted .cia, .3ds, or .cci using GodMode9 on your 3DS (NCSD/CIA "
      "image options -> Build CIA / Decrypt file) and try again:\n"
      "  Select or drag and drop a decrypted .3ds, .cci, or .cia dump onto this window. It will "
      "be copied into app data once.\n"))
      << encrypted.err;

  // Another release of the game is refused before anything boots.
  const Ran european =
      run_program({"--headless", "60", (titles / "eu.3ds").string(), "--data", dir.string()});
  EXPECT_EQ(european.exit_code, 1);
  EXPECT_EQ(european.out, "");
  EXPECT_NE(european.err.find("\nCinderwing: Vigilant Rurodiriro: Unsupported ROM Version\n"
                              "  Found 'eu.3ds' with Title ID 00040000000F7F00 (this is the "
                              "European release).\n"
                              "  This port requires the USA release of Cinderwing: Vigilant "
                              "(Title ID 00040000000F7E00, CTR-P-QVNE).\n"),
            std::string::npos)
      << european.err;
  EXPECT_EQ(read_file(dir / "velmor.log").find("qel: booted " + (titles / "eu.3ds").string()),
            std::string::npos);
}

// "... | interpreted 1.23%" at the end of the report's second line; none when no compiled code
// was bound.
std::optional<double> interpreted_share(const std::string& out) {
  const std::string share = " | interpreted ";
  const auto at = out.find(share);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(out.substr(at + share.size()));
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A headless run boots as the window does: the title's code compiled into the data folder's
// cache by the first run and loaded from there by the next, and run as compiled code; with
// --interpreter nothing is compiled or bound.
TEST(Program, AHeadlessRunCompilesTheTitleOnceAndTheNextLoadsItFromTheCache) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path title = titles / "title.cxi";
  const fs::path dir = scratch("aot_cache");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first run" : "second run");
    const Ran run = run_program({"--headless", "600", title.string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
    const auto interpreted = interpreted_share(run.out);
    ASSERT_TRUE(interpreted) << run.out;
    EXPECT_LT(*interpreted, 50.0) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_EQ(log.find("qel: compiled ") != std::string::npos, round == 0) << log;
    EXPECT_EQ(log.find("qel: loaded AOT cache " + (dir / "cache").string() + "/aot_v4_x86_64_") !=
                  std::string::npos,
              round == 1)
        << log;
    EXPECT_NE(log.find("qel: booted " + title.string()), std::string::npos) << log;
  }
  const std::vector<std::string> cached = folder_names(dir / "cache");
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_TRUE(cached[0].starts_with("aot_v4_x86_64_00040000000F7E00_")) << cached[0];
  EXPECT_TRUE(cached[0].ends_with(".aot")) << cached[0];

  const fs::path interpreted_dir = scratch("aot_interpreter");
  const Ran interpreted = run_program(
      {"--headless", "600", "--interpreter", title.string(), "--data", interpreted_dir.string()});
  EXPECT_EQ(interpreted.exit_code, 0) << interpreted.err;
  EXPECT_TRUE(interpreted.out.starts_with("Exited after 1 frames in ")) << interpreted.out;
  EXPECT_FALSE(interpreted_share(interpreted.out)) << interpreted.out;
  EXPECT_FALSE(fs::exists(interpreted_dir / "cache"));
}

// A library named with --recompiled that has no origins cannot tell which of its functions a
// mod changed: over the title with a code mod in the data folder the boot leaves it out, over
// the title's own code it runs.
TEST(Program, ALibraryWithoutOriginsIsLeftOutOverTheCodeOfAMod) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path library = titles / "no_origins" / "no_origins.so";
  ASSERT_TRUE(fs::is_regular_file(library)) << "no library in " << titles;
  const std::string refused = "a mod changed the game's code and " + library.string() +
                              " can't tell where, which code recompiled again can, interpreting "
                              "everything";
  const std::string running = "running recompiled code from " + library.string();
  for (const bool modded : {true, false}) {
    SCOPED_TRACE(modded ? "with the code mod" : "without it");
    const fs::path dir = scratch(modded ? "code_mod" : "no_code_mod");
    if (modded) {
      fs::create_directories(dir / "mods" / "00040000000F7E00");
      fs::copy_file(titles / "title_code.ips", dir / "mods" / "00040000000F7E00" / "code.ips");
    }
    // No frame runs: the library's one entry is no code of the title's.
    const Ran run = run_program({"--headless", "0", "--recompiled", library.string(),
                                 (titles / "title.cxi").string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Completed after 0 frames in ")) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_EQ(log.find(refused) != std::string::npos, modded) << log;
    EXPECT_EQ(log.find(running) != std::string::npos, !modded) << log;
    EXPECT_EQ(interpreted_share(run.out).has_value(), !modded) << run.out;
  }
}

// A program that may not make memory executable cannot make the compiled image: the run says so
// and fails before any frame.
TEST(Program, AHeadlessRunWhoseCompiledImageCannotBeMadeFails) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("aot_refused");
  const Ran run = finish(
      start_program({"--headless", "600", (titles / "title.cxi").string(), "--data", dir.string()},
                    {}, {}, false, true));
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(
      run.err.ends_with("\nCinderwing: Vigilant Rurodiriro: AOT compilation failed: "
                        "mprotect(PROT_READ|PROT_EXEC) failed\n"))
      << run.err;
}

// The fixture title's code compiled to x86-64 and saved as the cache saves it, named on the
// command line and run with every block checked against the interpreter.
TEST(Program, TheTitleRunsFromItsCompiledImageUnderLockstep) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "aot" / "title.aot"))
      << "no compiled image in " << titles << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("compiled_title");
  const Ran run =
      run_program({"--headless", "600", "--recompiled", (titles / "aot" / "title.aot").string(),
                   (titles / "title.cxi").string(), "--data", dir.string()},
                  {"VELMOR_VERIFY_LOCKSTEP=1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
  const std::string verified = "\nlockstep: verified ";
  const auto at = run.out.find(verified);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_GT(std::stoull(run.out.substr(at + verified.size())), 0u) << run.out;
  EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
}

// The title program with a code module in its RomFS, as a compressed cartridge image and as
// an installable, run from the library castforge built of each.
TEST(Program, TheTitleRunsFromTheLibraryBuiltOfItsDump) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  for (const std::string kind : {"cci", "cia"}) {
    SCOPED_TRACE(kind);
    const fs::path library = titles / "recompiled" / kind / "00040000000F7E00.so";
    ASSERT_TRUE(fs::is_regular_file(library)) << "no library in " << titles;
    const fs::path dir = scratch("recompiled_" + kind);
    const Ran run = run_program({"--headless", "600", "--recompiled", library.string(),
                                 (titles / ("module." + kind)).string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
    EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_NE(log.find("running recompiled code from " + library.string()), std::string::npos)
        << log;
    // "... | interpreted 1.23%": most of the title runs as the library's code.
    const std::string share = " | interpreted ";
    const auto at = run.out.find(share);
    ASSERT_NE(at, std::string::npos) << run.out;
    const double interpreted = std::stod(run.out.substr(at + share.size()));
    std::printf("%s: %.2f%% of the instructions interpreted\n", kind.c_str(), interpreted);
    EXPECT_LT(interpreted, 50.0) << run.out;
  }
}

// A title that computes for several frames goes past each frame's allowance of native
// instructions at full speed: its compiled code goes on at 8 ticks an instruction up to the
// frame's end, so the title takes more frames than with no allowance, and the share interpreted
// stays what the compiled code leaves to the interpreter with no allowance at all.
TEST(Program, ATitlePastItsFrameAllowanceKeepsRunningCompiledCode) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const std::pair<const char*, fs::path> engines[] = {
      {"x86-64", titles / "aot" / "compute.aot"},
      {"library", titles / "recompiled" / "compute" / "00040000000F7E00.so"},
  };
  for (const auto& [engine, code] : engines) {
    SCOPED_TRACE(engine);
    ASSERT_TRUE(fs::is_regular_file(code)) << "no compiled code in " << titles;
    struct Outcome {
      std::uint64_t frames = 0;
      double interpreted = 100.0;
    };
    // With the default allowance, then with none.
    Outcome outcomes[2];
    for (int i = 0; i < 2; ++i) {
      const fs::path dir = scratch(std::string("allowance_") + engine + std::to_string(i));
      const Ran run = run_program({"--headless", "100", "--recompiled", code.string(),
                                   (titles / "compute.cxi").string(), "--data", dir.string()},
                                  {i == 0 ? "VELMOR_FAST_FRAME=2000000" : "VELMOR_FAST_FRAME=0"});
      EXPECT_EQ(run.exit_code, 0) << run.err;
      const std::string exited = "Exited after ";
      ASSERT_TRUE(run.out.starts_with(exited)) << run.out;
      outcomes[i].frames = std::stoull(run.out.substr(exited.size()));
      const auto interpreted = interpreted_share(run.out);
      ASSERT_TRUE(interpreted) << run.out;
      outcomes[i].interpreted = *interpreted;
      std::printf("%s, %s: %llu frames, %.2f%% interpreted\n", engine,
                  i == 0 ? "default allowance" : "no allowance",
                  static_cast<unsigned long long>(outcomes[i].frames), *interpreted);
    }
    // Past the allowance a frame runs about half the instructions: twice the frames.
    EXPECT_GE(outcomes[1].frames, 2u);
    EXPECT_GE(outcomes[0].frames, outcomes[1].frames + 2);
    // A run that charged nothing whenever the allowance's rest fell short of the next block
    // interpreted a few percent more.
    EXPECT_LT(outcomes[0].interpreted, outcomes[1].interpreted + 0.1);
    EXPECT_LT(outcomes[0].interpreted, 5.0);
  }
}

// The library castforge built of the module title, installed for it under the data home with
// its digest: bound at boot with no --recompiled; with a digest that does not match, refused
// and the title runs on in the interpreter.
TEST(Program, TheLibraryInstalledForTheTitleIsBoundAndOneWithAWrongDigestRefused) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path built = titles / "recompiled" / "cci" / "00040000000F7E00.so";
  ASSERT_TRUE(fs::is_regular_file(built)) << "no library in " << titles;
  const std::string bytes = read_file(built);
  const std::string digest = base::to_hex(base::Sha256::of(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  struct Case {
    const char* name;
    std::string digest;
    std::string line;  // what the log says of the library
    bool compiled;
  };
  const Case cases[] = {
      {"matching", digest + "\n", "running recompiled code from ", true},
      {"wrong", std::string(64, 'a') + "\n", "could not load ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch(std::string("installed_") + c.name);
    const fs::path folder = dir / "home" / "castforge";
    fs::create_directories(folder);
    fs::permissions(dir / "home", fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path installed = folder / "00040000000F7E00.so";
    fs::copy_file(built, installed);
    std::ofstream(folder / "00040000000F7E00.so.sha256") << c.digest;
    const Ran run =
        run_program({"--headless", "600", (titles / "module.cci").string(), "--data", dir.string()},
                    {"XDG_DATA_HOME=" + (dir / "home").string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Exited after 1 frames in ")) << run.out;
    EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_NE(log.find(c.line + installed.string()), std::string::npos) << log;
    if (!c.compiled) {
      EXPECT_NE(log.find("could not load " + installed.string() +
                         ", the library does not match its SHA-256 file, interpreting everything"),
                std::string::npos)
          << log;
    }
    // The report gives the interpreted share only where native code is bound.
    const std::string share = " | interpreted ";
    const auto at = run.out.find(share);
    if (!c.compiled) {
      EXPECT_EQ(at, std::string::npos) << run.out;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_LT(std::stod(run.out.substr(at + share.size())), 50.0) << run.out;
  }
}

// One request of 64 MiB from unmapped memory once logged a line per page.
TEST(Program, AGuestSizedFileWriteLeavesAHandfulOfLogLines) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("fs_write_title");
  // The count is of the file service's lines: a renderer's own stay out.
  const Ran run = run_program({"--headless", "600", (titles / "fs_write.cxi").string(), "--data",
                               dir.string(), "--rasterizer", "software"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Exited after ")) << run.out;
  const std::string log = read_file(dir / "velmor.log");
  // "fs write checks: N of N passed"
  const auto at = log.find("fs write checks: ");
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream line(log.substr(at + 17));
  std::string passed;
  std::string of;
  std::string all;
  line >> passed >> of >> all;
  EXPECT_EQ(passed, all) << log;
  const auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_LT(lines, 20) << log;
}

// Mods installed in the data folder's library take part in a headless boot by the order of
// mods.json: the first enabled mod's exheader is the game's, and every active folder, the mods
// root last, is laid over the game's RomFS.
TEST(Program, InstalledModsTakePartInTheBootByTheManifestsOrder) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path title = titles / "artwork.cxi";
  ASSERT_TRUE(fs::is_regular_file(title)) << "no fixture titles in " << titles;
  // The title's own extended header, which follows the 0x200-byte NCCH header.
  const std::string exheader = read_file(title).substr(0x200, 0x400);
  const struct {
    const char* name;
    const char* folder;
    bool first_enabled;
    const char* winner;
    const char* layered;
  } cases[] = {
      {"both enabled", "00040000000F7E00", true, "first", "mods (3 dirs): 1 files replaced"},
      {"the first disabled", "00040000000F7E00", false, "second",
       "mods (2 dirs): 1 files replaced"},
      {"the lower-case folder alone", "00040000000f7e00", true, "first",
       "mods (3 dirs): 1 files replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("installed_mods");
    const fs::path root = dir / "mods" / c.folder;
    for (const char* id : {"first", "second"}) {
      fs::create_directories(root / "library" / id / "romfs" / "us" / "info");
      std::ofstream(root / "library" / id / "exheader.bin", std::ios::binary) << exheader;
      std::ofstream(root / "library" / id / "romfs" / "us" / "info" / "common.zrc") << id;
    }
    std::ofstream(root / "mods.json")
        << R"({"version": 1, "mods": [{"id": "first", "name": "First", "enabled": )"
        << (c.first_enabled ? "true" : "false") << R"(}, {"id": "second", "name": "Second"}]})";
    const Ran run = run_program({"--headless", "5", title.string(), "--data", dir.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string log = read_file(dir / "velmor.log");
    EXPECT_NE(log.find("mods: the game's exheader is " +
                       (root / "library" / c.winner / "exheader.bin").string()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.layered), std::string::npos) << log;
  }
}

// A title that waits for the interrupts of GX-queue work the GSP refuses (fills past VRAM's end,
// a DMA from unmapped memory) gets them and ends; each kind of refusal is logged once.
TEST(Program, ATitleWaitingForRefusedGxWorkRunsOnToItsExit) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "gx_refused.cxi"))
      << "no fixture titles in " << titles << ": run velmor-fixture-titles first";
  const fs::path dir = scratch("gx_refused_title");
  const Ran run = run_program(
      {"--headless", "120", (titles / "gx_refused.cxi").string(), "--data", dir.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Exited after ")) << run.out;
  EXPECT_EQ(run.out.find("fatal errors"), std::string::npos) << run.out;
  const std::string log = read_file(dir / "velmor.log");
  // "gx refused checks: N of N passed"
  const auto at = log.find("gx refused checks: ");
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream line(log.substr(at + 19));
  std::string passed;
  std::string of;
  std::string all;
  line >> passed >> of >> all;
  EXPECT_EQ(passed, all) << log;
  const auto count = [&log](const std::string& text) {
    std::size_t n = 0;
    for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("gsp: memory fill 0x1F5FF000 -> 0x1F601000 of 0x2000 bytes refused, not in "
                  "mapped memory"),
            1u)
      << log;
  EXPECT_EQ(count("gsp: DMA 0x00001000 -> 0x1F000000 of 0x100 bytes refused, not in mapped memory"),
            1u)
      << log;
  EXPECT_EQ(count(" refused, not in mapped memory"), 2u) << log;
}

// The warm-up runs beside a headless run of a title that never ends by itself.
TEST(Program, AHeadlessRunBringsTheProgramsCodeIntoMemory) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("warm");
  const Ran run = finish(start_program(
      {"--headless", "60", (titles / "busy.cxi").string(), "--data", dir.string()}, {}, {}, true));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Completed after 60 frames in ")) << run.out;
  const std::string log = read_file(dir / "velmor.log");
  const std::string head = " INFO  velmor::warm] brought ";
  const auto at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream line(log.substr(at + head.size()));
  std::uint64_t code = 0;
  std::string rest;
  line >> code;
  std::getline(line, rest);
  EXPECT_GT(code, 0U) << log;
  EXPECT_TRUE(rest.starts_with(" MiB of code and 0 MiB of the ROM into memory in ")) << log;
}

TEST(Program, WithoutADisplayItSaysWhatIsMissingAndEndsWell) {
  const Ran ran = run_program({});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find(" velmor: no sound, Audio target 'none' not available\n"),
            std::string::npos)
      << ran.err;
  EXPECT_TRUE(ran.err.ends_with("velmor: could not start the window system, x11 not available\n"))
      << ran.err;
}

TEST(Program, LogFileRotatesAcrossThreeRuns) {
  const fs::path data = scratch("rotation") / "data";
  const fs::path log = data / "velmor.log";
  const fs::path previous = data / "velmor.previous.log";

  ASSERT_EQ(run_program({"--data", data.string()}).exit_code, 0);
  EXPECT_TRUE(is_lone_warning(read_file(log))) << read_file(log);
  EXPECT_FALSE(fs::exists(previous));
  std::ofstream(log, std::ios::app) << "end of run 1\n";

  ASSERT_EQ(run_program({"--data", data.string()}).exit_code, 0);
  EXPECT_TRUE(read_file(previous).ends_with("end of run 1\n"));
  EXPECT_TRUE(is_lone_warning(read_file(log))) << read_file(log);
  std::ofstream(log, std::ios::app) << "end of run 2\n";

  ASSERT_EQ(run_program({"--data", data.string()}).exit_code, 0);
  EXPECT_TRUE(read_file(previous).ends_with("end of run 2\n")) << read_file(previous);
  EXPECT_EQ(read_file(previous).find("end of run 1"), std::string::npos);
  EXPECT_TRUE(is_lone_warning(read_file(log))) << read_file(log);
}

TEST(Program, LogFilterDecidesWhatReachesTheFile) {
  struct Case {
    std::string filter;
    bool warning_kept;
  };
  const Case cases[] = {
      {"VELMOR_LOG=warn", true},
      {"VELMOR_LOG=error", false},
      {"VELMOR_LOG=error,velmor=warn", true},
      {"VELMOR_LOG=velmor_core::services::fs=debug", false},
      {"VELMOR_LOG=info/no sound", true},
      {"VELMOR_LOG=info/hitch", false},
  };
  for (const auto& c : cases) {
    const fs::path data = scratch("filter") / "data";
    const Ran ran = run_program({"--data", data.string()}, {c.filter});
    ASSERT_EQ(ran.exit_code, 0) << c.filter;
    const bool kept = read_file(data / "velmor.log").find("no sound") != std::string::npos;
    EXPECT_EQ(kept, c.warning_kept) << c.filter;
    EXPECT_EQ(ran.err.find("no sound") != std::string::npos, c.warning_kept) << c.filter;
  }
}

// The crucible's three textures in the top screen's draws of the first five frames: the scene
// turns on with the third draw and off on the third frame end after the last of them.
TEST(Program, TheCrucibleScenesDrawsTurnItsSceneOnAndOff) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  const fs::path data = scratch("headless_crucible") / "data";
  velmor::testing::ListFrames frames;
  frames.blobs.emplace_back(DRAW_VERTICES, triangle_vertices());
  frames
      .fill(DRAW_TOP_BUFFER, DRAW_TOP_FILL, DRAW_TOP_BUFFER + 4 * DRAW_WIDTH * DRAW_TOP_HEIGHT,
            DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_FILL,
            DRAW_BOTTOM_BUFFER + 4 * DRAW_WIDTH * DRAW_BOTTOM_HEIGHT)
      .list(top_draws({{128, 64, 12}, {64, 64, 9}, {256, 256, 10}}), 5)
      .transfer(DRAW_TOP_BUFFER, DRAW_TOP_SCREEN, DRAW_TOP_HEIGHT)
      .transfer(DRAW_BOTTOM_BUFFER, DRAW_BOTTOM_SCREEN, DRAW_BOTTOM_HEIGHT);
  put_frames_mod(data, frames.bytes());
  const Ran ran = run_program({"--headless", "40", (titles / "list.cxi").string(), "--data",
                               data.string(), "--rasterizer", "software", "--renderer", "software"},
                              {"VELMOR_LOG=info,velmor_gpu::hud=debug"});
  const std::string on = "velmor_gpu::hud: HUD scene crucible on\n";
  const std::string off = "velmor_gpu::hud: HUD scene crucible off\n";
  ASSERT_NE(ran.err.find(on), std::string::npos) << ran.err;
  ASSERT_NE(ran.err.find(off), std::string::npos) << ran.err;
  EXPECT_LT(ran.err.find(on), ran.err.find(off));
  // Once only: the held flag stays on through the frames of its draws.
  EXPECT_EQ(ran.err.find(on, ran.err.find(on) + 1), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
}

// The list title headless, its game mode not written: the unstretch mode's sheet on the top
// buffer, 20 draws of the layer's Etc1 sheet and three elements textured from three new 8 x 8
// Rgba8 pictures in the bottom screen. The unstretch pass queues the three, and the frame end's
// replay, past its count of 16, asks for all three to be decoded ahead in one request before it
// warms any up; the list held from then on, nothing else is asked, and the run ends at its
// frame count without waiting for the decoding.
TEST(Program, TheReplayAsksForItsThreeNewTexturesToBeDecodedAheadOnce) {
  using velmor::testing::CornerElement;
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "list.cxi")) << "no fixture titles in " << titles;
  constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
  constexpr std::uint32_t PHYSICAL_VRAM = 0x18000000;
  // VRAM offsets.
  constexpr std::uint32_t TOP_BUFFER = 0x000000;     // 240 x 400 Rgba8, tiled
  constexpr std::uint32_t BOTTOM_BUFFER = 0x080000;  // 240 x 320 Rgba8, tiled
  constexpr std::uint32_t SHEET_TEXTURE = 0x100000;  // 512 x 512 La4, left zero
  constexpr std::uint32_t LAYER_TEXTURE = 0x140000;  // 128 x 256 Etc1, left zero
  constexpr std::uint32_t TEXTURES = 0x150000;       // three 8 x 8 Rgba8, 0x100 apart
  constexpr std::uint32_t VERTICES = 0x152000;       // 0x1000 apart
  constexpr std::uint32_t TOP_SCREEN = 0x200000;
  const fs::path data = scratch("headless_decode_ahead") / "data";
  constexpr CornerElement::Draw SHEET{512u << 16 | 512, 9, 10, 10, 10, 10, 1};
  constexpr CornerElement::Draw LAYER{128u << 16 | 256, 12, 20, 20, 200, 200, 1};
  velmor::testing::ListFrames frames;
  const std::uint32_t top = GUEST_VRAM + TOP_BUFFER;
  const std::uint32_t bottom = GUEST_VRAM + BOTTOM_BUFFER;
  frames.fill(top, 0x204060FF, top + 240 * 400 * 4, bottom, 0x336699FF, bottom + 240 * 320 * 4);
  frames.blobs.emplace_back(GUEST_VRAM + VERTICES, CornerElement::vertices(SHEET));
  frames.list(CornerElement::command_list(
      SHEET,
      {PHYSICAL_VRAM + TOP_BUFFER, PHYSICAL_VRAM + SHEET_TEXTURE, PHYSICAL_VRAM + VERTICES, 400}));
  frames.blobs.emplace_back(GUEST_VRAM + VERTICES + 0x1000, CornerElement::vertices(LAYER));
  std::vector<std::uint32_t> layers = CornerElement::command_list(
      LAYER, {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + LAYER_TEXTURE,
              PHYSICAL_VRAM + VERTICES + 0x1000});
  velmor::testing::CommandListWriter again;
  for (int k = 1; k < 20; ++k) again.put(0x22E, 1);
  layers.insert(layers.end(), again.words.begin(), again.words.end());
  frames.list(layers);
  // Below row 100, apart from each other.
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t texture = TEXTURES + 0x100 * k;
    const std::uint32_t vertices = VERTICES + 0x1000 * (k + 2);
    const float column = 40 + 30 * static_cast<float>(k);
    const CornerElement::Draw element{8u << 16 | 8, 0, 110, column, 130, column + 20, 1};
    frames.blobs.emplace_back(
        GUEST_VRAM + texture,
        std::vector<std::uint8_t>(8 * 8 * 4, static_cast<std::uint8_t>(k + 1)));
    frames.blobs.emplace_back(GUEST_VRAM + vertices, CornerElement::vertices(element));
    frames.list(CornerElement::command_list(
        element,
        {PHYSICAL_VRAM + BOTTOM_BUFFER, PHYSICAL_VRAM + texture, PHYSICAL_VRAM + vertices}));
  }
  frames.transfer(top, GUEST_VRAM + TOP_SCREEN, 400).swap(0, GUEST_VRAM + TOP_SCREEN, 0);
  put_frames_mod(data, frames.bytes());
  const Ran ran = run_program({"--headless", "30", (titles / "list.cxi").string(), "--data",
                               data.string(), "--rasterizer", "software", "--renderer", "software"},
                              {"VELMOR_LOG=info,velmor_gpu::hud=debug"});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("Completed after 30 frames in ")) << ran.out;
  const std::string asked = "velmor_gpu::hud: HUD decode ahead 3 textures\n";
  const std::size_t at = ran.err.find(asked);
  ASSERT_NE(at, std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("HUD decode ahead", at + asked.size()), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("[guest]"), std::string::npos) << ran.err;
}

// The enabled cheat of a cheat file in the data folder applies from the first frame: the
// counter title's step word as the scan dump reads it at frame 20, after the frame's cheats and
// before its guest code. The rewritten add runs in the interpreter once the compiled function
// goes stale, which the log tells once.
TEST(Program, TheCheatFilesEnabledCheatRunsEveryFrame) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const auto layout = velmor::testing::guest::counter_title_layout();
  ASSERT_NE(layout.step_add, 0u);
  const std::string on_step_word = fmt::format("2{:07X} 00000063", layout.results + 4);
  const std::string new_add = fmt::format("0{:07X} E280002A", layout.step_add);  // add #42
  const struct {
    const char* name;
    std::string line;
    bool enabled;
    bool interpreter;
    std::uint32_t step;
    bool refreshed;
  } cases[] = {
      {"a byte on the step word", on_step_word, true, false, 0x63, false},
      {"the step's add rewritten", new_add, true, false, 42, true},
      {"the add rewritten, interpreting", new_add, true, true, 42, false},
      {"the add rewritten, not enabled", new_add, false, false, 21, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("cheats");
    fs::create_directories(dir / "cheats");
    fs::create_directories(dir / "scan");
    std::ofstream(dir / "cheats" / "00040000000F7E00.txt")
        << "[step]\n"
        << (c.enabled ? "*viviz_enabled\n" : "") << c.line << "\n";
    std::ofstream(dir / "scan" / "scan.cmd") << fmt::format("dump {:08X} 2\n", layout.results);
    // Where the add runs interpreted, a frame of the endless loop takes long: a few frames
    // past the dump's are enough.
    std::vector<std::string> args = {"--headless", c.step == 42 ? "30" : "120",
                                     (titles / "counter.cxi").string(), "--data", dir.string()};
    if (c.interpreter) args.emplace_back("--interpreter");
    const Ran run = finish(start_program(args, {"VELMOR_SCAN=" + (dir / "scan").string()}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string dump = read_file(dir / "scan" / "dump.out");
    EXPECT_NE(dump.find(fmt::format("{:08X} {:08X} ", layout.results + 4, c.step)),
              std::string::npos)
        << dump;
    const std::string log = read_file(dir / "velmor.log");
    const std::string line = "cheats changed the game's code, ";
    const auto first = log.find(line);
    EXPECT_EQ(first != std::string::npos, c.refreshed) << log;
    if (first != std::string::npos) {
      EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
      const std::string count =
          log.substr(first + line.size(), log.find(' ', first + line.size()) - first - line.size());
      EXPECT_GE(std::stoul(count), 1u) << log;
      EXPECT_NE(log.find(" functions run in the interpreter\n", first), std::string::npos) << log;
    }
  }
}

// The seconds of a headless report's first line, "Completed after N frames in 0.29s"; a negative
// value where there is no such line.
double reported_seconds(const std::string& out) {
  const std::string_view in = " frames in ";
  const auto at = out.find(in);
  if (at == std::string::npos) return -1;
  const std::string rest = out.substr(at + in.size(), out.find('\n', at) - at - in.size());
  std::size_t used = 0;
  const double value = std::stod(rest, &used);
  const std::string unit = rest.substr(used);
  if (unit == "s") return value;
  if (unit == "ms") return value / 1e3;
  if (unit == "\u00B5s") return value / 1e6;
  return unit == "ns" ? value / 1e9 : -1;
}

// Byte patches whose length runs past the cheat's last line write nothing more than their data
// lines give: one over the whole address space and five over an unmapped range keep the frames
// within twice their time without cheats, and the code intact. The best of a few runs of each
// is compared, so a busy machine does not decide it; a run far past that is stopped.
TEST(Program, ByteDataLinesPastACheatsEndNeitherStallNorWipeTheCode) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  const fs::path dir = scratch("cheat_patches");
  fs::create_directories(dir / "cheats");
  const fs::path file = dir / "cheats" / "00040000000F7E00.txt";
  const std::vector<std::string> args = {"--headless", "120", (titles / "counter.cxi").string(),
                                         "--data", dir.string()};
  std::string unmapped;
  for (int k = 0; k < 5; ++k) {
    unmapped +=
        fmt::format("[range {}]\n*viviz_enabled\nD3000000 E0000000\nEE000000 0FFFFFFF\n", k);
  }
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"the whole address space", "[sweep]\n*viviz_enabled\nE8000000 FFFFFFFF\n"},
      {"five over an unmapped range", unmapped},
  };
  // The best reported time of the runs, or a negative value for a run that failed or was
  // stopped at `limit`.
  const auto best_of_runs = [&](const std::string& text, int runs, std::chrono::seconds limit) {
    std::ofstream(file, std::ios::trunc) << text;
    double best = -1;
    for (int k = 0; k < runs; ++k) {
      const Started started = start_program(args);
      const auto end = std::chrono::steady_clock::now() + limit;
      // Looked at without reaping it, which finish does.
      const auto running = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(started.pid), &info,
                        WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
      };
      while (running()) {
        if (std::chrono::steady_clock::now() > end) {
          ::kill(started.pid, SIGKILL);
          (void)finish(started);
          ADD_FAILURE() << "still running after " << limit.count() << " s";
          return -1.0;
        }
        ::usleep(20'000);
      }
      const Ran run = finish(started);
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_TRUE(run.out.starts_with("Completed after 120 frames in ")) << run.out;
      const double seconds = reported_seconds(run.out);
      if (seconds < 0 || run.exit_code != 0) return -1.0;
      best = best < 0 ? seconds : std::min(best, seconds);
    }
    return best;
  };
  // The first run also compiles the title's code into the data folder's cache.
  (void)best_of_runs("", 1, std::chrono::seconds(120));
  const double plain = best_of_runs("", 3, std::chrono::seconds(120));
  ASSERT_GT(plain, 0.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double patched = best_of_runs(c.text, 3, std::chrono::seconds(60));
    ASSERT_GT(patched, 0.0);
    // Within twice the plain run's time, or a second of it on a loaded machine: a sweep takes
    // minutes.
    EXPECT_LE(patched, std::max(2 * plain, plain + 1.0)) << "without cheats " << plain << " s";
  }
}

// The start-up check against the tests' release host: a newer signed release is announced about
// four seconds after start; while the launcher manages updates the host is never asked.
TEST(Program, TheStartUpCheckAsksTheReleaseHostOnceAndAnnouncesANewerRelease) {
  const fs::path titles = VELMOR_FIXTURE_TITLES;
  ASSERT_TRUE(fs::is_regular_file(titles / "artwork.cxi")) << "no fixture titles in " << titles;
  // An X server of its own: another test's window taking the focus would pause the title.
  const velmor::testing::OwnDisplay own("1920x1080x24", false);
  const std::string display = own.display();
  ASSERT_FALSE(display.empty());
  const std::string asset = R"({"name": "vigilant-recompiled-linux-x64", "size": 1000,
      "browser_download_url": "https://dl.example/vigilant-recompiled-linux-x64",
      "updated_at": "2026-05-01T10:20:30Z"}, {"name": "vigilant-recompiled-linux-x64.sig",
      "size": 64, "browser_download_url": "https://dl.example/vigilant-recompiled-linux-x64.sig",
      "updated_at": "2026-05-01T10:20:30Z"})";
  const std::string notice =
      "updater: Update available: v9.0.0 \u2014 open Settings \u2192 System to install";
  for (const bool launcher : {false, true}) {
    SCOPED_TRACE(launcher ? "PORTLIGHT=1" : "no launcher");
    const fs::path dir = scratch(launcher ? "update_check_launcher" : "update_check");
    const fs::path data = dir / "data";
    fs::create_directories(data);
    fs::create_directories(dir / "served");
    std::ofstream(data / "settings.toml") << "check_updates_on_startup = true\n";
    std::ofstream(dir / "served" / "releases")
        << R"({"tag_name": "v9.0.0", "prerelease": false, "draft": false, "assets": [)" << asset
        << "]}";
    const velmor::testing::HttpServer server(dir / "served");
    std::vector<std::string> env = {"QEL_UPDATE_API_URL=" + server.url("/releases")};
    if (launcher) env.emplace_back("PORTLIGHT=1");
    const auto started_at = std::chrono::steady_clock::now();
    const Started run = start_program({"--renderer", "software", "--mute", "--data", data.string(),
                                       (titles / "artwork.cxi").string()},
                                      env, display);
    bool announced = false;
    if (launcher) {
      // Past the check's four seconds: an updater that asked would have asked by now.
      ::sleep(8);
    } else {
      announced = wait_for_message(run, notice);
    }
    const auto waited = std::chrono::steady_clock::now() - started_at;
    (void)::kill(run.pid, SIGTERM);
    const Ran ran = finish(run);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const std::string requests = server.requests();
    std::size_t asked = 0;
    for (auto at = requests.find("GET /releases"); at != std::string::npos;
         at = requests.find("GET /releases", at + 1)) {
      ++asked;
    }
    EXPECT_EQ(asked, launcher ? 0U : 1U) << requests;
    EXPECT_EQ(announced, !launcher) << ran.err;
    if (!launcher) {
      EXPECT_GE(waited, std::chrono::seconds(4));
    }
    EXPECT_EQ(ran.err.find("updater:") == std::string::npos, launcher) << ran.err;
  }
}

}  // namespace
}  // namespace velmor::main
