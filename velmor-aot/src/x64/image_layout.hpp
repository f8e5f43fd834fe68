// Compiled functions laid out one after another behind the runtime stubs, with the override
// thunks, every rel32 bound and the entry map in address order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "velmor-aot/src/discover/code_origins.hpp"
#include "velmor-aot/src/runtime/aot_image.hpp"
#include "velmor-aot/src/x64/code_buffer.hpp"
#include "velmor-aot/src/x64/compile_pool.hpp"
#include "velmor-aot/src/x64/compiled_chunk.hpp"
#include "velmor-aot/src/x64/stubs.hpp"

namespace velmor::aot::x64 {

struct ImageLayout {
  std::vector<runtime::AotEntry> entries;  // ascending by address
  std::vector<std::uint32_t> owners;       // per entry: function index or NO_ORIGIN
};

// Each function's start and merged origin ranges, in function order.
using OriginsReady = std::function<void(std::span<const discover::OriginFunction>)>;

// Appends every function's code, chunk after chunk (and the thunk of each start with an override
// slot), to `code`, which holds the stubs, and binds the fix-ups. Function k is the k-th of the
// chunks. On the pool run the copies and the fix-ups, the entry map, `ready` (when given, with
// the origins) and `beside` (when given), the last two beside the others. The chunks' buffers
// are released on the pool. The bytes do not depend on the pool's size.
[[nodiscard]] ImageLayout lay_out_functions(CodeBuffer& code, const StubOffsets& stubs,
                                            std::vector<CompiledChunk>& chunks,
                                            std::span<const std::uint32_t> override_addresses,
                                            CompilePool& pool, const OriginsReady& ready = {},
                                            const std::function<void()>& beside = {});

}  // namespace velmor::aot::x64
