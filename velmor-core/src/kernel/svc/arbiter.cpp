// Address arbiters: threads wait on a guest word and are woken by a signal on its address.
#include <algorithm>
#include <array>
#include <string_view>

#include "velmor-core/src/kernel/svc/calls.hpp"
#include "velmor-core/src/kernel/ticks.hpp"

namespace velmor::core::kernel::svc {
namespace {

// The values are the raw numbers the guest passes in r2. arbitrate_address rejects anything above
// 4 before casting to this type.
enum class ArbitrationType : std::uint32_t {
  Signal = 0,
  WaitIfLessThan = 1,
  DecrementAndWaitIfLessThan = 2,
  WaitIfLessThanWithTimeout = 3,
  DecrementAndWaitIfLessThanWithTimeout = 4,
};

std::string_view type_name(ArbitrationType type) {
  // The names follow the enum values and the index is not checked here, so a new type needs a new
  // entry at the same position.
  static constexpr std::array<std::string_view, 5> NAMES = {
      "Signal", "WaitIfLessThan", "DecrementAndWaitIfLessThan", "WaitIfLessThanWithTimeout",
      "DecrementAndWaitIfLessThanWithTimeout"};
  return NAMES[static_cast<std::size_t>(type)];
}

// A thread that can be woken, copied out of the waiter list so it can be sorted. The sequence
// number records arrival order and breaks ties in priority.
struct Candidate {
  std::uint32_t sequence;
  std::uint32_t priority;
  std::uint32_t thread;
};

// Wakes up to `count` threads waiting on the address (all when count < 0), lowest priority
// value first, earlier arrivals first among equals. Entries whose thread no longer waits there
// are dropped on the way.
void signal(Kernel& k, AddressArbiter& arbiter, std::uint32_t address, std::int32_t count) {
  std::vector<Candidate> candidates;
  // One pass both prunes the list and collects the candidates. Entries for other addresses are
  // kept without a look at their threads.
  std::erase_if(arbiter.waiters, [&](const ArbiterWaiter& w) {
    if (w.address != address) return false;
    const bool waits = w.thread_index < k.threads.size() &&
                       k.threads[w.thread_index].state == ThreadState::WaitingArbiter &&
                       k.threads[w.thread_index].arbiter_address == address;
    const bool listed = std::ranges::any_of(
        candidates, [&](const Candidate& c) { return c.thread == w.thread_index; });
    // A repeated entry for the same thread is dropped, so one thread cannot use up two wakes of
    // the count.
    if (!waits || listed) return true;
    candidates.push_back({static_cast<std::uint32_t>(candidates.size()),
                          k.threads[w.thread_index].priority, w.thread_index});
    return false;
  });
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.sequence < b.sequence;
  });
  // Priorities 30, 20, 30 in arrival order with count 2 wake the 20 and then the first 30. A count
  // of 0 wakes nobody, but the stale entries are already gone.
  const std::size_t taken =
      count < 0 ? candidates.size() : std::min(candidates.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < taken; ++i) {
    const std::uint32_t thread = candidates[i].thread;
    // Entries are matched by thread and address, because positions in the list shift with each
    // removal.
    std::erase_if(arbiter.waiters, [&](const ArbiterWaiter& w) {
      return w.thread_index == thread && w.address == address;
    });
    GuestThread& t = k.threads[thread];
    // The whole wait is undone here, deadline included, so wake_blocked does not later end it a
    // second time as timed out.
    t.wait_list.clear();
    t.wait_all = false;
    t.deadline.reset();
    t.arbiter_address.reset();
    t.wake_result = WakeResult::Signalled;
    t.wake_index = 0;
    t.state = ThreadState::Ready;
  }
}

}  // namespace

void create_address_arbiter(SvcContext& ctx) {
  const std::uint32_t index = ctx.kernel.insert_object(AddressArbiter{});
  const std::uint32_t handle = ctx.kernel.handles.insert(ctx.kernel, index, "AddressArbiter");
  answer(ctx.cpu, RESULT_SUCCESS);
  ctx.cpu.r[1] = handle;
}

// Signals or waits on a guest word. The type is checked before the handle, so a call with both
// wrong answers out of range. For a signal the value is the number of threads to wake, and for the
// other types it is the limit the word is compared with.
void arbitrate_address(SvcContext& ctx) {
  cpu::Cpu& c = ctx.cpu;
  Kernel& k = ctx.kernel;
  const std::uint32_t handle = c.r[0];
  const std::uint32_t address = c.r[1];
  const std::uint32_t raw_type = c.r[2];
  const auto value = static_cast<std::int32_t>(c.r[3]);
  const std::int64_t timeout = arg64(c, 4, 5);
  if (raw_type > 4) return answer(c, RESULT_OUT_OF_RANGE);
  const auto type = static_cast<ArbitrationType>(raw_type);
  const auto index = k.resolve_handle(handle);
  if (!index) return invalid_handle(ctx, "svcArbitrateAddress", handle);
  // Success is answered before the work starts, so the returns below need no answer of their own.
  answer(c, RESULT_SUCCESS);
  // The level is tested first because the message itself reads guest memory.
  if (svc_log().enabled(log::Level::Trace)) {
    svc_log().trace("svcArbitrateAddress({}) on 0x{:08X} value {} (memory holds {})",
                    type_name(type), address, value,
                    static_cast<std::int32_t>(ctx.memory.read_u32(address)));
  }
  // This is null when the handle names another kind of object. A signal then wakes nobody but
  // still asks for a reschedule.
  AddressArbiter* arbiter = k.objects.as<AddressArbiter>(*index);

  if (type == ArbitrationType::Signal) {
    if (arbiter != nullptr) signal(k, *arbiter, address, value);
    k.reschedule = true;
    return;
  }

  const auto word = static_cast<std::int32_t>(ctx.memory.read_u32(address));
  // The comparison is signed, so a word of 0xFFFFFFFF counts as -1 and waits against a value of 0.
  if (word >= value) return;
  if (type == ArbitrationType::DecrementAndWaitIfLessThan ||
      type == ArbitrationType::DecrementAndWaitIfLessThanWithTimeout) {
    // The word is lowered only when the thread is going to wait: with value 1, a word of 0 becomes
    // -1, while a word of 1 returned above unchanged. Subtracting as unsigned lets the lowest
    // value wrap instead of overflowing a signed integer.
    ctx.memory.write_u32(address, static_cast<std::uint32_t>(word) - 1);
  }
  if (!k.current) return;
  const std::uint32_t thread = *k.current;
  // Without an arbiter the thread still blocks; only its timeout can end the wait.
  if (arbiter != nullptr) arbiter->waiters.push_back({thread, address});
  // The previous wait is released before the fields of the new one are written, so the release
  // cannot undo them.
  k.release_wait_list(thread);
  GuestThread& t = k.threads[thread];
  t.arbiter_address = address;
  const bool timed = type == ArbitrationType::WaitIfLessThanWithTimeout ||
                     type == ArbitrationType::DecrementAndWaitIfLessThanWithTimeout;
  // A negative timeout sets no deadline, even for the timed types.
  if (timed && timeout >= 0) t.deadline = saturating_add(c.ticks, ns_to_ticks(timeout));
  t.wait_kind = WaitKind::Arbitrate;
  t.state = ThreadState::WaitingArbiter;
  k.reschedule = true;
}

}  // namespace velmor::core::kernel::svc
