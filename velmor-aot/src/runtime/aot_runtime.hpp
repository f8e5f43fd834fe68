// A compiled image made ready to run: code in executable memory, the entry table, a direct-mapped
// dispatch cache, sixteen native override slots, the hooks' state and a stale flag per function.
// Used on one thread at a time (the emulation thread once bound).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velmor-aot/src/runtime/aot_frame.hpp"
#include "velmor-aot/src/runtime/aot_image.hpp"
#include "velmor-aot/src/runtime/exec_buffer.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::memory {
class GuestMemory;
}

namespace velmor::aot::runtime {

using HookState = std::array<std::uint8_t, HOOK_STATE_SIZE>;

class AotRuntime {
 public:
  // Makes the executable buffer from the image's code; the image is consumed either way.
  [[nodiscard]] static base::Result<AotRuntime, std::string> load(AotImage image);

  AotRuntime(std::uint64_t title_id, std::uint64_t text_hash, std::uint32_t enter_offset,
             ExecBuffer code, std::vector<AotEntry> entries, std::vector<Piece> pieces,
             std::vector<Origin> functions, std::vector<Run> runs,
             std::vector<std::uint32_t> owners);

  AotRuntime(AotRuntime&&) noexcept = default;
  AotRuntime& operator=(AotRuntime&&) noexcept = default;
  AotRuntime(const AotRuntime&) = delete;
  AotRuntime& operator=(const AotRuntime&) = delete;
  ~AotRuntime();

  // Clears the slots and fills the first (at most 16) with the overrides' hooks, in order.
  void set_native_overrides(std::span<const NativeOverride> overrides);
  void set_hook_state(const HookState& state) { hook_state_ = state; }
  [[nodiscard]] const HookState& hook_state() const { return hook_state_; }
  [[nodiscard]] const std::array<std::uint64_t, OVERRIDE_SLOTS>& overrides() const {
    return overrides_;
  }

  // Runs compiled code at `code` on a copy of `ctx` in a new frame through the image's enter
  // stub; the frame's Context is copied back, the hooks' state first. `ctx.fpscr` must point at
  // the FPSCR word.
  void run(castforge::abi::Context& ctx, const void* code);

  // The compiled code of a guest address (bit 0: Thumb), or null; misses are cached too.
  [[nodiscard]] const void* lookup(std::uint32_t address);
  // The entry table's answer without the cache probe, stored in the cache: what compiled code
  // asks after its own probe missed.
  [[nodiscard]] std::uint64_t resolve(std::uint32_t address) const;

  // Re-hashes the origin pieces against guest memory; the number of stale functions. Without
  // pieces: 0, and the cache stays. Otherwise the cache is emptied.
  std::uint32_t refresh_stale(const memory::GuestMemory& memory);

  // "{} entry points, {:.1f} MiB native x86_64 AOT".
  [[nodiscard]] std::string describe() const;

  [[nodiscard]] std::uint64_t title_id() const { return title_id_; }
  [[nodiscard]] std::uint64_t text_hash() const { return text_hash_; }
  [[nodiscard]] std::uint32_t enter_offset() const { return enter_offset_; }
  [[nodiscard]] const ExecBuffer& code() const { return code_; }
  [[nodiscard]] std::span<const AotEntry> entries() const { return entries_; }
  [[nodiscard]] std::span<const std::uint8_t> stale() const { return stale_; }
  [[nodiscard]] bool any_stale() const { return any_stale_; }
  [[nodiscard]] std::span<DispatchEntry, DISPATCH_ENTRIES> dispatch() { return *dispatch_; }

 private:
  using DispatchCache = std::array<DispatchEntry, DISPATCH_ENTRIES>;
  void clear_dispatch();

  std::vector<AotEntry> entries_;
  std::vector<Piece> pieces_;
  std::vector<Origin> functions_;
  std::vector<Run> runs_;
  std::vector<std::uint32_t> owners_;
  std::vector<std::uint8_t> stale_;
  std::uint64_t title_id_;
  std::uint64_t text_hash_;
  ExecBuffer code_;
  // Apart from the runtime so that compiled code's pointer to it survives a move of the runtime.
  std::unique_ptr<DispatchCache> dispatch_;
  std::array<std::uint64_t, OVERRIDE_SLOTS> overrides_{};
  HookState hook_state_{};
  std::uint32_t enter_offset_;
  bool any_stale_ = false;
};

}  // namespace velmor::aot::runtime
