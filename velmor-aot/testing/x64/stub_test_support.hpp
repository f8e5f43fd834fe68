// An image of the runtime stubs followed by small hand-written snippets, loaded into a runtime
// and entered through the real enter stub, with a guest state whose VFP words and FPSCR live
// beside its Context.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/x64/emit.hpp"
#include "velmor-aot/src/x64/emit_forms.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::x64::testing {

struct GuestState {
  castforge::abi::Context ctx{};
  std::uint32_t fpscr = 0;
  std::array<std::uint32_t, 64> vfp{};

  explicit GuestState(const castforge::abi::Host* host = nullptr) {
    ctx.fpscr = &fpscr;
    ctx.vfp = vfp.data();
    ctx.host = host;
  }
  GuestState(const GuestState&) = delete;
  GuestState& operator=(const GuestState&) = delete;
};

class StubImage {
 public:
  StubImage() : stubs_(emit_runtime_stubs(code_)) {}

  [[nodiscard]] const StubOffsets& stubs() const { return stubs_; }
  [[nodiscard]] CodeBuffer& code() { return code_; }

  // Appends body and the closing pop rbp; ret of code entered with a frame; the snippet's offset.
  template <class Body>
  std::size_t snippet(Body&& body) {
    const std::size_t at = code_.size();
    std::forward<Body>(body)(code_);
    emit_pop(code_, RBP);
    emit_ret(code_);
    return at;
  }

  void call(Stub stub) { emit_call_rel32(code_, stubs_.of(stub)); }

  // Loads the image; entries' owners are NO_ORIGIN (found whatever the stale flags say).
  runtime::AotRuntime load(std::vector<runtime::AotEntry> entries = {}) {
    runtime::AotImage image;
    image.code.assign(code_.bytes().begin(), code_.bytes().end());
    image.enter_offset = static_cast<std::uint32_t>(stubs_.enter());
    image.owners.assign(entries.size(), runtime::NO_ORIGIN);
    image.entries = std::move(entries);
    auto loaded = runtime::AotRuntime::load(std::move(image));
    EXPECT_TRUE(loaded) << loaded.error();
    return std::move(*loaded);
  }

 private:
  CodeBuffer code_;
  StubOffsets stubs_;
};

[[nodiscard]] inline const void* at(const runtime::AotRuntime& runtime, std::uint64_t offset) {
  return runtime.code().ptr() + offset;
}

[[nodiscard]] inline std::uint64_t host_address(const runtime::AotRuntime& runtime,
                                                std::uint64_t offset) {
  return reinterpret_cast<std::uint64_t>(runtime.code().ptr()) + offset;
}

// What the MXCSR of a guest FPSCR is over a host MXCSR: the rounding mode's two bits swapped,
// FZ as FTZ and DAZ.
[[nodiscard]] constexpr std::uint32_t guest_mxcsr(std::uint32_t fpscr, std::uint32_t host) {
  const std::uint32_t mode = (fpscr >> 22) & 3;
  const std::uint32_t rc = (mode & 1) << 1 | mode >> 1;
  const std::uint32_t fz = (fpscr >> 24) & 1;
  return (host & 0xFFFF1FBF) | rc << 13 | (fz != 0 ? 0x8040u : 0u);
}

}  // namespace velmor::aot::x64::testing
