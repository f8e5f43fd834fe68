// Loading, lookup, staleness and running of a compiled image.
#include "velmor-aot/src/runtime/aot_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "velmor-aot/src/runtime/callbacks.hpp"
#include "velmor-base/src/fnv.hpp"
#include "velmor-memory/guest_memory.hpp"

namespace velmor::aot::runtime {

// Turns a compiled image into code that can be called by guest address. load puts the code in an
// executable buffer and moves the tables in; lookup finds host code for an address through the
// dispatch cache and falls back to resolve; run enters that code with a fresh frame. refresh_stale
// compares guest memory with the hashes of the pieces and sets the flags that make resolve answer
// 0. Cached answers depend on those flags, so the cache is emptied once they are recomputed.
base::Result<AotRuntime, std::string> AotRuntime::load(AotImage image) {
  VELMOR_TRY(ExecBuffer code, ExecBuffer::create(image.code));
  return AotRuntime(image.title_id, image.text_hash, image.enter_offset, std::move(code),
                    std::move(image.entries), std::move(image.pieces), std::move(image.functions),
                    std::move(image.runs), std::move(image.owners));
}

// stale_ is sized from the member functions_, which must stay declared before it, as the parameter
// is moved from by then. With no functions there is still one zero flag.
AotRuntime::AotRuntime(std::uint64_t title_id, std::uint64_t text_hash, std::uint32_t enter_offset,
                       ExecBuffer code, std::vector<AotEntry> entries, std::vector<Piece> pieces,
                       std::vector<Origin> functions, std::vector<Run> runs,
                       std::vector<std::uint32_t> owners)
    : entries_(std::move(entries)),
      pieces_(std::move(pieces)),
      functions_(std::move(functions)),
      runs_(std::move(runs)),
      owners_(std::move(owners)),
      stale_(std::max<std::size_t>(functions_.size(), 1), 0),
      title_id_(title_id),
      text_hash_(text_hash),
      code_(std::move(code)),
      dispatch_(std::make_unique<DispatchCache>()),
      enter_offset_(enter_offset) {
  clear_dispatch();
}

AotRuntime::~AotRuntime() = default;

void AotRuntime::clear_dispatch() {
  // lookup compares only the address, so asking for the empty address itself hits an empty slot
  // and answers null.
  dispatch_->fill(DispatchEntry{DISPATCH_EMPTY_ADDRESS, 0});
}

void AotRuntime::set_native_overrides(std::span<const NativeOverride> overrides) {
  // Slots past a shorter new list must not keep old hooks: after 17 overrides, a list of 2 leaves
  // slots 2 to 15 at zero.
  overrides_.fill(0);
  const std::size_t count = std::min(overrides.size(), OVERRIDE_SLOTS);
  for (std::size_t i = 0; i < count; ++i) overrides_[i] = overrides[i].hook;
}

void AotRuntime::run(castforge::abi::Context& ctx, const void* code) {
  // The enter stub reads the FPSCR word for the guest's rounding mode before anything runs.
  base::check(ctx.fpscr != nullptr, "compiled code entered with no FPSCR in its Context");
  AotFrame frame;
  std::memcpy(&frame.ctx, &ctx, sizeof ctx);
  frame.stub_word0 = 0;
  frame.stub_word1 = 0;
  // The frame points at the runtime's own cache, so what aot_lookup stores during a run also
  // serves later lookups.
  frame.dispatch = dispatch_->data();
  const auto code_base = reinterpret_cast<std::uint64_t>(code_.ptr());
  frame.enter = code_base + enter_offset_;
  frame.code_base = code_base;
  frame.runtime = this;
  const auto& callbacks = callback_table();
  std::copy(callbacks.begin(), callbacks.end(), frame.callbacks);
  std::copy(overrides_.begin(), overrides_.end(), frame.overrides);
  std::memcpy(frame.hook_state, hook_state_.data(), HOOK_STATE_SIZE);
  // Chosen once per run: a null pointer stands for no stale function at all.
  frame.stale = any_stale_ ? stale_.data() : nullptr;

  using Enter = void (*)(AotFrame* frame, const void* code);
  const auto enter = reinterpret_cast<Enter>(frame.enter);
  enter(&frame, code);

  std::memcpy(hook_state_.data(), frame.hook_state, HOOK_STATE_SIZE);
  std::memcpy(&ctx, &frame.ctx, sizeof ctx);
}

std::uint64_t AotRuntime::resolve(std::uint32_t address) const {
  // The binary search needs entries_ sorted by ascending address. It may land on a neighbour, as
  // 0x100100 does on the Thumb entry 0x100101, hence the equality test below.
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), address,
                       [](const AotEntry& entry, std::uint32_t a) { return entry.address < a; });
  if (it == entries_.end() || it->address != address) return 0;
  const auto k = static_cast<std::size_t>(it - entries_.begin());
  // owners_ runs parallel to entries_; an entry without an owner element is not found.
  if (k >= owners_.size()) return 0;
  const std::uint32_t owner = owners_[k];
  if (owner != NO_ORIGIN && owner < stale_.size() && stale_[owner] != 0) return 0;
  return reinterpret_cast<std::uint64_t>(code_.ptr()) + it->offset;
}

const void* AotRuntime::lookup(std::uint32_t address) {
  DispatchEntry& slot = (*dispatch_)[dispatch_index(address)];
  // A hit skips the stale check in resolve, which holds only because refresh_stale clears the
  // cache after changing flags.
  if (slot.address == address) return reinterpret_cast<const void*>(slot.code);
  const std::uint64_t code = resolve(address);
  slot = {address, code};
  return reinterpret_cast<const void*>(code);
}

std::uint32_t AotRuntime::refresh_stale(const memory::GuestMemory& memory) {
  if (pieces_.empty()) return 0;
  // First start and last end bound the whole span only if the pieces are sorted by address; gaps
  // between them are read too.
  const std::uint32_t base = pieces_.front().start;
  const std::uint32_t limit = pieces_.back().end;
  // The reader bounds the span to 128 MiB; built in memory, a bad image is still no crash.
  const std::uint32_t span = limit >= base ? limit - base : 0;
  std::vector<std::uint8_t> bytes(span, 0);
  memory.read_bytes(base, bytes);

  // changed[j] counts the changed pieces before piece j.
  std::vector<std::uint32_t> changed(pieces_.size() + 1, 0);
  for (std::size_t j = 0; j < pieces_.size(); ++j) {
    const Piece& piece = pieces_[j];
    // A piece starting below base wraps to a large offset and is cut to span. With from as the
    // lower bound of to, the length cannot go negative.
    const std::uint64_t from = std::min<std::uint64_t>(piece.start - base, span);
    const std::uint64_t to = std::clamp<std::uint64_t>(std::uint64_t{piece.end} - base, from, span);
    const std::uint64_t hash =
        base::fnv1a64(std::span<const std::uint8_t>(bytes).subspan(from, to - from));
    changed[j + 1] = changed[j] + (hash != piece.hash ? 1 : 0);
  }

  std::uint32_t count = 0;
  for (std::size_t f = 0; f < functions_.size(); ++f) {
    const Origin& origin = functions_[f];
    bool stale = false;
    // The sum is taken in 64 bits so that a large first plus count cannot wrap.
    for (std::uint64_t r = origin.first; r < std::uint64_t{origin.first} + origin.count; ++r) {
      if (r >= runs_.size()) break;
      const Run& run = runs_[r];
      // A run covers pieces first up to but not including end, and holds a change if the count
      // grows across it. With only piece 1 of 3 changed, the counts are 0, 0, 1, 1: run 0 to 2 is
      // stale (0 < 1), run 2 to 3 is not (1 = 1).
      if (run.first <= run.end && run.end <= pieces_.size() &&
          changed[run.first] < changed[run.end]) {
        stale = true;
        break;
      }
    }
    // Written either way, so a function whose bytes were restored becomes usable again.
    stale_[f] = stale ? 1 : 0;
    if (stale) ++count;
  }
  any_stale_ = count > 0;
  clear_dispatch();
  return count;
}

std::string AotRuntime::describe() const {
  return fmt::format("{} entry points, {:.1f} MiB native x86_64 AOT", entries_.size(),
                     static_cast<double>(code_.len()) / 1048576.0);
}

}  // namespace velmor::aot::runtime
