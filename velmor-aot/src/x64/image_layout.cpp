// Layout in two steps: on the calling thread every function's offset, its entries, its thunk and
// its call and jump targets; then on the pool the copies and the rel32 fields, which touch
// disjoint bytes of the buffer.
#include "velmor-aot/src/x64/image_layout.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "velmor-aot/src/x64/override_thunk.hpp"

namespace velmor::aot::x64 {

namespace {

using compiler_x64::CompiledFunction;
using runtime::NO_ORIGIN;

constexpr std::size_t SLOTS = 16;
constexpr std::size_t LAYOUT_TASK_FUNCTIONS = 256;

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
                              std::vector<CompiledFunction>& functions,
                              std::span<const std::uint32_t> override_addresses,
                              CompilePool& pool) {
  const auto slots = override_slots(override_addresses);
  ImageLayout layout;
  layout.origins.reserve(functions.size());
  std::size_t entry_count = 0;
  for (const CompiledFunction& f : functions) entry_count += f.entries.size();
  std::vector<EntryRecord> records;
  records.reserve(entry_count + std::min(slots.size(), functions.size()));
  std::vector<StartTarget> starts;
  starts.reserve(functions.size());
  std::vector<PlacedThunk> thunks;
  std::vector<std::uint64_t> bases(functions.size());

  std::uint64_t end = code.size();
  for (std::size_t k = 0; k < functions.size(); ++k) {
    CompiledFunction& f = functions[k];
    const auto index = static_cast<std::uint32_t>(k);
    const std::uint64_t base = end;
    bases[k] = base;
    end += f.code.size();
    std::optional<std::uint32_t> start_position;
    for (const compiler_x64::EntryPair& pair : f.entries) {
      const bool is_start = pair.address == f.start;
      records.push_back({pair.address | f.thumb, base + pair.position, index, is_start});
      if (is_start) start_position = pair.position;
    }
    if (start_position) {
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
    layout.origins.push_back({f.start, std::move(f.origin_ranges)});
  }

  const Targets targets(stubs, std::move(starts));
  code.resize(end);
  for (const PlacedThunk& thunk : thunks) {
    std::memcpy(code.bytes().data() + thunk.offset, thunk.code.bytes().data(), thunk.code.size());
    for (const Fixup& fixup : thunk.fixups) {
      patch_rel32(code, thunk.offset + fixup.position, targets.of(fixup));
    }
  }
  const std::size_t tasks = (functions.size() + LAYOUT_TASK_FUNCTIONS - 1) / LAYOUT_TASK_FUNCTIONS;
  pool.run(tasks, [&](std::size_t task) {
    const std::size_t last = std::min(functions.size(), (task + 1) * LAYOUT_TASK_FUNCTIONS);
    for (std::size_t k = task * LAYOUT_TASK_FUNCTIONS; k < last; ++k) {
      CompiledFunction& f = functions[k];
      if (!f.code.empty())
        std::memcpy(code.bytes().data() + bases[k], f.code.data(), f.code.size());
      for (const Fixup& fixup : f.fixups)
        patch_rel32(code, bases[k] + fixup.position, targets.of(fixup));
      release(f.code);
      release(f.fixups);
      release(f.entries);
    }
  });

  fill_entries(records, layout);
  return layout;
}

}  // namespace velmor::aot::x64
