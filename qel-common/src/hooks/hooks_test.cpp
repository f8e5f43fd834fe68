// The hooks called as plain functions over real guest memory, on a frame whose enter routine is
// a test function standing in for the compiled body.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "qel-common/src/hooks/aspect.hpp"
#include "qel-common/src/hooks/camera_look.hpp"
#include "qel-common/src/hooks/hook_frame.hpp"
#include "qel-common/src/hooks/mailbox.hpp"
#include "qel-common/src/hooks/override_table.hpp"
#include "qel-common/src/hooks/report_hooks.hpp"
#include "velmor-core/src/native_code/host_callbacks.hpp"
#include "velmor-cpu/src/cpu.hpp"
#include "velmor-gpu/src/raster/hud_params.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace qel::hooks {
namespace {

using velmor::aot::runtime::NativeOverride;

// Exercises the hooks on a hand-built frame, with no compiled guest code. The fixture maps a heap
// and a data range, points the frame's page tables at them and installs a recording function as
// the enter routine. A test fills guest words and registers, calls a hook through the override
// table or a helper directly, then compares guest memory with what the recorder saw. The recorder
// is one global, so it has to be reset before each call whose count or values are checked.
constexpr std::uint64_t TEST_HASH = 0x5EED5EED5EED5EED;
const SupportedRelease TEST_RELEASE{.title_id = PORT_TITLE_ID, .code_hash = TEST_HASH};
constexpr std::uint32_t HEAP = 0x08000000;
constexpr std::uint32_t DATA = 0x00D30000;
constexpr std::uint64_t BODY = 0xB0D7;

// What the stand-in for the compiled body saw.
struct Entered {
  int calls = 0;
  std::uint64_t body = 0;
  std::uint32_t r15 = 0;
  std::uint32_t depth = 0;
  // Starts at a value the hooks do not set, so a recorded 0 shows that the body was entered with
  // thumb cleared.
  std::uint8_t thumb = 0xFF;
  std::uint32_t game_mode = 0;
  // Copied into the context's exit as the body ends; left at 0, the hook sees a normal return.
  std::uint32_t exit_to_set = 0;
};
Entered hooks_entered;

// Has the signature that run_replaced_function casts the frame's enter address to. It records the
// context at the moment of entry, before the hook's later work can change it.
void test_enter(AotFrame* frame, std::uint64_t body) {
  ++hooks_entered.calls;
  hooks_entered.body = body;
  hooks_entered.r15 = frame->ctx.r[15];
  hooks_entered.depth = frame->ctx.depth;
  hooks_entered.thumb = frame->ctx.thumb;
  // Read from guest memory while the body runs, which is what proves that a report was written
  // before the function and not after it.
  hooks_entered.game_mode = hook_read32(frame->ctx, GAME_MODE);
  frame->ctx.exit = hooks_entered.exit_to_set;
}

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace mem = velmor::memory;
    ASSERT_TRUE(memory_.map(HEAP, 0x20000000, 0x4000, mem::PERM_READ | mem::PERM_WRITE,
                            mem::MemoryKind::Private));
    // The second range starts at 0x20004000, which is 0x20000000 plus the heap's 0x4000, so the
    // two mappings do not overlap.
    ASSERT_TRUE(memory_.map(DATA, 0x20004000, 0x1000, mem::PERM_READ | mem::PERM_WRITE,
                            mem::MemoryKind::Private));
    user_.cpu = &cpu_;
    user_.memory = &memory_;
    // With these tables set, hook accesses to mapped pages can take the direct path; the host
    // callbacks and the user record below serve pages whose entry is null.
    frame_.ctx.read_pages = memory_.fast_read_table();
    frame_.ctx.write_pages = memory_.fast_write_table();
    frame_.ctx.host = &velmor::core::native_code::HOST_CALLBACKS;
    frame_.ctx.user = &user_;
    frame_.enter = std::bit_cast<std::uint64_t>(&test_enter);
    // The recorder outlives the fixture, so counts from an earlier test would otherwise carry
    // over.
    hooks_entered = {};
  }

  // Goes through the table as a caller in the runtime would, so a wrong slot order shows up as a
  // wrong r15. A failed size assertion returns from this helper before the table is indexed.
  void call(std::size_t slot) {
    const std::span<const NativeOverride> table =
        native_overrides(PORT_TITLE_ID, TEST_HASH, TEST_RELEASE);
    ASSERT_EQ(table.size(), OVERRIDE_COUNT);
    std::bit_cast<Hook>(table[slot].hook)(&frame_, BODY);
  }

  // A projection owner at `owner` whose record lies in the heap.
  void projection(std::uint32_t owner, std::uint32_t type, float ratio) {
    // The record stays at this one address whatever the owner is, so ratio() can read the result
    // back without following the owner's pointer.
    const std::uint32_t record = HEAP + 0x2000;
    memory_.write_u32(owner + 4, record);
    // Starting with all bits set makes a cleared flag visible and an untouched word easy to tell.
    memory_.write_u32(owner + 8, 0xFFFFFFFF);
    memory_.write_u32(record, type);
    memory_.write_u32(record + 0x14, std::bit_cast<std::uint32_t>(ratio));
    frame_.ctx.r[0] = owner;
  }
  float ratio() { return std::bit_cast<float>(memory_.read_u32(HEAP + 0x2000 + 0x14)); }

  velmor::memory::GuestMemory memory_{0, 0x4000000};
  velmor::cpu::Cpu cpu_;
  velmor::core::native_code::ContextUser user_;
  AotFrame frame_{};
};

// The addresses are spelled out again here rather than taken from OVERRIDE_ADDRESSES, so an
// accidental change to that array fails the test.
TEST_F(Hooks, TheTableGoesToTheReleaseOnlyInSlotOrder) {
  const std::span<const NativeOverride> table =
      native_overrides(PORT_TITLE_ID, TEST_HASH, TEST_RELEASE);
  ASSERT_EQ(table.size(), 11U);
  const std::vector<std::uint64_t> addresses = {0x006EA040, 0x00A3EDCC, 0x006D269C, 0x006D2ABC,
                                                0x007462A4, 0x003901C4, 0x0056488C, 0x0090DD44,
                                                0x0060F94C, 0x004BBF34, 0x004ECC78};
  // A set drops duplicates: if two slots shared a hook, its size would fall below 11.
  std::set<std::uint64_t> hooks;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].address, addresses[i]) << i;
    EXPECT_NE(table[i].hook, 0U) << i;
    hooks.insert(table[i].hook);
  }
  EXPECT_EQ(hooks.size(), 11U);  // each slot its own entry, the aspect's three included

  // Each of these changes one input of the match: the code hash, the title, then the release
  // itself. One mismatch is enough to get an empty span.
  EXPECT_TRUE(native_overrides(PORT_TITLE_ID, TEST_HASH + 1, TEST_RELEASE).empty());
  EXPECT_TRUE(native_overrides(0x00040000000F7F00, TEST_HASH, TEST_RELEASE).empty());
  EXPECT_TRUE(native_overrides(PORT_TITLE_ID, TEST_HASH, SupportedRelease{}).empty());
  // A stock build names no release code.
  EXPECT_TRUE(native_overrides(PORT_TITLE_ID, 0xD6E028C6175A2B07).empty());
}

TEST_F(Hooks, EveryHookRunsItsOwnFunctionAndTheDepthLimitHolds) {
  for (std::size_t slot = 0; slot < OVERRIDE_COUNT; ++slot) {
    hooks_entered = {};
    // 7 is an arbitrary starting depth that must read 8 inside the body and 7 again afterwards.
    frame_.ctx.depth = 7;
    // Set to 1 so that the 0 expected in the body can only come from the hook's own path.
    frame_.ctx.thumb = 1;
    frame_.ctx.r[0] = 0;  // no projection owner
    call(slot);
    EXPECT_EQ(hooks_entered.calls, 1) << slot;
    EXPECT_EQ(hooks_entered.body, BODY) << slot;
    EXPECT_EQ(hooks_entered.r15, OVERRIDE_ADDRESSES[slot]) << slot;
    EXPECT_EQ(hooks_entered.thumb, 0) << slot;
    EXPECT_EQ(hooks_entered.depth, 8U) << slot;
    EXPECT_EQ(frame_.ctx.depth, 7U) << slot;
  }

  hooks_entered = {};
  // Already at the limit: one more level would be 2049, so the body must not run, the depth must
  // be unchanged and exit must report the unwind.
  frame_.ctx.depth = 2048;
  frame_.ctx.exit = 0;
  call(SLOT_REPORT_ON_FOOT);
  EXPECT_EQ(hooks_entered.calls, 0);
  EXPECT_EQ(frame_.ctx.exit, EXIT_UNWIND);
  EXPECT_EQ(frame_.ctx.depth, 2048U);
  // r15 is written before the refusal, so it names the function that was not entered.
  EXPECT_EQ(frame_.ctx.r[15], OVERRIDE_ADDRESSES[SLOT_REPORT_ON_FOOT]);

  // At 2047 the function still runs.
  hooks_entered = {};
  frame_.ctx.depth = 2047;
  frame_.ctx.exit = 0;
  call(SLOT_REPORT_ON_FOOT);
  EXPECT_EQ(hooks_entered.calls, 1);
  EXPECT_EQ(frame_.ctx.exit, 0U);
}

// The mode is checked at three points: inside the body, in the host's view of the mailbox, and at
// the guest address. The last two must agree because they are the same word.
TEST_F(Hooks, ReportsWriteTheGameModeBeforeTheFunctionRuns) {
  struct Case {
    std::size_t slot;
    std::uint32_t mode;
  };
  for (const Case c : {Case{SLOT_REPORT_ON_FOOT, 1}, Case{SLOT_REPORT_FLYING, 2}}) {
    // Cleared for each case, so the mode left by the previous one cannot pass for a new write.
    memory_.mailbox()[MAILBOX_GAME_MODE] = 0;
    hooks_entered = {};
    call(c.slot);
    EXPECT_EQ(hooks_entered.game_mode, c.mode) << c.slot;
    EXPECT_EQ(memory_.mailbox()[MAILBOX_GAME_MODE], c.mode) << c.slot;
    EXPECT_EQ(memory_.read_u32(GAME_MODE), c.mode) << c.slot;
  }
}

// Tests the decision alone, without guest memory. An empty result means the stored ratio is to be
// left as it is, which differs from returning the same number.
TEST(Aspect, WhichStoredRatiosTakeTheTarget) {
  constexpr float WIDE = 16.0F / 9.0F;
  struct Case {
    const char* what;
    float stored;
    float configured;
    std::optional<float> result;
  };
  // The pairs sit on both sides of the limits. A stored 2.5 is far from the known ratios but
  // within 0.01 of a configured 2.49, so it is taken; a stored value 5e-5 above the target is
  // close enough to count as done, so nothing is returned.
  const Case cases[] = {
      {"near 1.6, at 16:9", 1.62F, WIDE, WIDE},
      {"the 3DS ratio, at 21:9", 1.6666666F, 2.3333333F, 2.3333333F},
      {"below 1.55", 1.5F, WIDE, std::nullopt},
      {"near no known ratio", 2.0F, WIDE, std::nullopt},
      {"near the target only", 2.5F, 2.49F, 2.49F},
      {"within 1e-4 of the target", WIDE + 5e-5F, WIDE, std::nullopt},
      {"a configured 1.5 means 5/3", 1.62F, 1.5F, 1.6666666F},
      {"a configured NaN means 5/3", 1.7777778F, std::nanf(""), 1.6666666F},
      {"a stored NaN", std::nanf(""), WIDE, std::nullopt},
      {"a stored infinity", INFINITY, WIDE, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<float> got = patch_projection_aspect(c.stored, c.configured);
    // Must stop the test on a mismatch, since the comparison below reads both optionals.
    ASSERT_EQ(got.has_value(), c.result.has_value()) << c.what;
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.result) << c.what;
    }
  }
}

// Runs the whole path from r0 to the owner, its record, the ratio and the flags. The replaced
// function must run once in each case, whether or not anything was patched.
TEST_F(Hooks, TheProjectionOwnerGetsTheRatioAndItsFlagsAreCleared) {
  constexpr float WIDE = 1.7777778F;
  struct Case {
    const char* what;
    std::uint32_t owner;
    std::uint32_t type;
    float stored;
    float expected_ratio;
    std::uint32_t expected_flags;
  };
  // A patch turns the flag word 0xFFFFFFFF into 0xFFFFFF83, which clears bits 2 to 6 (mask 0x7C)
  // and keeps the rest. The refused cases keep both the ratio and the full flag word.
  const Case cases[] = {
      {"1.62 in the heap", HEAP + 0x100, PROJECTION_RECORD_TYPE, 1.62F, WIDE, 0xFFFFFF83},
      {"1.62 in the data window", DATA + 0x40, PROJECTION_RECORD_TYPE, 1.62F, WIDE, 0xFFFFFF83},
      {"1.5 is left", HEAP + 0x100, PROJECTION_RECORD_TYPE, 1.5F, 1.5F, 0xFFFFFFFF},
      {"2.0 is left", HEAP + 0x100, PROJECTION_RECORD_TYPE, 2.0F, 2.0F, 0xFFFFFFFF},
      {"already the target", HEAP + 0x100, PROJECTION_RECORD_TYPE, WIDE + 5e-5F, WIDE + 5e-5F,
       0xFFFFFFFF},
      {"another record type", HEAP + 0x100, 0x00D20084, 1.62F, 1.62F, 0xFFFFFFFF},
      {"an odd owner", HEAP + 0x102, PROJECTION_RECORD_TYPE, 1.62F, 1.62F, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    hooks_entered = {};
    projection(c.owner, c.type, c.stored);
    projection_aspect({&frame_, BODY}, 0x003901C4, WIDE);
    // The comparison tolerates 4 float steps, about 5e-7 near 1.78, so it still tells the target
    // from the value 5e-5 above it.
    EXPECT_FLOAT_EQ(ratio(), c.expected_ratio) << c.what;
    EXPECT_EQ(memory_.read_u32(c.owner + 8), c.expected_flags) << c.what;
    EXPECT_EQ(hooks_entered.calls, 1) << c.what;
    EXPECT_EQ(hooks_entered.r15, 0x003901C4U) << c.what;
  }

  // An owner whose record pointer is odd is left too.
  projection(HEAP + 0x100, PROJECTION_RECORD_TYPE, 1.62F);
  // The owner itself is aligned here and only its pointer is off by 2, so this reaches the second
  // pointer check. ratio() still reads the real record at HEAP + 0x2000.
  memory_.write_u32(HEAP + 0x104, HEAP + 0x2002);
  projection_aspect({&frame_, BODY}, 0x003901C4, WIDE);
  EXPECT_FLOAT_EQ(ratio(), 1.62F);
  EXPECT_EQ(memory_.read_u32(HEAP + 0x108), 0xFFFFFFFFU);
}

// The three call sites read the configured ratio the layout sets (5/3 until one is set).
TEST_F(Hooks, TheThreeCallSitesTakeTheConfiguredRatio) {
  // Covers slots 5, 6 and 7. The stored 1.6 differs from the configured ratio, so an unpatched
  // record would fail.
  for (std::size_t slot = SLOT_PROJECTION_ASPECT_0; slot < SLOT_PROJECTION_ASPECT_0 + 3; ++slot) {
    hooks_entered = {};
    projection(HEAP + 0x100, PROJECTION_RECORD_TYPE, 1.6F);
    call(slot);
    EXPECT_FLOAT_EQ(ratio(), velmor::gpu::raster::hud_params().aspect_two) << slot;
    EXPECT_EQ(hooks_entered.r15, OVERRIDE_ADDRESSES[slot]) << slot;
  }
}

// The crosshair's pitch offset from a land camera in the heap.
TEST_F(Hooks, TheCrosshairPitchOffset) {
  // The highest field used is at 0x990, so the camera ends well inside the 0x4000 bytes mapped for
  // the heap.
  const std::uint32_t cam = HEAP + 0x1000;
  struct Case {
    const char* what;
    std::uint8_t no_offset_a;
    std::uint8_t no_offset_b;
    float fov;
    float offset;
    float expected;
  };
  const float nan = std::nanf("");
  // 60 degrees: half angle 30 degrees; ratio 0.1 / (60 x 0.5).
  const float degrees = std::atan(std::tan(0.5235988F) * (0.1F / 30.0F));
  // The ratio divides by half the stored field of view as it stands, while the tangent needs
  // radians. With 1.0 and an offset of 1.0 the ratio is 1 / 0.5 = 2, clamped to 0.3; an offset of
  // -1.0 gives -2, clamped to -0.2. With 0.2 and 0.01 it is 0.1, but the tangent uses 30 degrees
  // instead of 0.1 radians.
  const Case cases[] = {
      {"a field of view in degrees", 0, 0, 60.0F, 0.1F, degrees},
      {"one of the two bytes set", 1, 0, 60.0F, 0.1F, degrees},
      {"both bytes set", 1, 1, 60.0F, 0.1F, 0.0F},
      {"radians, ratio clamped to 0.3", 0, 0, 1.0F, 1.0F, std::atan(std::tan(0.5F) * 0.3F)},
      {"ratio clamped to -0.2", 0, 0, 1.0F, -1.0F, std::atan(std::tan(0.5F) * -0.2F)},
      {"a narrow view takes 30 degrees", 0, 0, 0.2F, 0.01F, std::atan(std::tan(0.5235988F) * 0.1F)},
      {"no offset", 0, 0, 60.0F, 0.0F, 0.0F},
      {"a field of view of 1e-4", 0, 0, 1e-4F, 0.1F, 0.0F},
      {"a NaN field of view", 0, 0, nan, 0.1F, 0.0F},
      {"a NaN offset", 0, 0, 60.0F, nan, 0.0F},
  };
  for (const Case& c : cases) {
    // Both bytes are rewritten for each case, because a 1 left by an earlier case would change the
    // result of the next.
    memory_.write_u8(cam + 0x98C, c.no_offset_a);
    memory_.write_u8(cam + 0x990, c.no_offset_b);
    memory_.write_u32(cam + 0xE0, std::bit_cast<std::uint32_t>(c.fov));
    memory_.write_u32(cam + 0x1D4, std::bit_cast<std::uint32_t>(c.offset));
    EXPECT_FLOAT_EQ(read_crosshair_pitch_offset(frame_.ctx, cam), c.expected) << c.what;
  }
}

// The pitch limits reached through the guest stack, widened and put back.
TEST_F(Hooks, PitchLimitsWidenAndComeBack) {
  // Two hops lead to the limits: the word at the stack address names the holder, and the holder's
  // first word names the record. The record lies in the data window, so this also covers a pointer
  // outside the heap.
  const std::uint32_t stack = HEAP + 0x3000;
  const std::uint32_t holder = HEAP + 0x3100;
  const std::uint32_t limits = DATA + 0x200;
  memory_.write_u32(stack, holder);
  memory_.write_u32(holder, limits);
  struct Case {
    const char* what;
    float upper;
    float lower;
    float widened_upper;
    float widened_lower;
  };
  // 10 degrees is 0.17453294 radians. From 1.2 the sum would be 1.3745, so the cap of 1.35
  // applies. If one limit is out of range neither is widened: an upper of 1.25 also leaves the
  // lower at -0.5.
  const Case cases[] = {
      {"both by 10 degrees", 0.5F, -0.5F, 0.5F + 0.17453294F, -0.5F - 0.17453294F},
      {"capped at 1.35", 1.2F, -1.2F, 1.35F, -1.35F},
      {"an upper limit of 1.25 is left", 1.25F, -0.5F, 1.25F, -0.5F},
      {"a lower limit of -0.01 is left", 0.5F, -0.01F, 0.5F, -0.01F},
      {"an upper limit below 0.01 is left", 0.005F, -0.5F, 0.005F, -0.5F},
      {"a NaN is left", std::nanf(""), -0.5F, std::nanf(""), -0.5F},
  };
  const auto f32 = [&](std::uint32_t at) { return std::bit_cast<float>(memory_.read_u32(at)); };
  for (const Case& c : cases) {
    memory_.write_u32(limits + 0x08, std::bit_cast<std::uint32_t>(c.upper));
    memory_.write_u32(limits + 0x14, std::bit_cast<std::uint32_t>(c.lower));
    const std::optional<WidenedPitch> widened = widen_pitch_limits(frame_.ctx, stack);
    // A result is expected exactly where the case's upper limit changes. NaN needs its own test,
    // because NaN != NaN is true and would wrongly ask for a result.
    EXPECT_EQ(widened.has_value(), !std::isnan(c.upper) && c.widened_upper != c.upper) << c.what;
    if (std::isnan(c.upper)) {
      EXPECT_TRUE(std::isnan(f32(limits + 0x08))) << c.what;
    } else {
      EXPECT_FLOAT_EQ(f32(limits + 0x08), c.widened_upper) << c.what;
    }
    EXPECT_FLOAT_EQ(f32(limits + 0x14), c.widened_lower) << c.what;
    if (widened) {
      // Restoring must bring back both original limits, including where the cap made the widening
      // smaller than 10 degrees.
      restore_pitch_limits(frame_.ctx, *widened);
      EXPECT_FLOAT_EQ(f32(limits + 0x08), c.upper) << c.what;
      EXPECT_FLOAT_EQ(f32(limits + 0x14), c.lower) << c.what;
    }
  }
  // A record pointer outside both windows: nothing.
  memory_.write_u32(limits + 0x08, std::bit_cast<std::uint32_t>(0.5F));
  // The upper limit was just set back to 0.5 because the last case left a NaN, which would be
  // refused by itself and hide the pointer check. This address is aligned but below the data
  // window; the next one is inside it but not a multiple of 4.
  memory_.write_u32(holder, 0x00100000);
  EXPECT_FALSE(widen_pitch_limits(frame_.ctx, stack));
  memory_.write_u32(holder, limits + 2);
  EXPECT_FALSE(widen_pitch_limits(frame_.ctx, stack));
}

}  // namespace
}  // namespace qel::hooks
