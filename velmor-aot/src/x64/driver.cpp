// The passes of one compilation, in order: segments, text hash, roots, discovery, owners, jobs,
// the parallel compile, then stubs, layout, fix-ups, entries and code origins on this thread.
#include "velmor-aot/src/x64/driver.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>
#include <utility>

#include "velmor-aot/src/compiler_x64/function_translation.hpp"
#include "velmor-aot/src/discover/aot_discovery.hpp"
#include "velmor-aot/src/discover/code_origins.hpp"
#include "velmor-aot/src/discover/code_segments.hpp"
#include "velmor-aot/src/x64/compile_jobs.hpp"
#include "velmor-aot/src/x64/compile_pool.hpp"
#include "velmor-aot/src/x64/override_thunk.hpp"
#include "velmor-aot/src/x64/stubs.hpp"
#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::x64 {

namespace {

using compiler_x64::CompiledFunction;
using runtime::NO_ORIGIN;

constexpr std::size_t CHUNK = 256;
constexpr std::size_t SLOTS = 16;

void report(SetupProgress* progress, std::uint64_t done) {
  if (progress == nullptr) return;
  progress->done.store(done, std::memory_order_relaxed);
  progress->total.store(100, std::memory_order_relaxed);
}

std::vector<CompiledFunction> compile_functions(const discover::DiscoveryInput& input,
                                                const CompilePlan& plan,
                                                const CompileRequest& request,
                                                std::size_t threads) {
  const std::size_t n = plan.jobs.size();
  const std::size_t chunks = (n + CHUNK - 1) / CHUNK;
  std::vector<std::vector<CompiledFunction>> results(chunks);
  std::atomic<std::uint64_t> finished{0};
  run_chunks(threads, chunks, [&](std::size_t c) {
    std::vector<CompiledFunction>& out = results[c];
    const std::size_t end = std::min(n, (c + 1) * CHUNK);
    for (std::size_t k = c * CHUNK; k < end; ++k) {
      const compiler_x64::CompileJob& job = plan.jobs[k];
      out.push_back(compiler_x64::compile_aot_function(input.text, plan.shared_starts,
                                                       static_cast<std::uint32_t>(k), job.start,
                                                       job, request.options));
    }
    const std::uint64_t counter = finished.fetch_add(out.size()) + out.size();
    report(request.progress, chunk_progress(counter, n));
  });
  std::vector<CompiledFunction> functions;
  functions.reserve(n);
  for (auto& chunk : results) {
    for (auto& f : chunk) functions.push_back(std::move(f));
  }
  return functions;
}

// One function's claim on an entry address, in layout order.
struct EntryRecord {
  std::uint32_t key;  // with the Thumb bit
  std::uint64_t offset;
  std::uint32_t owner;  // function index or NO_ORIGIN
  bool overrides;       // a start, or its thunk: it replaces what came before
};

// An unbound rel32 with the image offset its positions count from.
struct QueuedFixup {
  Fixup fixup;
  std::uint64_t base;
};

}  // namespace

std::uint64_t chunk_progress(std::uint64_t finished, std::uint64_t jobs) {
  return std::min<std::uint64_t>(10 + finished * 82 / std::max<std::uint64_t>(jobs, 1), 92);
}

runtime::AotImage compile_aot_image(const CompileRequest& request) {
  return compile_aot_image_on(request, compile_thread_count());
}

runtime::AotImage compile_aot_image_on(const CompileRequest& request, std::size_t threads) {
  discover::CodeSegments segments = discover::copy_code_segments(request.code_set, request.code);
  const std::uint64_t text_hash = base::fnv1a64(segments.text.bytes);
  const discover::DiscoveryInput input = discover::collect_discovery_roots(
      std::move(segments), request.override_addresses, request.hint_addresses);
  report(request.progress, 0);
  const auto discovered = discover::discover_aot_functions(input);
  report(request.progress, 8);

  const CompilePlan plan = plan_compile_jobs(input.text, discovered, request.override_addresses);
  std::vector<CompiledFunction> functions = compile_functions(input, plan, request, threads);

  std::size_t capacity = 4096;
  for (const CompiledFunction& f : functions) capacity += f.code.size() + 32;
  CodeBuffer code(capacity);
  const StubOffsets stubs = emit_runtime_stubs(code);

  std::unordered_map<std::uint32_t, std::uint32_t> slot_of;
  const std::size_t slotted = std::min(request.override_addresses.size(), SLOTS);
  for (std::size_t i = 0; i < slotted; ++i) {
    slot_of[request.override_addresses[i]] = static_cast<std::uint32_t>(i);
  }

  // Keys carry the Thumb bit.
  std::unordered_map<std::uint32_t, std::uint64_t> call_target;
  std::unordered_map<std::uint32_t, std::uint64_t> jump_target;
  std::vector<EntryRecord> entries;
  std::vector<QueuedFixup> queued;
  std::vector<discover::OriginFunction> origins;
  origins.reserve(functions.size());
  for (std::size_t k = 0; k < functions.size(); ++k) {
    CompiledFunction& f = functions[k];
    const auto index = static_cast<std::uint32_t>(k);
    const std::uint64_t base = code.size();
    code.append(f.code);
    std::optional<std::uint32_t> start_position;
    for (const compiler_x64::EntryPair& pair : f.entries) {
      const bool is_start = pair.address == f.start;
      entries.push_back({pair.address | f.thumb, base + pair.position, index, is_start});
      if (is_start) start_position = pair.position;
    }
    if (start_position) {
      const std::uint32_t s = f.start | f.thumb;
      if (const auto slot = slot_of.find(s); slot != slot_of.end()) {
        ThunkResult thunk = emit_override_thunk(code, slot->second,
                                                static_cast<std::uint32_t>(base + *start_position));
        call_target[s] = thunk.call_entry;
        jump_target[s] = thunk.jump_entry;
        entries.push_back({s, thunk.jump_entry, NO_ORIGIN, true});
        for (const Fixup& fixup : thunk.fixups) queued.push_back({fixup, 0});
      } else {
        call_target[s] = base;
        jump_target[s] = base + *start_position;
      }
    }
    for (const Fixup& fixup : f.fixups) queued.push_back({fixup, base});
    origins.push_back({f.start, std::move(f.origin_ranges)});
    f.code = {};
  }

  for (const QueuedFixup& q : queued) {
    std::uint64_t target = 0;
    switch (q.fixup.kind) {
      case FixupKind::JumpStub:
      case FixupKind::CallStub:
        target = stubs.of(q.fixup.stub);
        break;
      case FixupKind::CallFunction: {
        const auto it = call_target.find(q.fixup.address);
        target = it != call_target.end() ? it->second : stubs.of(Stub::DispatchCall);
        break;
      }
      case FixupKind::JumpFunction: {
        const auto it = jump_target.find(q.fixup.address);
        target = it != jump_target.end() ? it->second : stubs.of(Stub::DispatchJump);
        break;
      }
    }
    patch_rel32(code, q.base + q.fixup.position, target);
  }
  report(request.progress, 96);

  runtime::AotImage image;
  std::vector<std::uint32_t> owners;
  // An address keeps the first function's code, but a start always points at its own (or at
  // its thunk, recorded after it).
  const auto by_key = [](const EntryRecord& a, const EntryRecord& b) { return a.key < b.key; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_key)) {
    std::stable_sort(entries.begin(), entries.end(), by_key);
  }
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    const EntryRecord* chosen = &entries[i];
    for (; end < entries.size() && entries[end].key == entries[i].key; ++end) {
      if (entries[end].overrides) chosen = &entries[end];
    }
    image.entries.push_back({chosen->key, static_cast<std::uint32_t>(chosen->offset)});
    owners.push_back(chosen->owner);
    i = end;
  }
  discover::CodeOrigins built =
      discover::build_code_origins(input.text, origins, std::move(owners));
  report(request.progress, 100);

  image.code = std::move(code).take();
  image.pieces = std::move(built.pieces);
  image.functions = std::move(built.origins);
  image.runs = std::move(built.runs);
  image.owners = std::move(built.owners);
  image.title_id = request.title_id;
  image.text_hash = text_hash;
  image.enter_offset = static_cast<std::uint32_t>(stubs.enter());
  return image;
}

}  // namespace velmor::aot::x64
