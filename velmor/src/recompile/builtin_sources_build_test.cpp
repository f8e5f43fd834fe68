// The port's C override sources in a build: as written they compile with gcc and clang-19
// against the headers the build generates, and linked into a library with stand-ins for the
// functions they replace they do their work on a context over a small guest memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "castforge/src/codegen/generated_sources.hpp"
#include "castforge/src/overrides/override_sources.hpp"
#include "castforge/testing/codegen/c_build_test_support.hpp"
#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/override_sources/override_sources.hpp"

namespace velmor::recompile {
namespace {

namespace stdfs = std::filesystem;
using castforge::abi::Context;
using castforge::codegen::testing::CScratch;

const std::set<std::uint32_t> REPLACED = {0x006EA040, 0x00A3EDCC, 0x006D269C, 0x006D2ABC,
                                          0x007462A4};
// The ARM instruction "bx lr" returns to the caller, so this one word is a whole function.
constexpr std::uint32_t ARM_BX_LR = 0xE12FFF1E;

std::string file_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BuiltinSourcesBuild, AsWrittenEachCompilesWithGccAndClangAgainstTheGeneratedHeaders) {
  CScratch scratch;
  const stdfs::path hand = scratch.folder() / "hand";
  ASSERT_TRUE(qel::write_builtin_override_sources(hand));
  auto sources = castforge::overrides::collect_override_sources(hand);
  ASSERT_TRUE(sources) << sources.error();
  std::vector<castforge::overrides::OverrideEntry> entries;
  std::set<std::uint32_t> replaced;
  for (const auto& source : *sources) {
    SCOPED_TRACE(source.path.string());
    // Every line of the file as written ends in CR LF.
    const std::string text = file_text(source.path);
    // Equal counts alone would not show that the two characters stand side by side, so the next
    // check looks at the first pair.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'),
              std::count(text.begin(), text.end(), '\n'));
    // For "ab\r\n" this compares 3 with 2 + 1. A text without any newline fails, because npos + 1
    // wraps to 0.
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
    for (const auto& entry : source.overrides) {
      // `second` is false when the address is already in the set, so two entries that claim the
      // same function fail here.
      EXPECT_TRUE(replaced.insert(entry.address).second) << entry.address;
      EXPECT_FALSE(entry.module.has_value());
      entries.push_back(entry);
    }
  }
  EXPECT_EQ(replaced, REPLACED);

  // A code image with a one-instruction function at each replaced address.
  castforge::image::CodeImage image;
  // The image runs from 0x006D2000 to 0x00A3F000, which takes in the lowest replaced address,
  // 0x006D269C, and the highest, 0x00A3EDCC. An address added to REPLACED outside that range would
  // index past the code.
  image.base = 0x006D2000;
  image.code.assign(0x00A3F000 - image.base, 0);
  castforge::discover::Discovery discovery;
  for (const std::uint32_t at : REPLACED) {
    for (int i = 0; i < 4; ++i) {
      // Stored low byte first: 1E, FF, 2F, E1. For 0x006D269C the first byte goes to offset 0x69C.
      image.code[at - image.base + static_cast<std::uint32_t>(i)] =
          static_cast<std::uint8_t>(ARM_BX_LR >> (8 * i));
    }
    castforge::discover::DiscoveredFunction f;
    f.instructions = {at};
    f.blocks = {at};
    discovery.functions[at] = f;
  }
  const castforge::codegen::ImageSource images[] = {{"executable", image, discovery}};
  for (const auto& file : castforge::codegen::generate_c(images, entries)) {
    scratch.write(file.name, file.text);
  }
  ASSERT_TRUE(stdfs::is_regular_file(scratch.folder() / "overrides.h"));
  for (const char* cc : {"gcc", "clang-19"}) {
    for (const auto& source : *sources) {
      // The compiler's name is part of the object's, so the clang-19 build does not overwrite what
      // gcc made.
      const std::string object = std::string(cc) + "_" + source.path.stem().string() + ".o";
      const auto built = scratch.compile(cc, {"-std=c11", "-Wall", "-Wextra", "-Werror", "-c"},
                                         {source.path}, object);
      EXPECT_TRUE(built) << cc << " " << source.path << ": " << built.error();
    }
  }
}

// The stand-ins for the replaced functions: each counts its calls and may write a word, clear
// s0 to s3 or end with an exit.
constexpr const char* TEST_ORIGINALS = R"(#include "overrides.h"
unsigned original_calls[5];
uint32_t original_write_address[5];
uint32_t original_write_value[5];
int original_clear_vfp[5];
uint32_t original_exit[5];
static void run(Context *ctx, int i) {
  ++original_calls[i];
  if (original_write_address[i] != 0)
    mem_write32(ctx, original_write_address[i], original_write_value[i]);
  if (original_clear_vfp[i])
    for (int s = 0; s < 4; ++s) ctx->vfp[s] = 0;
  ctx->exit = original_exit[i];
}
void original_0x006EA040(Context *ctx) { run(ctx, 0); }
void original_0x00A3EDCC(Context *ctx) { run(ctx, 1); }
void original_0x006D269C(Context *ctx) { run(ctx, 2); }
void original_0x006D2ABC(Context *ctx) { run(ctx, 3); }
void original_0x007462A4(Context *ctx) { run(ctx, 4); }
)";

// Takes the place of the generated header. The override functions declared here are defined by the
// port's sources, the original ones by TEST_ORIGINALS, so the two lists must keep to the same five
// addresses.
constexpr const char* TEST_OVERRIDES_H = R"(#include "kestle.h"
void override_0x006EA040(Context *ctx);
void override_0x00A3EDCC(Context *ctx);
void override_0x006D269C(Context *ctx);
void override_0x006D2ABC(Context *ctx);
void override_0x007462A4(Context *ctx);
void original_0x006EA040(Context *ctx);
void original_0x00A3EDCC(Context *ctx);
void original_0x006D269C(Context *ctx);
void original_0x006D2ABC(Context *ctx);
void original_0x007462A4(Context *ctx);
)";

enum Slot : std::size_t { ON_FOOT, FLYING, IDLE, RETICLE, CAMERA };
constexpr std::array<const char*, 5> OVERRIDES = {"override_0x006EA040", "override_0x00A3EDCC",
                                                  "override_0x006D269C", "override_0x006D2ABC",
                                                  "override_0x007462A4"};

// The tag is at + 0, the two deltas at + 4 and + 8, and the game mode that the overrides report at
// + 12.
constexpr std::uint32_t MAILBOX = qel::hooks::MAILBOX;
constexpr std::uint32_t HEAP = 0x08000000;
// Covers 0x08000000 to 0x0800FFFF, so the addresses below and those in one_enemy must stay under
// 0x08010000.
constexpr std::uint32_t HEAP_PAGES = 16;
constexpr std::uint32_t RETICLE_AT = 0x08001000;
constexpr std::uint32_t MANAGER_AT = 0x08002000;
constexpr std::uint32_t PLAYER_AT = 0x08003000;
constexpr std::uint32_t CAMERA_AT = 0x08005400;  // its manager 0x278 below
constexpr std::uint32_t CONTROLLER_AT = 0x08007000;
// Negative, so a positive move across lowers the yaw: 10 gives -0.0408.
constexpr float YAW_PER_PIXEL = -0.00408F;

// The pages of the target lists' guard words and heads.
constexpr std::array<std::uint32_t, 2> LIST_PAGES = {0x00D63000, 0x00F25000};

// The mailbox page, the list pages and sixteen heap pages; reads elsewhere give 0, writes there
// are dropped.
class Guest {
 public:
  // One table entry for each 4096-byte page of the 32-bit address space, 2^20 in all, indexed by
  // address >> 12. An entry left null has no memory here, and the callbacks below answer for it.
  Guest() : mailbox_(4096), lists_(2 * 4096), heap_(HEAP_PAGES * 4096), pages_(1U << 20, nullptr) {
    pages_[MAILBOX >> 12] = mailbox_.data();
    pages_[LIST_PAGES[0] >> 12] = lists_.data();
    pages_[LIST_PAGES[1] >> 12] = &lists_[4096];
    for (std::uint32_t i = 0; i < HEAP_PAGES; ++i) pages_[(HEAP >> 12) + i] = &heap_[i * 4096];
    host_.read8 = [](Context*, std::uint32_t) -> std::uint8_t { return 0; };
    host_.read16 = [](Context*, std::uint32_t) -> std::uint16_t { return 0; };
    host_.read32 = [](Context*, std::uint32_t) -> std::uint32_t { return 0; };
    host_.write8 = [](Context*, std::uint32_t, std::uint8_t) {};
    host_.write16 = [](Context*, std::uint32_t, std::uint16_t) {};
    host_.write32 = [](Context*, std::uint32_t, std::uint32_t) {};
    // Reads and writes share one table, so a value the override writes is what the test reads
    // back.
    ctx.read_pages = pages_.data();
    ctx.write_pages = pages_.data();
    ctx.vfp = vfp.data();
    ctx.fpscr = &fpscr;
    ctx.host = &host_;
  }
  // The context points into this object's own vectors and arrays, so a copy would go on using the
  // first object's memory.
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;

  // Takes mapped addresses only. Callers that move four bytes must keep them inside one page,
  // because neighbouring guest pages need not be neighbours in host memory.
  std::uint8_t* at(std::uint32_t address) {
    std::uint8_t* page = pages_[address >> 12];
    EXPECT_NE(page, nullptr) << std::hex << address;
    return page + (address & 0xFFF);
  }
  std::uint32_t word(std::uint32_t address) {
    std::uint32_t value;
    std::memcpy(&value, at(address), 4);
    return value;
  }
  void set(std::uint32_t address, std::uint32_t value) { std::memcpy(at(address), &value, 4); }
  float f32(std::uint32_t address) { return std::bit_cast<float>(word(address)); }
  void set_f32(std::uint32_t address, float value) {
    set(address, std::bit_cast<std::uint32_t>(value));
  }
  void set_byte(std::uint32_t address, std::uint8_t value) { *at(address) = value; }
  // The registers hold raw bits, so floats are reinterpreted rather than converted: 1.0 is stored
  // as 0x3F800000.
  float s(int reg) const { return std::bit_cast<float>(vfp[static_cast<std::size_t>(reg)]); }
  void set_s(int reg, float value) {
    vfp[static_cast<std::size_t>(reg)] = std::bit_cast<std::uint32_t>(value);
  }
  // Leaves the word at + 12 alone, so a mode reported earlier, or a marker put there by a case,
  // survives.
  void set_mailbox(std::uint32_t tag, float dx, float dy) {
    set(MAILBOX, tag);
    set_f32(MAILBOX + 4, dx);
    set_f32(MAILBOX + 8, dy);
  }

  Context ctx{};
  std::array<std::uint32_t, 32> vfp{};
  std::uint32_t fpscr = 0;

 private:
  std::vector<std::uint8_t> mailbox_;
  std::vector<std::uint8_t> lists_;
  std::vector<std::uint8_t> heap_;
  std::vector<std::uint8_t*> pages_;
  castforge::abi::Host host_{};
};

// The three sources and the stand-ins as one library, loaded.
class SourcesLibrary {
 public:
  SourcesLibrary() {
    const stdfs::path hand = scratch_.folder() / "hand";
    EXPECT_TRUE(qel::write_builtin_override_sources(hand));
    scratch_.write("overrides.h", TEST_OVERRIDES_H);
    std::vector<stdfs::path> sources = {scratch_.write("test_originals.c", TEST_ORIGINALS)};
    for (const qel::BuiltinSource& source : qel::builtin_override_sources()) {
      sources.push_back(hand / source.name);
    }
    const auto built = scratch_.compile(
        "gcc", {"-std=c11", "-O1", "-fPIC", "-shared", "-Wall", "-Wextra", "-Werror", "-lm"},
        sources, "libsources.so");
    EXPECT_TRUE(built) << built.error();
    // RTLD_NOW resolves every function at load time, so one that is missing shows up here rather
    // than in the middle of a case.
    if (built) handle_ = ::dlopen(built->c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << ::dlerror();
  }
  ~SourcesLibrary() {
    // Runs before scratch_ is destroyed, so the library is closed first.
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  SourcesLibrary(const SourcesLibrary&) = delete;
  SourcesLibrary& operator=(const SourcesLibrary&) = delete;

  [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
  // The caller must give the type that the C source uses. For an array, T is the element type and
  // the result points to the first element.
  template <class T>
  T* symbol(const char* name) const {
    return reinterpret_cast<T*>(::dlsym(handle_, name));
  }
  // Runs the slot's override with the registers given; the stand-in's calls so far.
  unsigned run(Guest& guest, Slot slot, std::uint32_t r0 = 0, std::uint32_t r1 = 0,
               std::uint32_t r2 = 0) const {
    guest.ctx.r[0] = r0;
    guest.ctx.r[1] = r1;
    guest.ctx.r[2] = r2;
    // Keeps an exit from the previous call out of this one; the idle case makes a call that ends
    // with exit 3 and then another.
    guest.ctx.exit = 0;
    reinterpret_cast<castforge::abi::Code>(::dlsym(handle_, OVERRIDES[slot]))(&guest.ctx);
    return symbol<unsigned>("original_calls")[slot];
  }
  // What the stand-in of the slot does from now on.
  void stand_in(Slot slot, std::uint32_t write_address = 0, std::uint32_t write_value = 0,
                bool clear_vfp = false, std::uint32_t exit = 0) const {
    symbol<std::uint32_t>("original_write_address")[slot] = write_address;
    symbol<std::uint32_t>("original_write_value")[slot] = write_value;
    symbol<int>("original_clear_vfp")[slot] = clear_vfp ? 1 : 0;
    symbol<std::uint32_t>("original_exit")[slot] = exit;
  }

 private:
  CScratch scratch_;
  void* handle_ = nullptr;
};

// A land reticle under player control whose crosshair centre is (210, 130), with a camera
// manager whose crosshair offset lowers it by a fifth.
void land_reticle(Guest& g) {
  g.set_byte(RETICLE_AT + 0x81, 1);
  g.set_f32(RETICLE_AT + 0xE4, 210.0F);
  g.set_f32(RETICLE_AT + 0xEC, 130.0F);
  // These start above zero so that the MLK1 case can see the override clear them.
  g.set(RETICLE_AT + 0x208, 9);
  g.set(RETICLE_AT + 0x20C, 9);
  g.set_f32(MANAGER_AT + 0x358, 60.0F);
  // This 6 over 30 is the fifth by which the centre rises or falls: 130 x 0.8 = 104.
  g.set_f32(MANAGER_AT + 0x44C, 6.0F);
}

// An air reticle at (x, y) and clamp bounds in s0 to s3.
void air_reticle(Guest& g, float x, float y, std::array<float, 4> bounds) {
  // land_reticle leaves this word 0, and its MLK1 case expects no mode report, while the air cases
  // that check the report expect 2.
  g.set(RETICLE_AT, 0x00CF1B40);
  g.set_f32(RETICLE_AT + 0xA4, x);
  g.set_f32(RETICLE_AT + 0xA8, y);
  // In order x-min, y-min, x-max and y-max. They are in registers, not memory, so the function
  // called in between may overwrite them.
  for (int i = 0; i < 4; ++i) g.set_s(i, bounds[static_cast<std::size_t>(i)]);
}

// An on-foot camera at yaw 0 and pitch 0.2 whose player faces yaw 1.
void level_camera(Guest& g) {
  g.set_byte(CAMERA_AT - 0xFF, 0xFF);
  g.set_f32(CAMERA_AT - 0x178, 1.0F);
  g.set_f32(CAMERA_AT + 0x34, 0.0F);
  g.set_f32(CAMERA_AT + 0x38, 0.2F);
  // CAMERA_AT - 0x278 is the start of the camera's manager, so both flags are fields of the
  // manager.
  g.set_byte(CAMERA_AT - 0x278 + 0xC04, 1);
  g.set_byte(CAMERA_AT - 0x278 + 0xC08, 1);
  // Not zero, so that the case with 14 steps can see the override clear it.
  g.set(CONTROLLER_AT + 0x24, 5);
  g.set(CONTROLLER_AT + 0x38, 5);
}

// An enemy whose box centre lies at (10, 1, 10), the only one in the live enemy list; the eye is
// at (0, 1, 0).
void one_enemy(Guest& g, bool targetable) {
  constexpr std::uint32_t node = 0x08009000;
  constexpr std::uint32_t entity = 0x0800A000;
  constexpr std::uint32_t holder = 0x0800B000;
  constexpr std::uint32_t component = 0x0800C000;
  g.set(0x00D63710, 1);
  g.set(0x00F25A78, 0x0800F000);  // the sentinel
  g.set(0x00F25A78 + 4, node);
  // From here each word holds the guest address of the next object: node to entity, entity + 0x1F0
  // to holder, holder + 0x20 to component.
  g.set(node, entity);
  g.set(entity + 0x1F0, holder);
  g.set(holder + 0x20, component);
  g.set(component + 0x38, 1);
  // The one difference between the case that locks on and the case that finds no target.
  g.set(component + 0x34, targetable ? 4 : 0);
  // The low corner, then the high one; the centre is halfway, (9 + 11) / 2 = 10 and (0 + 2) / 2 =
  // 1.
  const float box[6] = {9.0F, 0.0F, 9.0F, 11.0F, 2.0F, 11.0F};
  for (std::uint32_t i = 0; i < 6; ++i) g.set_f32(component + 0x54 + 4 * i, box[i]);
  g.set_f32(CAMERA_AT + 0x24, 0.0F);
  // The same height as the box centre, so facing the enemy takes pitch 0, and the yaw comes from
  // the 10 by 10 offset alone.
  g.set_f32(CAMERA_AT + 0x28, 1.0F);
  g.set_f32(CAMERA_AT + 0x2C, 0.0F);
}

// One camera tick with s0 and s1 zero before it; with `turn`, the game turns the camera by them.
void camera_tick(const SourcesLibrary& lib, Guest& g, std::uint32_t tag, float across, bool turn) {
  g.set_mailbox(tag, across, 0.0F);
  // Cleared first, so what s0 and s1 hold after the call is this tick's turn and nothing from the
  // tick before.
  g.set_s(0, 0.0F);
  g.set_s(1, 0.0F);
  lib.run(g, CAMERA, CONTROLLER_AT, CAMERA_AT);
  // Without the turn the camera stays where it was and the next tick starts from the same angles.
  if (turn) {
    g.set_f32(CAMERA_AT + 0x34, g.f32(CAMERA_AT + 0x34) + g.s(0));
    g.set_f32(CAMERA_AT + 0x38, g.f32(CAMERA_AT + 0x38) + g.s(1));
  }
}

TEST(BuiltinSourcesBuild, LinkedWithStandInsTheOverridesDoTheirWork) {
  const SourcesLibrary lib;
  ASSERT_TRUE(lib.loaded());
  using qel::hooks::MOUSE_AIM;
  using qel::hooks::MOUSE_AIM_RECENTER;
  using qel::hooks::MOUSE_LOOK;
  using qel::hooks::MOUSE_LOOK_CENTER;
  using qel::hooks::MOUSE_RETICLE_CENTER;
  struct Case {
    const char* name;
    std::function<void(Guest&)> run;
  };
  const Case cases[] = {
      {"the two reports write the game mode, then run their function",
       [&](Guest& g) {
         EXPECT_EQ(lib.run(g, ON_FOOT), 1u);
         EXPECT_EQ(g.word(MAILBOX + 12), 1u);
         EXPECT_EQ(lib.run(g, FLYING), 1u);
         EXPECT_EQ(g.word(MAILBOX + 12), 2u);
       }},
      {"MLK1: the reticle centres below the game's centre and the deltas stay",
       [&](Guest& g) {
         land_reticle(g);
         g.set(MAILBOX + 12, 7);
         g.set_mailbox(MOUSE_LOOK, 5.0F, -3.0F);
         lib.run(g, RETICLE, RETICLE_AT, MANAGER_AT);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 210.0F);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA8), 104.0F);  // 130 x (1 - 6 / 30)
         EXPECT_EQ(g.word(RETICLE_AT + 0x208), 0u);
         EXPECT_EQ(g.word(RETICLE_AT + 0x20C), 0u);
         EXPECT_EQ(g.word(RETICLE_AT + 0x84), 2u);
         EXPECT_EQ(g.word(MAILBOX), MOUSE_LOOK);
         EXPECT_FLOAT_EQ(g.f32(MAILBOX + 4), 5.0F);
         EXPECT_FLOAT_EQ(g.f32(MAILBOX + 8), -3.0F);
         EXPECT_EQ(g.word(MAILBOX + 12), 7u);  // land play reports nothing
       }},
      {"MLRC at the reticle: look again, the deltas dropped, centred",
       [&](Guest& g) {
         land_reticle(g);
         g.set_mailbox(MOUSE_RETICLE_CENTER, 5.0F, -3.0F);
         lib.run(g, RETICLE, RETICLE_AT, MANAGER_AT);
         EXPECT_EQ(g.word(MAILBOX), MOUSE_LOOK);
         EXPECT_EQ(g.word(MAILBOX + 4), 0u);
         EXPECT_EQ(g.word(MAILBOX + 8), 0u);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA8), 104.0F);
       }},
      {"MAM1: the bounds read before the call clamp the aim, in air play",
       [&](Guest& g) {
         // Outside the bounds on both axes: x is 5 over 390 and y is 5 under 20.
         air_reticle(g, 395.0F, 15.0F, {10.0F, 20.0F, 390.0F, 230.0F});
         lib.stand_in(RETICLE, 0, 0, true);
         g.set_mailbox(MOUSE_AIM, 0.0F, 0.0F);
         lib.run(g, RETICLE, RETICLE_AT, MANAGER_AT);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 390.0F);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA8), 20.0F);
         EXPECT_EQ(g.word(MAILBOX + 12), 2u);
         EXPECT_EQ(g.word(RETICLE_AT + 0x84), 2u);
       }},
      {"MAM1: with x-max not above x-min the clamp is the screen's, the deltas applied once",
       [&](Guest& g) {
         air_reticle(g, 395.0F, 15.0F, {10.0F, 20.0F, 10.0F, 230.0F});
         // 395 + 30 = 425, which the clamp cuts to 400.
         g.set_mailbox(MOUSE_AIM, 30.0F, 2.0F);
         lib.run(g, RETICLE, RETICLE_AT, MANAGER_AT);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 400.0F);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA8), 20.0F);  // 17 clamped to y-min
         EXPECT_EQ(g.word(MAILBOX + 4), 0u);
         EXPECT_EQ(g.word(MAILBOX + 8), 0u);
       }},
      {"MAMR: the rest position when it is on screen, else the middle; the deltas dropped",
       [&](Guest& g) {
         air_reticle(g, 50.0F, 60.0F, {0.0F, 0.0F, 400.0F, 240.0F});
         // Each axis is judged by itself: x 0 does not count as on screen and becomes the middle,
         // 200, while y 100 is kept.
         g.set_f32(RETICLE_AT + 0x2EC, 0.0F);
         g.set_f32(RETICLE_AT + 0x2F0, 100.0F);
         g.set_mailbox(MOUSE_AIM_RECENTER, 30.0F, 2.0F);
         lib.run(g, RETICLE, RETICLE_AT, MANAGER_AT);
         EXPECT_EQ(g.word(MAILBOX), MOUSE_AIM);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 200.0F);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA8), 100.0F);
         EXPECT_EQ(g.word(MAILBOX + 4), 0u);
       }},
      {"a reticle not under player control is reported but left alone",
       [&](Guest& g) {
         air_reticle(g, 50.0F, 60.0F, {0.0F, 0.0F, 400.0F, 240.0F});
         // With this byte set the mode is still reported, but neither the position nor the waiting
         // deltas are touched.
         g.set_byte(RETICLE_AT + 0xD5, 1);
         g.set_mailbox(MOUSE_AIM, 30.0F, 2.0F);
         lib.run(g, RETICLE, RETICLE_AT, MANAGER_AT);
         EXPECT_EQ(g.word(MAILBOX + 12), 2u);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 50.0F);
         EXPECT_FLOAT_EQ(g.f32(MAILBOX + 4), 30.0F);
       }},
      {"idle under MAM1: no drift, the aim record calmed, the position kept over the call",
       [&](Guest& g) {
         air_reticle(g, 100.0F, 50.0F, {});
         g.set(RETICLE_AT + 0x2F4, 5);
         g.set(PLAYER_AT + 0x170, 5);
         g.set_byte(PLAYER_AT + 0x178, 5);
         lib.stand_in(IDLE, RETICLE_AT + 0xA4, std::bit_cast<std::uint32_t>(200.0F));
         g.set_mailbox(MOUSE_AIM, 0.0F, 0.0F);
         EXPECT_EQ(lib.run(g, IDLE, RETICLE_AT, 0, PLAYER_AT), 1u);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 100.0F);
         EXPECT_EQ(g.word(RETICLE_AT + 0x2F4), 0u);
         EXPECT_EQ(g.word(PLAYER_AT + 0x170), 0u);
         EXPECT_FLOAT_EQ(g.f32(PLAYER_AT + 0x174), 0.5F);
         EXPECT_EQ(g.word(PLAYER_AT + 0x178), 0u);
         // An exit inside the call leaves what the call did.
         lib.stand_in(IDLE, RETICLE_AT + 0xA4, std::bit_cast<std::uint32_t>(200.0F), false, 3);
         lib.run(g, IDLE, RETICLE_AT, 0, PLAYER_AT);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 200.0F);
         // Look play is the game's own here.
         g.set_f32(RETICLE_AT + 0xA4, 100.0F);
         // The calls above cleared this word and left x at 200, so both are set again before look
         // play is tried.
         g.set(PLAYER_AT + 0x170, 5);
         lib.stand_in(IDLE, RETICLE_AT + 0xA4, std::bit_cast<std::uint32_t>(200.0F));
         g.set_mailbox(MOUSE_LOOK, 0.0F, 0.0F);
         lib.run(g, IDLE, RETICLE_AT, 0, PLAYER_AT);
         EXPECT_FLOAT_EQ(g.f32(RETICLE_AT + 0xA4), 200.0F);
         EXPECT_EQ(g.word(PLAYER_AT + 0x170), 5u);
       }},
      {"MLKC: the tag becomes MLK1 and the camera turns to the player's yaw, then looks freely",
       [&](Guest& g) {
         level_camera(g);
         // The library stays loaded from case to case while the guest is new, and every camera
         // case starts with a tick under tag 0 before it asks for a recentre.
         camera_tick(lib, g, 0, 0.0F, false);
         camera_tick(lib, g, MOUSE_LOOK_CENTER, 0.0F, true);
         EXPECT_EQ(g.word(MAILBOX), MOUSE_LOOK);
         EXPECT_EQ(g.word(MAILBOX + 12), 1u);
         // A step is 0.65 of the angle left: from yaw 0 to 1 the first is 0.65, leaving 0.35.
         EXPECT_FLOAT_EQ(g.s(0), 0.65F);
         int ticks = 1;
         // Runs until a tick turns neither angle. The limit keeps a recentre that never settles
         // from looping for ever, and the check after the loop then fails.
         while (ticks < 14 && (g.s(0) != 0.0F || g.s(1) != 0.0F)) {
           camera_tick(lib, g, MOUSE_LOOK, 0.0F, true);
           ++ticks;
         }
         EXPECT_LT(ticks, 14);
         EXPECT_NEAR(g.f32(CAMERA_AT + 0x34), 1.0F, 0.01F);
         EXPECT_NEAR(g.f32(CAMERA_AT + 0x38), 0.0F, 0.01F);
         camera_tick(lib, g, MOUSE_LOOK, 10.0F, false);
         EXPECT_FLOAT_EQ(g.s(0), 10.0F * YAW_PER_PIXEL);
       }},
      {"MLKC: a camera the game never turns gets 14 steps, then looks freely",
       [&](Guest& g) {
         level_camera(g);
         camera_tick(lib, g, 0, 0.0F, false);
         camera_tick(lib, g, MOUSE_LOOK_CENTER, 0.0F, false);
         // The tick before the loop was step 1, so these are steps 2 to 14. The yaw never changes,
         // so each step is again 0.65 of 1.
         for (int tick = 2; tick <= 14; ++tick) {
           camera_tick(lib, g, MOUSE_LOOK, 0.0F, false);
           EXPECT_FLOAT_EQ(g.s(0), 0.65F) << tick;
         }
         EXPECT_EQ(g.word(CONTROLLER_AT + 0x24), 0u);
         // The fifteenth tick follows the mouse again: 1 x -0.00408.
         camera_tick(lib, g, MOUSE_LOOK, 1.0F, false);
         EXPECT_FLOAT_EQ(g.s(0), YAW_PER_PIXEL);
       }},
      {"MLKR locks on the enemy in range and turns toward it while held",
       [&](Guest& g) {
         level_camera(g);
         one_enemy(g, true);
         camera_tick(lib, g, 0, 0.0F, false);
         camera_tick(lib, g, qel::hooks::MOUSE_LOOK_RECENTER, 0.0F, false);
         EXPECT_EQ(g.word(MAILBOX), qel::hooks::MOUSE_LOOK_HOLD);
         EXPECT_FLOAT_EQ(g.s(0), 0.78539819F * 0.65F);  // atan2(10, 10)
         EXPECT_FLOAT_EQ(g.s(1), -0.2F * 0.65F);
         // Looking freely, 30 across would give -0.1224; the same turn as before shows that the
         // hold ignores it.
         camera_tick(lib, g, qel::hooks::MOUSE_LOOK_HOLD, 30.0F, false);
         EXPECT_FLOAT_EQ(g.s(0), 0.78539819F * 0.65F);
       }},
      {"MLKR with no targetable enemy turns behind the player",
       [&](Guest& g) {
         level_camera(g);
         one_enemy(g, false);
         camera_tick(lib, g, 0, 0.0F, false);
         camera_tick(lib, g, qel::hooks::MOUSE_LOOK_RECENTER, 0.0F, false);
         // 0.65 of the player's yaw of 1; a lock on the enemy would have given about 0.51.
         EXPECT_FLOAT_EQ(g.s(0), 0.65F);
       }},
      {"a stick move of 1.5 keeps a recentre going, 1.6 ends it",
       [&](Guest& g) {
         level_camera(g);
         camera_tick(lib, g, 0, 0.0F, false);
         camera_tick(lib, g, MOUSE_LOOK_CENTER, 0.0F, false);
         camera_tick(lib, g, MOUSE_LOOK, 1.5F, false);
         EXPECT_FLOAT_EQ(g.s(0), 0.65F);
         camera_tick(lib, g, MOUSE_LOOK, 1.6F, false);
         // The tick that ends the recentre already turns by its own move, 1.6 x -0.00408 =
         // -0.006528.
         EXPECT_FLOAT_EQ(g.s(0), 1.6F * YAW_PER_PIXEL);
         // A tick without any move turns nothing, so the recentre was ended and not just paused.
         camera_tick(lib, g, MOUSE_LOOK, 0.0F, false);
         EXPECT_FLOAT_EQ(g.s(0), 0.0F);
       }},
      {"MLRC at the camera only ends the recentre: the deltas stay for the reticle",
       [&](Guest& g) {
         level_camera(g);
         camera_tick(lib, g, 0, 0.0F, false);
         camera_tick(lib, g, MOUSE_LOOK_CENTER, 0.0F, false);
         // The two ticks above have already been counted, so the check below compares with this
         // number and not with 1.
         const unsigned before = lib.symbol<unsigned>("original_calls")[CAMERA];
         camera_tick(lib, g, MOUSE_RETICLE_CENTER, 4.0F, false);
         EXPECT_EQ(g.word(MAILBOX), MOUSE_RETICLE_CENTER);
         EXPECT_FLOAT_EQ(g.f32(MAILBOX + 4), 4.0F);
         // The move of 4 does not turn the camera either, which would have shown as -0.01632.
         EXPECT_FLOAT_EQ(g.s(0), 0.0F);
         EXPECT_EQ(lib.symbol<unsigned>("original_calls")[CAMERA], before + 1);
         camera_tick(lib, g, MOUSE_LOOK, 0.0F, false);
         EXPECT_FLOAT_EQ(g.s(0), 0.0F);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t slot = 0; slot < OVERRIDES.size(); ++slot)
      lib.stand_in(static_cast<Slot>(slot));
    // The counters are globals of the library, and cases such as the first expect exactly one
    // call.
    std::fill_n(lib.symbol<unsigned>("original_calls"), OVERRIDES.size(), 0u);
    Guest guest;
    c.run(guest);
  }
}

}  // namespace
}  // namespace velmor::recompile
