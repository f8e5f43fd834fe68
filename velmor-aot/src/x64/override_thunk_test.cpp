// Override thunks: their entries and fix-ups, an empty slot running the compiled body in the
// thunk's frame, and a native function called as f(frame, body) that may enter the body.
#include "velmor-aot/src/x64/override_thunk.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "velmor-aot/src/x64/frame_offsets.hpp"
#include "velmor-aot/src/x64/guest_flags.hpp"
#include "velmor-aot/testing/x64/stub_test_support.hpp"

namespace velmor::aot::x64 {
namespace {

using runtime::AotFrame;
using testing::GuestState;
using testing::StubImage;

constexpr std::uint32_t THUNK_SLOT = 2;

// What the native function saw.
struct NativeSeen {
  int calls = 0;
  std::uint64_t body = 0;
  std::uint32_t mxcsr = 0;
  std::uint8_t c = 0;
  bool enter_body = false;
};
NativeSeen thunk_native_seen;

void native_hook(AotFrame* frame, std::uint64_t body) {
  ++thunk_native_seen.calls;
  thunk_native_seen.body = body;
  thunk_native_seen.mxcsr = _mm_getcsr();
  thunk_native_seen.c = frame->ctx.c;
  frame->ctx.r[5] = 0x4E47;
  frame->ctx.c = 0;
  if (thunk_native_seen.enter_body) {
    const auto enter = reinterpret_cast<void (*)(AotFrame*, std::uint64_t)>(frame->enter);
    enter(frame, body);
  }
}

class X64OverrideThunk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The compiled body from its start entry: what the function would do.
    body_ = image_.snippet([](CodeBuffer& c) {
      emit_mov_mi32(c, RBX, 0, 0xB0D1);
      emit_store32(c, RBX, 8, R15);
    });
    thunk_ = emit_override_thunk(image_.code(), THUNK_SLOT, static_cast<std::uint32_t>(body_));
    for (const Fixup& fixup : thunk_.fixups) {
      patch_rel32(image_.code(), fixup.position, image_.stubs().of(fixup.stub));
    }
    // A caller of the guest function, going on after it returns.
    caller_ = image_.snippet([&](CodeBuffer& c) {
      emit_call_rel32(c, thunk_.call_entry);
      emit_mov_mi32(c, RBX, 4, 0xCA11);
      emit_stmxcsr(c, RBX, MXCSR_SCRATCH);
      emit_load32(c, RAX, RBX, MXCSR_SCRATCH);
      emit_store32(c, RBX, 12, RAX);
    });
    runtime_.emplace(image_.load());
  }

  void install() {
    const runtime::NativeOverride overrides[] = {
        {0x100000, 0}, {0x100100, 0}, {0x100200, reinterpret_cast<std::uint64_t>(&native_hook)}};
    runtime_->set_native_overrides(overrides);
  }

  void run(GuestState& guest) {
    guest.fpscr = 3u << 22;
    guest.ctx.c = 1;
    runtime_->run(guest.ctx, testing::at(*runtime_, caller_));
  }

  StubImage image_;
  std::size_t body_ = 0;
  std::size_t caller_ = 0;
  ThunkResult thunk_;
  std::optional<runtime::AotRuntime> runtime_;
};

TEST_F(X64OverrideThunk, EntriesAndFixups) {
  EXPECT_EQ(thunk_.jump_entry, thunk_.call_entry + 4);
  ASSERT_EQ(thunk_.fixups.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Fixup& fixup = thunk_.fixups[i];
    EXPECT_EQ(fixup.kind, FixupKind::CallStub);
    EXPECT_EQ(fixup.stub, i);
    EXPECT_GT(fixup.position, thunk_.call_entry);
    EXPECT_EQ(image_.code().bytes()[fixup.position - 1], 0xE8);
  }
  // Not bound by the thunk itself: four zero bytes until the driver's layout.
  CodeBuffer fresh;
  const ThunkResult unbound = emit_override_thunk(fresh, 15, 0x1234);
  EXPECT_EQ(unbound.call_entry, 0u);
  for (const Fixup& fixup : unbound.fixups) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fresh.bytes()[fixup.position + i], 0);
  }
}

TEST_F(X64OverrideThunk, EmptySlotRunsTheBodyInTheThunksFrame) {
  GuestState guest;
  run(guest);
  EXPECT_EQ(guest.ctx.r[0], 0xB0D1u);
  EXPECT_EQ(guest.ctx.r[1], 0xCA11u);
  EXPECT_EQ(guest.ctx.r[2], FLAG_MASK_C);  // C, in r15d
  EXPECT_EQ(guest.ctx.r[5], 0u);
  EXPECT_EQ(guest.ctx.exit, 0u);
}

TEST_F(X64OverrideThunk, InstalledNativeRunsInsteadOfTheBody) {
  install();
  thunk_native_seen = {};
  const std::uint32_t host = _mm_getcsr();
  GuestState guest;
  run(guest);
  EXPECT_EQ(thunk_native_seen.calls, 1);
  EXPECT_EQ(thunk_native_seen.body, testing::host_address(*runtime_, body_));
  EXPECT_EQ(thunk_native_seen.mxcsr, host);
  EXPECT_EQ(thunk_native_seen.c, 1);  // synced out before the call
  EXPECT_EQ(guest.ctx.r[0], 0u);      // the body did not run
  EXPECT_EQ(guest.ctx.r[5], 0x4E47u);
  EXPECT_EQ(guest.ctx.r[1], 0xCA11u);
  EXPECT_EQ(guest.ctx.c, 0);  // synced in after it
  // The guest's rounding again for the caller.
  EXPECT_EQ(guest.ctx.r[3], testing::guest_mxcsr(3u << 22, host));
}

TEST_F(X64OverrideThunk, NativeEntersTheBodyThroughEnter) {
  install();
  thunk_native_seen = {};
  thunk_native_seen.enter_body = true;
  GuestState guest;
  run(guest);
  EXPECT_EQ(thunk_native_seen.calls, 1);
  EXPECT_EQ(guest.ctx.r[0], 0xB0D1u);
  EXPECT_EQ(guest.ctx.r[2], 0u);  // the body saw the native's cleared C
  EXPECT_EQ(guest.ctx.r[5], 0x4E47u);
  EXPECT_EQ(guest.ctx.r[1], 0xCA11u);
  EXPECT_EQ(guest.ctx.exit, 0u);
}

}  // namespace
}  // namespace velmor::aot::x64
