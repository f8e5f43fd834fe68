// The runtime: lookup through the dispatch cache, stale functions, overrides, and runs of small
// code blocks that call C++ functions of the frame behind the image's own enter stub.
#include "velmor-aot/src/runtime/aot_runtime.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <vector>

#include "velmor-aot/src/runtime/callbacks.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/stubs.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::aot::runtime {
namespace {

using Buffer = std::vector<std::uint8_t>;
using castforge::abi::Context;

// mov rdi, rbx; mov rax, target; call rax; pop rbp; ret: compiled code entered with a frame of
// its own that continues in a C++ function of the frame.
std::uint32_t append_block(x64::CodeBuffer& code, void (*target)(AotFrame*)) {
  const auto at = static_cast<std::uint32_t>(code.size());
  x64::emit_mov_rr64(code, x64::RDI, x64::RBX);
  x64::emit_mov_ri64(code, x64::RAX, reinterpret_cast<std::uint64_t>(target));
  x64::emit_call_r64(code, x64::RAX);
  x64::emit_pop(code, x64::RBP);
  x64::emit_ret(code);
  return at;
}

// The FPSCR word the enter stub reads.
std::uint32_t runtime_fpscr = 0;

// What the blocks saw.
struct Seen {
  AotFrame frame{};
  std::uint32_t read = 0;
};
Seen runtime_seen;

std::uint32_t host_read32(Context* /*ctx*/, std::uint32_t address) {
  return address ^ 0xFFFFFFFF;
}

const castforge::abi::Host READ_HOST = {
    nullptr, nullptr, host_read32, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Reads a word through the frame's callback, adds r1 into r0 and leaves a mark in the hooks'
// state and the exit word.
void add_block(AotFrame* frame) {
  std::memcpy(&runtime_seen.frame, frame, sizeof *frame);
  const auto read32 = reinterpret_cast<std::uint32_t (*)(AotFrame*, std::uint32_t)>(
      frame->callbacks[static_cast<std::size_t>(Callback::Read32)]);
  runtime_seen.read = read32(frame, 0x1000);
  frame->ctx.r[0] += frame->ctx.r[1];
  frame->ctx.exit = castforge::abi::EXIT_BUDGET;
  frame->hook_state[31] = static_cast<std::uint8_t>(frame->hook_state[31] + 1);
}

void other_block(AotFrame* frame) {
  frame->ctx.r[2] = 0xB10C;
}

// The stubs and two blocks: add, then other.
struct BlockImage {
  AotImage image;
  std::uint32_t add = 0;
  std::uint32_t other = 0;
  std::uint32_t enter = 0;
};

BlockImage block_image_parts() {
  x64::CodeBuffer code;
  BlockImage out;
  out.enter = static_cast<std::uint32_t>(x64::emit_runtime_stubs(code).enter());
  out.add = append_block(code, add_block);
  out.other = append_block(code, other_block);
  AotImage& image = out.image;
  image.code = std::move(code).take();
  image.enter_offset = out.enter;
  image.entries = {{0x100000, out.add}, {0x100101, out.other}};
  image.owners = {0, NO_ORIGIN};
  image.functions = {{0, 1, 0x100000}};
  image.runs = {{0, 1}};
  image.pieces = {{0x100000, 0x100010, 0}};
  return out;
}

AotImage block_image() {
  return block_image_parts().image;
}

AotRuntime load_runtime(AotImage image) {
  auto runtime = AotRuntime::load(std::move(image));
  EXPECT_TRUE(runtime) << runtime.error();
  return std::move(*runtime);
}

TEST(AotRuntime, RunCopiesTheContextAndHookStateThroughTheFrame) {
  AotRuntime runtime = load_runtime(block_image());
  std::vector<NativeOverride> overrides = {{0x100000, 0xAAAA}, {0x100200, 0xBBBB}};
  runtime.set_native_overrides(overrides);
  HookState state{};
  state[7] = 0xFF;
  runtime.set_hook_state(state);

  Context ctx{};
  ctx.fpscr = &runtime_fpscr;
  ctx.r[0] = 40;
  ctx.r[1] = 2;
  ctx.host = &READ_HOST;
  const void* code = runtime.lookup(0x100000);
  ASSERT_NE(code, nullptr);
  const std::uint32_t host_mxcsr = _mm_getcsr();
  runtime.run(ctx, code);

  EXPECT_EQ(ctx.r[0], 42u);
  EXPECT_EQ(ctx.exit, castforge::abi::EXIT_BUDGET);
  EXPECT_EQ(runtime_seen.read, 0xFFFFEFFFu);
  EXPECT_EQ(runtime.hook_state()[7], 0xFF);
  EXPECT_EQ(runtime.hook_state()[31], 1);

  const AotFrame& frame = runtime_seen.frame;
  const auto base = reinterpret_cast<std::uint64_t>(runtime.code().ptr());
  // Zero on entry; the enter stub keeps the host's MXCSR in its high half and composes the
  // guest's (round to nearest here) in its low half.
  EXPECT_EQ(frame.stub_word0 >> 32, host_mxcsr);
  EXPECT_EQ(frame.stub_word0 & 0xFFFFFFFF, host_mxcsr & ~0xE040u);
  EXPECT_EQ(frame.stub_word1, 0u);
  EXPECT_EQ(frame.dispatch, runtime.dispatch().data());
  EXPECT_EQ(frame.code_base, base);
  EXPECT_EQ(frame.enter, base + block_image_parts().enter);
  EXPECT_EQ(frame.runtime, &runtime);
  EXPECT_EQ(frame.callbacks[6], reinterpret_cast<std::uint64_t>(&aot_lookup));
  EXPECT_EQ(frame.callbacks[10], reinterpret_cast<std::uint64_t>(&aot_vfp_to_int));
  EXPECT_EQ(frame.overrides[0], 0xAAAAu);
  EXPECT_EQ(frame.overrides[1], 0xBBBBu);
  EXPECT_EQ(frame.overrides[2], 0u);
  EXPECT_EQ(frame.hook_state[7], 0xFF);
  EXPECT_EQ(frame.stale, nullptr);

  // A second run carries the hooks' state on.
  runtime.run(ctx, code);
  EXPECT_EQ(ctx.r[0], 44u);
  EXPECT_EQ(runtime.hook_state()[31], 2);
  runtime.run(ctx, runtime.lookup(0x100101));
  EXPECT_EQ(ctx.r[2], 0xB10Cu);
}

TEST(AotRuntime, LookupCachesHitsAndMisses) {
  AotRuntime runtime = load_runtime(block_image());
  const auto base = reinterpret_cast<std::uint64_t>(runtime.code().ptr());
  for (const DispatchEntry& entry : runtime.dispatch()) {
    ASSERT_EQ(entry.address, DISPATCH_EMPTY_ADDRESS);
    ASSERT_EQ(entry.code, 0u);
  }
  const std::uint64_t other = base + block_image_parts().other;
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(runtime.lookup(0x100101)), other);
  const DispatchEntry& hit = runtime.dispatch()[dispatch_index(0x100101)];
  EXPECT_EQ(hit.address, 0x100101u);
  EXPECT_EQ(hit.code, other);

  // The ARM address of a Thumb entry is no entry; the miss is kept and answered from the cache.
  EXPECT_EQ(runtime.lookup(0x100100), nullptr);
  DispatchEntry& miss = runtime.dispatch()[dispatch_index(0x100100)];
  EXPECT_EQ(miss.address, 0x100100u);
  EXPECT_EQ(miss.code, 0u);
  miss.code = 0x1234;  // only a probe can answer this
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(runtime.lookup(0x100100)), 0x1234u);
  EXPECT_EQ(dispatch_index(0x100100), ((0x100100u * 0x9E3779B1u) & 0xFFFFFFFFu) >> 19);
}

TEST(AotRuntime, MoreThanSixteenOverridesFillSixteenSlots) {
  AotRuntime runtime = load_runtime(block_image());
  std::vector<NativeOverride> overrides;
  for (std::uint64_t i = 0; i < 17; ++i) overrides.push_back({0x100000 + 4 * i, 0x5000 + i});
  runtime.set_native_overrides(overrides);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(runtime.overrides()[i], 0x5000 + i);
  runtime.set_native_overrides(std::span(overrides).first(2));
  EXPECT_EQ(runtime.overrides()[1], 0x5001u);
  EXPECT_EQ(runtime.overrides()[2], 0u);
  EXPECT_EQ(runtime.overrides()[15], 0u);
}

TEST(AotRuntime, ResolveAnswersByOwner) {
  // Built directly, the tables need not meet the reader's checks: an owner past the stale flags
  // and a missing owner element are answered too.
  auto code = ExecBuffer::create(Buffer(64, 0xCC));
  ASSERT_TRUE(code);
  const auto base = reinterpret_cast<std::uint64_t>(code->ptr());
  AotRuntime runtime(1, 2, 0, std::move(*code), {{0x10, 16}, {0x20, 32}, {0x30, 48}}, {}, {}, {},
                     {7, NO_ORIGIN});
  EXPECT_EQ(runtime.stale().size(), 1u);
  EXPECT_EQ(runtime.resolve(0x10), base + 16);
  EXPECT_EQ(runtime.resolve(0x20), base + 32);
  EXPECT_EQ(runtime.resolve(0x30), 0u);
  EXPECT_EQ(runtime.resolve(0x11), 0u);
}

TEST(AotRuntime, DescribesEntriesAndCodeSize) {
  EXPECT_EQ(load_runtime(block_image()).describe(), "2 entry points, 0.0 MiB native x86_64 AOT");
  AotImage big;
  big.code = Buffer(1572864, 0xC3);
  EXPECT_EQ(load_runtime(std::move(big)).describe(), "0 entry points, 1.5 MiB native x86_64 AOT");
}

// Guest code at 0x100000: two functions, f0 over pieces 0 and 1, f1 over piece 2.
class StaleFunctions : public ::testing::Test {
 protected:
  static constexpr std::uint32_t CODE = 0x100000;

  void SetUp() override {
    ASSERT_TRUE(memory_.map(CODE, 0x20000000, 0x1000, memory::PERM_READ | memory::PERM_WRITE,
                            memory::MemoryKind::Code));
    Buffer text(0x30);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i * 7);
    memory_.write_bytes(CODE, text);
    const auto hash = [&](std::size_t from, std::size_t to) {
      return base::fnv1a64(std::span<const std::uint8_t>(text).subspan(from, to - from));
    };
    const BlockImage parts = block_image_parts();
    AotImage image = parts.image;
    image.entries = {{CODE, parts.add}, {CODE + 0x20, parts.other}, {CODE + 0x41, parts.add}};
    image.owners = {0, 1, NO_ORIGIN};
    image.pieces = {{CODE, CODE + 0x10, hash(0, 0x10)},
                    {CODE + 0x10, CODE + 0x20, hash(0x10, 0x20)},
                    {CODE + 0x20, CODE + 0x30, hash(0x20, 0x30)}};
    image.functions = {{0, 1, CODE}, {1, 1, CODE + 0x20}};
    image.runs = {{0, 2}, {2, 3}};
    runtime_.emplace(load_runtime(std::move(image)));
  }

  memory::GuestMemory memory_{0, 0x4000000};
  std::optional<AotRuntime> runtime_;
};

TEST_F(StaleFunctions, ChangedBytesMakeTheirFunctionStaleUntilRestored) {
  AotRuntime& runtime = *runtime_;
  EXPECT_EQ(runtime.refresh_stale(memory_), 0u);
  ASSERT_NE(runtime.lookup(CODE), nullptr);

  const std::uint8_t original = memory_.read_u8(CODE + 0x14);
  memory_.write_u8(CODE + 0x14, static_cast<std::uint8_t>(original ^ 0xFF));
  EXPECT_EQ(runtime.refresh_stale(memory_), 1u);
  EXPECT_TRUE(runtime.any_stale());
  EXPECT_EQ(runtime.stale()[0], 1);
  EXPECT_EQ(runtime.stale()[1], 0);
  EXPECT_EQ(runtime.lookup(CODE), nullptr);
  EXPECT_NE(runtime.lookup(CODE + 0x20), nullptr);
  EXPECT_NE(runtime.lookup(CODE + 0x41), nullptr);  // no owner: found whatever the flags say

  // The stale flags reach the frame of a run.
  castforge::abi::Context ctx{};
  ctx.host = &READ_HOST;
  ctx.fpscr = &runtime_fpscr;
  runtime.run(ctx, runtime.lookup(CODE + 0x41));
  EXPECT_EQ(runtime_seen.frame.stale, runtime.stale().data());
  // The lookup callback answers the same and caches its 0 in the frame's table.
  AotFrame frame{};
  frame.runtime = &runtime;
  frame.dispatch = runtime.dispatch().data();
  runtime.dispatch()[dispatch_index(CODE)] = {0, 0};
  EXPECT_EQ(aot_lookup(&frame, CODE), 0u);
  EXPECT_EQ(runtime.dispatch()[dispatch_index(CODE)].address, CODE);

  memory_.write_u8(CODE + 0x14, original);
  EXPECT_EQ(runtime.refresh_stale(memory_), 0u);
  EXPECT_FALSE(runtime.any_stale());
  EXPECT_NE(runtime.lookup(CODE), nullptr);
}

TEST_F(StaleFunctions, RefreshEmptiesTheCacheOnlyWithPieces) {
  AotRuntime& runtime = *runtime_;
  (void)runtime.lookup(CODE);
  runtime.refresh_stale(memory_);
  EXPECT_EQ(runtime.dispatch()[dispatch_index(CODE)].address, DISPATCH_EMPTY_ADDRESS);

  AotRuntime bare = load_runtime([] {
    AotImage image = block_image();
    image.pieces.clear();
    image.runs = {{0, 0}};
    return image;
  }());
  (void)bare.lookup(0x100000);
  EXPECT_EQ(bare.refresh_stale(memory_), 0u);
  EXPECT_EQ(bare.dispatch()[dispatch_index(0x100000)].address, 0x100000u);
}

TEST_F(StaleFunctions, UnmappedOriginBytesReadAsZero) {
  memory_.unmap(CODE, 0x1000);
  EXPECT_EQ(runtime_->refresh_stale(memory_), 2u);
}

}  // namespace
}  // namespace velmor::aot::runtime
