// The memory engines' test bed: guest memory with VRAM and a linear heap mapped, a draw path
// that counts what it is asked, and a hardware renderer that records the memory-engine calls
// and answers what the test sets.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor-gpu/src/gpu.hpp"
#include "velmor-gpu/src/gpu_job.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::gpu::transfer_testing {

namespace mem = velmor::memory;

// The heap's guest range runs from 0x14000000 up to 0x15000000 (HEAP + HEAP_BYTES), well below
// GUEST_VRAM, so the fixture's two mappings cannot overlap. The same base is given to the
// MemoryContext.
inline constexpr std::uint32_t HEAP = 0x14000000;
inline constexpr std::uint32_t GUEST_VRAM = 0x1F000000;
inline constexpr std::uint32_t HEAP_BYTES = 0x1000000;

// A test sets `pending` to the number of draws to hand out. With 2, finish_pending_draw answers
// true, true, then false, and `finished` ends at 2, so a caller that loops until false stops.
class CountingPath final : public NoDrawPath {
 public:
  bool finish_pending_draw(Gpu&, const MemoryContext&) override {
    // Only exactly 0 stops the count, so `pending` must not be set negative.
    if (pending == 0) return false;
    --pending;
    ++finished;
    return true;
  }
  void end_frame(Gpu&, const MemoryContext&) override { ++end_frames; }

  int pending = 0;
  int finished = 0;
  int end_frames = 0;
};

// Calls a test checks are appended to `calls` as text, in the order they arrive, and answers come
// from the public fields whatever range or surfaces were asked about. Overrides that record
// nothing return a fixed neutral answer, so reaching one of them leaves no trace.
class EngineRenderer final : public HardwareRenderer {
 public:
  [[nodiscard]] std::string device_name() const override { return "engine fake"; }
  [[nodiscard]] bool shades_vertices_on_gpu() const override { return false; }
  [[nodiscard]] bool presents_straight() const override { return false; }
  std::uint32_t reset_surfaces(std::uint32_t scale) override { return scale; }
  void clear_replaced() override {}
  void discard_recording(bool /*keep*/ = false) override {}
  void set_recording(bool) override {}
  void forget_recordings() override {}
  RendererResult<std::optional<ScreenSurface>> replayed_screen_surface(
      const FramebufferDesc&) override {
    return std::nullopt;
  }
  RendererResult<std::optional<ScreenSurface>> screen_surface(const FramebufferDesc&,
                                                              bool) override {
    return std::nullopt;
  }
  RendererResult<std::optional<ScreenPixels>> screen_pixels(const FramebufferDesc&) override {
    return std::nullopt;
  }
  RendererResult<bool> replay_interpolated_frame(double) override { return false; }
  void reset_replay_slot() override {}
  // An error, not a silent success, so a test that strays into drawing gets told.
  base::Status<std::string> draw(const MemoryContext&, const RendererRequest&) override {
    return std::unexpected(std::string("draws are not looked at here"));
  }

  // Always succeeds: `failure` is not consulted here, unlike in write_back_surfaces and
  // fill_memory.
  base::Status<std::string> write_back_range(const MemoryContext&, std::uint32_t start,
                                             std::uint32_t length) override {
    calls.push_back(fmt::format("write back 0x{:X}+0x{:X}", start, length));
    return {};
  }
  std::vector<std::size_t> dirty_surfaces_overlapping(std::uint32_t start,
                                                      std::uint32_t length) override {
    calls.push_back(fmt::format("dirty 0x{:X}+0x{:X}", start, length));
    return dirty;
  }
  // The text holds only how many surfaces were passed, not which; the pattern width goes to its
  // own list, one entry per call. The answer is `refused` even for surfaces that were not passed
  // in.
  std::vector<std::size_t> surfaces_overlapping_range(const std::vector<std::size_t>& surfaces,
                                                      std::uint32_t, std::uint32_t,
                                                      std::uint32_t pattern_width) override {
    calls.push_back(fmt::format("pending clear on {}", surfaces.size()));
    pattern_widths.push_back(pattern_width);
    return refused;
  }
  // The core's view of the surfaces is not looked at here.
  bool skip_screen_sync() const override { return false; }
  std::vector<std::size_t> depth_surfaces_overlapping(std::uint32_t, std::uint32_t) const override {
    return {};
  }
  std::vector<std::size_t> dirty_overlapping(const std::vector<std::size_t>&, std::uint32_t,
                                             std::uint32_t) const override {
    return {};
  }
  std::vector<std::string> describe_surfaces(const std::vector<std::size_t>&) const override {
    return {};
  }
  void clear_write_back_pending(std::size_t) override {}
  std::optional<SurfaceMatch> write_matches_surface(std::uint32_t, std::uint32_t, std::uint32_t,
                                                    std::uint32_t, std::uint32_t,
                                                    base::Bytes) override {
    return std::nullopt;
  }
  // Recorded before `failure` is looked at, so a failed write back still shows in `calls`.
  base::Status<std::string> write_back_surfaces(memory::GuestMemory&, std::uint32_t,
                                                const std::vector<std::size_t>& s) override {
    calls.push_back(fmt::format("write back {} surfaces", s.size()));
    if (failure) return std::unexpected(*failure);
    return {};
  }
  // Keeps the start and size but not the bytes: 16 bytes at 0x18000000 give "fill
  // 0x18000000+0x10".
  base::Status<std::string> fill_memory(std::uint32_t start, base::Bytes filled) override {
    calls.push_back(fmt::format("fill 0x{:X}+0x{:X}", start, filled.size()));
    if (failure) return std::unexpected(*failure);
    return {};
  }
  RendererResult<TransferOutcome> display_transfer(const MemoryContext& /*memory*/,
                                                   const DisplayTransferRequest& r) override {
    calls.push_back("transfer");
    requests.push_back(r);
    // Returned as a copy, so repeated transfers get the same answer until the test changes it.
    return transfer_answer;
  }
  // Kept apart from `calls`, so a transfer's recorded sequence is the same with or without a
  // logged reason.
  void log_display_transfer_to_cpu(std::uint32_t reason, const DisplayTransferRequest&) override {
    cpu_reasons.push_back(reason);
  }

  std::vector<std::string> calls;
  std::vector<std::size_t> dirty;
  std::vector<std::size_t> refused;
  std::vector<std::uint32_t> pattern_widths;  // of each pending clear asked
  // Unset means success. Once set, it fails each later fill and surface write back until the test
  // resets it.
  std::optional<std::string> failure;
  RendererResult<TransferOutcome> transfer_answer = TransferOutcome{.declined = 2};
  std::vector<DisplayTransferRequest> requests;
  std::vector<std::uint32_t> cpu_reasons;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    memory.map(GUEST_VRAM, mem::VRAM_BASE, mem::VRAM_SIZE, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Io);
    memory.map(HEAP, mem::FCRAM_BASE, HEAP_BYTES, mem::PERM_READ | mem::PERM_WRITE,
               mem::MemoryKind::Continuous);
    auto fake = std::make_unique<CountingPath>();
    // Taken before the move, which leaves `fake` null. The Gpu owns the object; `path` is valid
    // only while gpu.draw_path still holds it.
    path = fake.get();
    gpu.draw_path = std::move(fake);
  }

  // Installs the recording renderer for tests that need one. The Gpu owns it, so a second call
  // destroys the first and leaves its reference dangling.
  EngineRenderer& with_renderer() {
    auto fake = std::make_unique<EngineRenderer>();
    EngineRenderer& r = *fake;
    gpu.renderer = std::move(fake);
    return r;
  }
  // A writable view of the physical memory, indexed by offset and not by guest address, for
  // placing or checking bytes directly.
  [[nodiscard]] base::MutableBytes vram() const { return memory.physical().vram(); }
  [[nodiscard]] base::MutableBytes fcram() const { return memory.physical().fcram(); }
  // Goes through the guest mapping and returns a copy, so later writes do not change it.
  [[nodiscard]] std::vector<std::uint8_t> read(std::uint32_t guest, std::size_t n) const {
    std::vector<std::uint8_t> out(n);
    memory.read_bytes(guest, out);
    return out;
  }

  // Declared before `context`, whose initializer uses it: members are built in declaration order.
  mem::GuestMemory memory{0, 0x4000000};
  MemoryContext context{memory, HEAP};
  Gpu gpu;
  CountingPath* path = nullptr;
};

// Words left out of the braces are zero: {a, b} gives a, b, 0, 0, 0.
inline GpuCommand command(GpuCommandKind kind, std::array<std::uint32_t, 5> words) {
  GpuCommand c;
  c.kind = static_cast<std::uint32_t>(kind);
  for (std::size_t i = 0; i < words.size(); ++i) c.words[i] = words[i];
  return c;
}

}  // namespace velmor::gpu::transfer_testing
