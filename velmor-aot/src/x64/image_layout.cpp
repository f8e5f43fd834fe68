// Layout in two steps: on the calling thread every function's offset, its entries, its thunk and
// its call and jump targets; then on the pool the copies and the rel32 fields, which touch
// disjoint bytes of the buffer, and the entry map, while the calling thread sizes the buffer.
#include "velmor-aot/src/x64/image_layout.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "velmor-aot/src/x64/override_thunk.hpp"

namespace velmor::aot::x64 {

namespace {

using runtime::NO_ORIGIN;

constexpr std::size_t SLOTS = 16;

// One function's claim on an entry address, in layout order.
struct EntryRecord {
  std::uint32_t key;  // with the Thumb bit
  std::uint64_t offset;
  std::uint32_t owner;  // function index or NO_ORIGIN
  bool overrides;       // a start, or its thunk: it replaces what came before
};

// Where calls and jumps to a function start go.
struct StartTarget {
  std::uint32_t key;  // with the Thumb bit
  std::uint64_t call;
  std::uint64_t jump;
};

// A thunk written apart and placed at `offset`; its code does not depend on where it lies.
struct PlacedThunk {
  std::uint64_t offset;
  CodeBuffer code;
  std::vector<Fixup> fixups;  // positions in `code`
};

class Targets {
 public:
  Targets(const StubOffsets& stubs, std::vector<StartTarget> starts)
      : stubs_(stubs), starts_(std::move(starts)) {
    const auto by_key = [](const StartTarget& a, const StartTarget& b) { return a.key < b.key; };
    if (!std::is_sorted(starts_.begin(), starts_.end(), by_key)) {
      std::sort(starts_.begin(), starts_.end(), by_key);
    }
  }

  // Calls and jumps to anything but a compiled start go through the dispatch stub.
  [[nodiscard]] std::uint64_t of(const Fixup& fixup) const {
    switch (fixup.kind) {
      case FixupKind::JumpStub:
      case FixupKind::CallStub:
        return stubs_.of(fixup.stub);
      case FixupKind::CallFunction: {
        const StartTarget* start = find(fixup.address);
        return start != nullptr ? start->call : stubs_.of(Stub::DispatchCall);
      }
      case FixupKind::JumpFunction: {
        const StartTarget* start = find(fixup.address);
        return start != nullptr ? start->jump : stubs_.of(Stub::DispatchJump);
      }
    }
    return stubs_.of(Stub::DispatchJump);
  }

 private:
  [[nodiscard]] const StartTarget* find(std::uint32_t key) const {
    const auto it =
        std::lower_bound(starts_.begin(), starts_.end(), key,
                         [](const StartTarget& start, std::uint32_t k) { return start.key < k; });
    return it != starts_.end() && it->key == key ? &*it : nullptr;
  }

  const StubOffsets& stubs_;
  std::vector<StartTarget> starts_;
};

// The first 16 addresses in order; a repeated one keeps its later slot.
std::unordered_map<std::uint32_t, std::uint32_t> override_slots(
    std::span<const std::uint32_t> addresses) {
  std::unordered_map<std::uint32_t, std::uint32_t> slots;
  const std::size_t slotted = std::min(addresses.size(), SLOTS);
  for (std::size_t i = 0; i < slotted; ++i) slots[addresses[i]] = static_cast<std::uint32_t>(i);
  return slots;
}

// An address keeps the first function's code, but a start always points at its own (or at its
// thunk, recorded after it).
void fill_entries(std::vector<EntryRecord>& records, ImageLayout& layout) {
  const auto by_key = [](const EntryRecord& a, const EntryRecord& b) { return a.key < b.key; };
  if (!std::is_sorted(records.begin(), records.end(), by_key)) {
    std::stable_sort(records.begin(), records.end(), by_key);
  }
  layout.entries.reserve(records.size());
  layout.owners.reserve(records.size());
  for (std::size_t i = 0; i < records.size();) {
    std::size_t end = i;
    const EntryRecord* chosen = &records[i];
    for (; end < records.size() && records[end].key == records[i].key; ++end) {
      if (records[end].overrides) chosen = &records[end];
    }
    layout.entries.push_back({chosen->key, static_cast<std::uint32_t>(chosen->offset)});
    layout.owners.push_back(chosen->owner);
    i = end;
  }
}

template <typename T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

ImageLayout lay_out_functions(CodeBuffer& code, const StubOffsets& stubs,
                              std::vector<CompiledChunk>& chunks,
                              std::span<const std::uint32_t> override_addresses, CompilePool& pool,
                              const OriginsReady& ready, const std::function<void()>& beside) {
  const auto slots = override_slots(override_addresses);
  std::size_t function_count = 0;
  std::size_t entry_count = 0;
  std::vector<std::size_t> first(chunks.size());  // each chunk's first function index
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    first[c] = function_count;
    function_count += chunks[c].functions.size();
    entry_count += chunks[c].entries.size();
  }
  ImageLayout layout;
  std::vector<discover::OriginFunction> origins;
  origins.reserve(function_count);
  std::vector<EntryRecord> records;
  records.reserve(entry_count + std::min(slots.size(), function_count));
  std::vector<StartTarget> starts;
  starts.reserve(function_count);
  std::vector<PlacedThunk> thunks;
  std::vector<std::uint64_t> bases(function_count);

  std::uint64_t end = code.size();
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    CompiledChunk& chunk = chunks[c];
    for (std::size_t j = 0; j < chunk.functions.size(); ++j) {
      const PackedFunction& f = chunk.functions[j];
      const auto index = static_cast<std::uint32_t>(first[c] + j);
      const std::uint64_t base = end;
      bases[index] = base;
      end += f.code_end - f.code_begin;
      std::optional<std::uint32_t> start_position;
      for (const compiler_x64::EntryPair& pair : chunk.entries_of(f)) {
        const bool is_start = pair.address == f.start;
        records.push_back({pair.address | f.thumb, base + pair.position, index, is_start});
        if (is_start) start_position = pair.position;
      }
      if (!start_position) continue;
      const std::uint32_t s = f.start | f.thumb;
      if (const auto slot = slots.find(s); slot != slots.end()) {
        PlacedThunk thunk{end, {}, {}};
        ThunkResult emitted = emit_override_thunk(
            thunk.code, slot->second, static_cast<std::uint32_t>(base + *start_position));
        starts.push_back({s, end + emitted.call_entry, end + emitted.jump_entry});
        records.push_back({s, end + emitted.jump_entry, NO_ORIGIN, true});
        thunk.fixups = std::move(emitted.fixups);
        end += thunk.code.size();
        thunks.push_back(std::move(thunk));
      } else {
        starts.push_back({s, base, base + *start_position});
      }
    }
    for (discover::OriginFunction& origin : chunk.origins) {
      origins.push_back(std::move(origin));
    }
  }

  const Targets targets(stubs, std::move(starts));
  // The calling thread grows the buffer, zeroing it, while the first tasks run (the origins,
  // `beside` and the entry map); the copies wait for it.
  std::atomic<bool> sized{false};
  std::exception_ptr failure;  // the sizing's, after which the copies are skipped
  const std::size_t extra = beside ? 3 : 2;
  pool.run(
      chunks.size() + extra,
      [&](std::size_t task) {
        if (task == 0) {
          if (ready) ready(origins);
          release(origins);
          return;
        }
        if (task + 2 == extra) {
          beside();
          return;
        }
        if (task + 1 == extra) {
          fill_entries(records, layout);
          release(records);
          return;
        }
        sized.wait(false, std::memory_order_acquire);
        if (failure) return;
        const std::size_t c = task - extra;
        CompiledChunk& chunk = chunks[c];
        for (std::size_t j = 0; j < chunk.functions.size(); ++j) {
          const PackedFunction& f = chunk.functions[j];
          const std::uint64_t base = bases[first[c] + j];
          const std::span<const std::uint8_t> bytes = chunk.code_of(f);
          if (!bytes.empty()) std::memcpy(code.bytes().data() + base, bytes.data(), bytes.size());
          for (const Fixup& fixup : chunk.fixups_of(f)) {
            patch_rel32(code, base + fixup.position, targets.of(fixup));
          }
        }
        chunk = {};
      },
      [&] {
        try {
          code.resize(end);
        } catch (...) {
          failure = std::current_exception();
        }
        sized.store(true, std::memory_order_release);
        sized.notify_all();
      });
  if (failure) std::rethrow_exception(failure);
  for (const PlacedThunk& thunk : thunks) {
    std::memcpy(code.bytes().data() + thunk.offset, thunk.code.bytes().data(), thunk.code.size());
    for (const Fixup& fixup : thunk.fixups) {
      patch_rel32(code, thunk.offset + fixup.position, targets.of(fixup));
    }
  }
  return layout;
}

}  // namespace velmor::aot::x64
