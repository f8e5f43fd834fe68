// The cheat engine over a console with a data page and a read-only code page: the code kinds,
// the step limit, enhancements put back, and code changes handed to the code source.
#include "velmor-core/src/cheats/cheat_engine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/native/library_writer.hpp"
#include "velmor-core/src/native_code/library_code_source.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::core::cheats {
namespace {

constexpr std::uint32_t DATA = 0x08000000;  // one read-write page, nothing after it
constexpr std::uint32_t CODE = 0x00100000;  // one read-only page, the executable's text

using Words = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class CountingSource final : public native_code::CodeSource {
 public:
  explicit CountingSource(bool sees) : sees_(sees) {}
  void find_changed_functions(std::string_view name, std::uint32_t base,
                              memory::GuestMemory&) override {
    modules.push_back(fmt::format("{} {:08X}", name, base));
  }
  std::uint64_t refresh_after_code_change(memory::GuestMemory&) override {
    ++refreshes;
    return 3;
  }
  [[nodiscard]] bool sees_code_changes() const override { return sees_; }

  std::vector<std::string> modules;
  int refreshes = 0;

 private:
  bool sees_;
};

class CheatEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemConfig config;
    config.gpu_thread = false;
    system = System::create(std::move(config));
    ASSERT_TRUE(system->memory->map(DATA, 0x20000000, 0x1000,
                                    memory::PERM_READ | memory::PERM_WRITE,
                                    memory::MemoryKind::Private));
    ASSERT_TRUE(system->memory->map(CODE, 0x20001000, 0x1000,
                                    memory::PERM_READ | memory::PERM_EXECUTE,
                                    memory::MemoryKind::Code));
    system->image = std::make_unique<fs::GameImage>();
    system->image->exheader.text = {.address = CODE, .pages = 1, .size = 0x1000};
  }

  Cheat& add(std::vector<std::string> lines, bool enhancement = false) {
    Cheat cheat = Cheat::create("cheat", std::move(lines), {});
    cheat.enabled = true;
    cheat.enhancement = enhancement;
    system->cheats.cheats.push_back(std::move(cheat));
    return system->cheats.cheats.back();
  }
  void frame(std::uint32_t buttons = 0) {
    system->service_states.console_input.buttons = buttons;
    CheatEngine::run_frame(*system);
  }
  CountingSource& use_source(bool sees) {
    auto source = std::make_unique<CountingSource>(sees);
    CountingSource& kept = *source;
    system->code_source = std::move(source);
    return kept;
  }
  memory::GuestMemory& memory() { return *system->memory; }

  std::unique_ptr<System> system;
};

// Code lines at DATA + offset, built from a kind's first digits and an offset.
std::string at(std::string_view kind, std::uint32_t offset, std::uint32_t value) {
  const std::string address = fmt::format("{:08X}", DATA + offset);
  return fmt::format("{}{} {:08X}", kind, address.substr(kind.size()), value);
}

// A 0xD line, whose address is its value Y.
std::string d(std::string_view kind, std::uint32_t y) {
  return fmt::format("{}000000 {:08X}", kind, y);
}

// Lines that add 1 to the word at DATA, the offset set to 0 first.
std::vector<std::string> count_up() {
  return {d("D3", 0), d("D9", DATA), d("D4", 1), d("D6", DATA)};
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(CheatEngineTest, CodeKindsOverDataMemory) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    Words before;
    std::vector<std::uint32_t> buttons;  // one frame each
    Words after;
  } cases[] = {
      {"0, 1 and 2 write 4, 2 and 1 bytes",
       {at("0", 0, 0x11223344), at("1", 4, 0xAAAA5566), at("2", 8, 0xBBBBBB77)},
       {{4, 0xFFFFFFFF}, {8, 0xFFFFFFFF}},
       {0},
       {{0, 0x11223344}, {4, 0xFFFF5566}, {8, 0xFFFFFF77}}},
      {"addresses wrap with the offset",
       {"D3000000 FFFFFFFC", at("0", 4, 0x12345678)},
       {},
       {0},
       {{0, 0x12345678}, {4, 0}}},
      {"B loads the offset; the data register's writes move it",
       {at("B", 0, 0), d("D5", 0x11223344), d("D7", 0), d("D8", 0), d("DC", 1), d("D6", 0),
        d("DA", 0xFFFFFFF8), d("D6", 0)},
       {{0, DATA + 0x100}},
       {0},
       {{0x100, 0x00443344}, {0x104, 0x11223344}, {0x108, 0x00003344}}},
      {"lines that do not parse do nothing", {"zz", at("2", 0, 0x99)}, {}, {0}, {{0, 0x99}}},
      {"a read or write with one end unmapped",
       {d("D9", DATA + 0xFFE), d("D4", 1), d("D6", DATA + 0x40), at("0", 0xFFE, 0x11111111)},
       {{0xFFC, 0xFFFF0000}},
       {0},
       {{0x40, 1}, {0xFFC, 0xFFFF0000}}},
      {"3 with mem equal to Y fails to its D0; the nested one needs its own",
       {at("3", 0, 5), at("5", 0, 5), at("2", 4, 0xAA), "D0000000 00000000", at("2", 5, 0xBB),
        "D0000000 00000000", at("2", 6, 0xCC)},
       {{0, 5}},
       {0},
       {{4, 0x00CC0000}}},
      {"3 holds, its nested 5 fails to the first D0",
       {at("3", 0, 5), at("5", 0, 5), at("2", 4, 0xAA), "D0000000 00000000", at("2", 5, 0xBB),
        "D0000000 00000000", at("2", 6, 0xCC)},
       {{0, 4}},
       {0},
       {{4, 0x00CCBB00}}},
      {"7 masks the halfword: 0x1210 & 0x00FF < 0x1F",
       {at("7", 0, 0xFF00001F), at("2", 4, 1)},
       {{0, 0x1210}},
       {0},
       {{4, 1}}},
      {"7 masks the halfword: 0x101F & 0x00FF is not < 0x1F",
       {at("7", 0, 0xFF00001F), at("2", 4, 1)},
       {{0, 0x101F}},
       {0},
       {{4, 0}}},
      {"C with Y 2 runs the body three times",
       join({{"C0000000 00000002"}, count_up(), {"D1000000 00000000"}}),
       {},
       {0},
       {{0, 3}}},
      {"C with Y 0 runs it once",
       join({{"C0000000 00000000"}, count_up(), {"D1000000 00000000"}}),
       {},
       {0},
       {{0, 1}}},
      {"E with Y 5: a word and a byte from one data line, then the next line",
       {at("E", 0x10, 5), at("2", 0x30, 0xAA), at("2", 0x20, 0xEE)},
       {{0x14, 0xFFFFFF00}},
       {0},
       {{0x10, 0x28000030}, {0x14, 0xFFFFFFAA}, {0x20, 0xEE}, {0x30, 0}}},
      {"E with Y 0 writes nothing and uses no line",
       {at("E", 0x10, 0), at("2", 0x20, 0xEE)},
       {},
       {0},
       {{0x10, 0}, {0x20, 0xEE}}},
      {"E past the cheat's last line writes only what its one data line holds",
       {at("E", 0x10, 16), "11111111 22222222"},
       {{0x18, 0xFFFFFFFF}, {0x1C, 0xFFFFFFFF}},
       {0},
       {{0x10, 0x11111111}, {0x14, 0x22222222}, {0x18, 0xFFFFFFFF}, {0x1C, 0xFFFFFFFF}}},
      {"a skipped E passes its data lines",
       {at("5", 0, 1), at("E", 0x10, 9), at("2", 0x30, 0xAA), "D0000000 00000000",
        "D0000000 00000000", at("2", 0x20, 0xEE)},
       {},
       {0},
       {{0x10, 0}, {0x20, 0xEE}, {0x30, 0}}},
      // Skipping a D2 inside an active loop goes back executing, so the loop ends.
      {"a skipped D2 in a loop ends the loop",
       {"C0000000 00000002", at("5", 0, 1), "D2000000 00000000", at("2", 8, 0xAB)},
       {},
       {0},
       {{8, 0xAB}}},
      {"DD needs both buttons of Y held",
       join({{"DD000000 00000003"}, count_up(), {"D0000000 00000000"}}),
       {},
       {0x1, 0x3, 0x2, 0x7, 0x0},
       {{0, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory().write_bytes(DATA, std::vector<std::uint8_t>(0x1000, 0));
    for (const auto& [offset, word] : c.before) memory().write_u32(DATA + offset, word);
    system->cheats.cheats.clear();
    add(c.lines);
    for (const std::uint32_t buttons : c.buttons) frame(buttons);
    for (const auto& [offset, word] : c.after) {
      EXPECT_EQ(memory().read_u32(DATA + offset), word) << std::hex << "at +" << offset;
    }
  }
}

// C0000000 FFFFFFFF loops for ever: each frame ends it after 100,000 lines (16,666 rounds of
// six lines and four lines of the next) and starts it again from its first line.
TEST_F(CheatEngineTest, AnEndlessLoopStopsAtTheStepLimitEveryFrame) {
  add(join({{"C0000000 FFFFFFFF"}, count_up(), {"D1000000 00000000"}}));
  frame();
  EXPECT_EQ(memory().read_u32(DATA), 16'666u);
  frame();
  EXPECT_EQ(memory().read_u32(DATA), 33'332u);
}

// A byte patch counts a step for every data line it writes from: in a loop of a four-line
// count, a patch of 16 data lines and the loop's two ends, 23 steps a round, 4,347 rounds and the
// count of a 4,348th in a frame. A patch whose length runs past every mapped byte, with no data
// line after it, neither stalls the frame nor changes the code.
TEST_F(CheatEngineTest, ByteDataLinesCountAsStepsAndOnlyGivenBytesAreWritten) {
  std::vector<std::string> lines = join({{"C0000000 FFFFFFFF"}, count_up(), {at("E", 0x100, 128)}});
  for (int k = 0; k < 16; ++k) lines.emplace_back("AAAAAAAA BBBBBBBB");
  lines.emplace_back("D1000000 00000000");
  add(lines);
  frame();
  EXPECT_EQ(memory().read_u32(DATA), 4'348u);
  // The count's D6 leaves the offset at 4.
  EXPECT_EQ(memory().read_u32(DATA + 0x180), 0xBBBBBBBBu);
  EXPECT_EQ(memory().read_u32(DATA + 0x184), 0u);

  system->cheats.cheats.clear();
  memory().patch_u32(CODE, 0xE12FFF1E);
  CountingSource& source = use_source(true);
  add({"E8000000 FFFFFFFF"});
  for (int k = 0; k < 5; ++k) add({"D3000000 E0000000", "EE000000 0FFFFFFF"});
  const auto started = std::chrono::steady_clock::now();
  frame();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(memory().read_u32(CODE), 0xE12FFF1Eu);
  EXPECT_EQ(source.refreshes, 0);
}

// Only writes that change memory happen: a byte the cheat already wrote is left alone until the
// game changes it.
TEST_F(CheatEngineTest, AWriteHappensOnlyWhereMemoryDiffers) {
  CountingSource& source = use_source(true);
  add({fmt::format("2{:07X} 000000FF", CODE + 8)});
  frame();
  EXPECT_EQ(memory().read_u8(CODE + 8), 0xFF);
  frame();
  frame();
  EXPECT_EQ(source.refreshes, 1);
  memory().patch_u32(CODE + 8, 0);
  frame();
  EXPECT_EQ(memory().read_u8(CODE + 8), 0xFF);
  EXPECT_EQ(source.refreshes, 2);
}

TEST_F(CheatEngineTest, CodeChangesReachTheCodeSource) {
  const struct {
    bool sees;
    const char* line;
  } cases[] = {
      {true,
       "info  velmor_core::cheats: cheats changed the game's code, 3 functions run in the "
       "interpreter\n"},
      {false,
       "warning velmor_core::cheats: cheats changed the game's code, which its recompiled "
       "code, made by an older castforge, can't tell, recompiling the game again makes "
       "them work\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sees);
    system->cheats.cheats.clear();
    memory().patch_u32(CODE, 0);
    CountingSource& source = use_source(c.sees);
    // A word into read-only code, twice the same, then a data write that changes no code.
    add({fmt::format("0{:07X} E3A00001", CODE), fmt::format("0{:07X} E3A00001", CODE),
         at("2", 0, 1)});
    std::string log_text;
    {
      loader::test_support::LoaderLogCapture capture;
      frame();
      frame();
      log_text = capture.take();
    }
    EXPECT_EQ(memory().read_u32(CODE), 0xE3A00001u);
    EXPECT_EQ(source.refreshes, c.sees ? 1 : 0);
    const auto first = log_text.find(c.line);
    EXPECT_NE(first, std::string::npos) << log_text;
    EXPECT_EQ(log_text.find("cheats changed", first + 50), std::string::npos) << log_text;
    EXPECT_TRUE(source.modules.empty());
  }
}

// A recompiled library refreshes its functions only with origin tables; without them the
// change is told as a warning.
TEST_F(CheatEngineTest, ARecompiledLibraryRefreshesOnlyWithOrigins) {
  loader::test_support::ScratchFolder folder;
  for (const bool origins : {true, false}) {
    SCOPED_TRACE(origins);
    velmor::testing::native::TestLibrary spec;
    spec.entries = {{.address = CODE, .code = 1, .owner = castforge::abi::NO_ORIGIN}};
    if (origins) spec.origins = std::vector<velmor::testing::native::TestOrigins>(1);
    const auto built = velmor::testing::native::build_library(
        spec, folder.path(), origins ? "with_origins" : "without_origins");
    ASSERT_TRUE(built) << built.error();
    auto library = castforge::abi::RurodiriroLibrary::open(*built);
    ASSERT_TRUE(library) << library.error();
    system->code_source = std::make_unique<native_code::LibraryCodeSource>(std::move(*library));
    EXPECT_EQ(system->code_source->sees_code_changes(), origins);

    system->cheats.cheats.clear();
    memory().patch_u32(CODE, 0);
    add({fmt::format("0{:07X} E3A00001", CODE)});
    std::string log_text;
    {
      loader::test_support::LoaderLogCapture capture;
      frame();
      log_text = capture.take();
    }
    EXPECT_EQ(log_text.find("cheats changed the game's code, 0 functions run in the interpreter") !=
                  std::string::npos,
              origins)
        << log_text;
    EXPECT_EQ(log_text.find("made by an older castforge") != std::string::npos, !origins)
        << log_text;
  }
}

TEST_F(CheatEngineTest, AWriteIntoAModuleNamesItOnceAFrame) {
  CountingSource& source = use_source(true);
  for (const auto& [name, base] : {std::pair{"first", DATA}, std::pair{"second", DATA + 0x800}}) {
    cro::LoadedCro module;
    module.name = name;
    module.base = base;
    module.size = 0x100;
    system->service_states.ldr_ro.modules.push_back(std::move(module));
  }
  add({at("0", 0x800, 1), at("0", 0x804, 2), at("0", 0x400, 3)});
  frame();
  EXPECT_EQ(source.modules, (std::vector<std::string>{"second 08000800"}));
  EXPECT_EQ(source.refreshes, 0);  // no code of the executable changed
  frame();                         // nothing differs any more
  EXPECT_EQ(source.modules.size(), 1u);
}

// An enhancement records the first byte it replaced at each address and the last it wrote;
// turned off, it puts back only what still holds its byte.
TEST_F(CheatEngineTest, AnEnhancementTurnedOffPutsBackWhatStillHoldsItsBytes) {
  memory().write_u32(DATA, 0x44332211);
  add({at("2", 0, 0xAA), at("2", 1, 0xBB), at("2", 2, 0xCC)}, true);
  add({at("2", 0x10, 0x01)});  // a file's cheat: nothing recorded
  frame();
  memory().write_u8(DATA, 0x55);  // the game writes, the enhancement writes again
  frame();
  Cheat& enhancement = system->cheats.cheats[0];
  EXPECT_EQ(enhancement.saved_bytes,
            (std::map<std::uint32_t, SavedByte>{
                {DATA, {0x11, 0xAA}}, {DATA + 1, {0x22, 0xBB}}, {DATA + 2, {0x33, 0xCC}}}));
  EXPECT_TRUE(system->cheats.cheats[1].saved_bytes.empty());

  memory().write_u8(DATA + 1, 0x77);  // the game's own value since
  enhancement.enabled = false;
  std::string log_text;
  {
    loader::test_support::LoaderLogCapture capture;
    frame();
    frame();
    log_text = capture.take();
  }
  EXPECT_EQ(memory().read_u32(DATA), 0x44337711u);
  EXPECT_TRUE(enhancement.saved_bytes.empty());
  const std::string line = "enhancement cheat is off, 3 bytes it changed go back\n";
  const auto first = log_text.find(line);
  EXPECT_NE(first, std::string::npos) << log_text;
  EXPECT_EQ(log_text.find(line, first + 1), std::string::npos) << log_text;
}

}  // namespace
}  // namespace velmor::core::cheats
