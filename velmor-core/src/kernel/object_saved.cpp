// Writing and reading saved kernel objects.
#include "velmor-core/src/kernel/object_saved.hpp"

#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::kernel {

namespace {

// Taken from the variant, so a new alternative raises the limit by itself; read_object_data still
// needs a case for it.
constexpr std::uint32_t SAVED_OBJECT_KINDS = std::variant_size_v<ObjectData>;
// Kept by hand: it must match the number of ResetType values, which run from 0 to 2.
constexpr std::uint32_t SAVED_RESET_TYPES = 3;

void put_reset_type(base::WireWriter& w, ResetType type) {
  w.put_varint(static_cast<std::uint8_t>(type));
}

// An index of 3 or more is refused before the cast, so the result is one of the named reset types.
base::Result<ResetType, base::WireError> take_reset_type(base::WireReader& r) {
  VELMOR_TRY(const std::uint32_t index, r.take_variant(SAVED_RESET_TYPES));
  return static_cast<ResetType>(index);
}

// The saved order is not the struct's: the mapping comes last, and the mapped flag has no field of
// its own. The tag of the address option carries it, so an unmapped block saves a single 0 there
// and a leftover mapped_address is dropped.
void write_shared_memory_fields(base::WireWriter& w, const SharedMemory& block) {
  w.put_str(block.name);
  w.put_varint(block.fixed_address);
  w.put_varint(block.size);
  w.put_varint(block.physical_address);
  cpu::write_opt_u32(w, block.mapped != 0 ? std::optional(block.mapped_address) : std::nullopt);
}

base::Result<SharedMemory, base::WireError> read_shared_memory_fields(base::WireReader& r) {
  SharedMemory block;
  VELMOR_TRY(block.name, r.take_string());
  VELMOR_TRY(block.fixed_address, r.take_u32());
  VELMOR_TRY(block.size, r.take_u32());
  VELMOR_TRY(block.physical_address, r.take_u32());
  VELMOR_TRY(const std::optional<std::uint32_t> mapped, cpu::read_opt_u32(r));
  // The flag is rebuilt from the presence of the address, not from its value, so a block mapped at
  // address 0 still reads back as mapped.
  block.mapped = mapped ? 1 : 0;
  block.mapped_address = mapped.value_or(0);
  return block;
}

// The kind's fields, for the kind at `kind`.
base::Result<ObjectData, base::WireError> read_object_data(base::WireReader& r, ObjectKind kind) {
  // Each case must take exactly the fields write_object_slot puts for that kind, because nothing
  // in the saved bytes marks where they end. A field too many or too few would shift the handle
  // count and the slots after it.
  switch (kind) {
    case ObjectKind::Thread: {
      VELMOR_TRY(const std::uint32_t thread, r.take_u32());
      return ThreadObject{thread};
    }
    case ObjectKind::Event:
      return read_event(r);
    case ObjectKind::Mutex:
      return read_mutex(r);
    case ObjectKind::Semaphore:
      return read_semaphore(r);
    case ObjectKind::Timer:
      return read_timer(r);
    case ObjectKind::AddressArbiter:
      return read_address_arbiter(r);
    case ObjectKind::SharedMemory:
      return read_shared_memory_fields(r);
    case ObjectKind::ClientSession: {
      ClientSession session;
      VELMOR_TRY(session.port_name, r.take_string());
      VELMOR_TRY(session.session_id, r.take_u32());
      return session;
    }
    case ObjectKind::ClientPort: {
      VELMOR_TRY(std::string name, r.take_string());
      return ClientPort{std::move(name)};
    }
    case ObjectKind::Process:
      return Process{};
    case ObjectKind::ResourceLimit:
      return ResourceLimit{};
  }
  // The caller has already bounded the kind, so the cases above cover what it passes; this return
  // answers a value outside the enum.
  return std::unexpected(base::WireError::bad_value);
}

}  // namespace

// The reset type goes before signalled, the reverse of the struct, and read_event relies on that
// order.
void write_event(base::WireWriter& w, const Event& event) {
  w.put_str(event.name);
  put_reset_type(w, event.reset_type);
  w.put_bool(event.signalled);
}

base::Result<Event, base::WireError> read_event(base::WireReader& r) {
  Event event;
  VELMOR_TRY(event.name, r.take_string());
  VELMOR_TRY(event.reset_type, take_reset_type(r));
  VELMOR_TRY(event.signalled, r.take_bool());
  return event;
}

void write_mutex(base::WireWriter& w, const Mutex& mutex) {
  w.put_str(mutex.name);
  // Lock flag and owner share one option: a mutex locked by thread 3 gives 01 03, an unlocked one
  // just 00. The tag is needed because 0 is a valid thread index and cannot stand for "no owner".
  cpu::write_opt_u32(w, mutex.locked != 0 ? std::optional(mutex.owner) : std::nullopt);
  w.put_varint(mutex.lock_count);
}

base::Result<Mutex, base::WireError> read_mutex(base::WireReader& r) {
  Mutex mutex;
  VELMOR_TRY(mutex.name, r.take_string());
  VELMOR_TRY(const std::optional<std::uint32_t> owner, cpu::read_opt_u32(r));
  mutex.locked = owner ? 1 : 0;
  mutex.owner = owner.value_or(0);
  VELMOR_TRY(mutex.lock_count, r.take_u32());
  return mutex;
}

// Zigzag keeps small negative numbers short: a count of -1 is saved as 1 and a maximum of 2 as 4,
// one byte each.
void write_semaphore(base::WireWriter& w, const Semaphore& semaphore) {
  w.put_str(semaphore.name);
  w.put_zigzag(semaphore.count);
  w.put_zigzag(semaphore.maximum);
}

base::Result<Semaphore, base::WireError> read_semaphore(base::WireReader& r) {
  Semaphore semaphore;
  VELMOR_TRY(semaphore.name, r.take_string());
  VELMOR_TRY(semaphore.count, r.take_i32());
  VELMOR_TRY(semaphore.maximum, r.take_i32());
  return semaphore;
}

void write_timer(base::WireWriter& w, const Timer& timer) {
  w.put_str(timer.name);
  put_reset_type(w, timer.reset_type);
  w.put_bool(timer.signalled);
  // An armed timer with deadline 300 saves 01 AC 02, a disarmed one the single byte 00.
  cpu::write_opt_u64(w, timer.deadline);
  w.put_varint(timer.interval);
}

base::Result<Timer, base::WireError> read_timer(base::WireReader& r) {
  Timer timer;
  VELMOR_TRY(timer.name, r.take_string());
  VELMOR_TRY(timer.reset_type, take_reset_type(r));
  VELMOR_TRY(timer.signalled, r.take_bool());
  VELMOR_TRY(timer.deadline, cpu::read_opt_u64(r));
  // The interval is a 64-bit tick count, so the full varint range is accepted here, not the u32
  // range used for indices and addresses.
  VELMOR_TRY(timer.interval, r.take_varint());
  return timer;
}

void write_address_arbiter(base::WireWriter& w, const AddressArbiter& arbiter) {
  w.put_str(arbiter.name);
  // Waiters {1, 0x100} and {0, 4} become 02 01 80 02 00 04: the number of pairs, then thread index
  // and address of each.
  cpu::write_u32_pair_list(w, std::span<const ArbiterWaiter>(arbiter.waiters));
}

base::Result<AddressArbiter, base::WireError> read_address_arbiter(base::WireReader& r) {
  AddressArbiter arbiter;
  VELMOR_TRY(arbiter.name, r.take_string());
  VELMOR_TRY(arbiter.waiters, cpu::read_u32_pair_list<ArbiterWaiter>(r));
  return arbiter;
}

base::Status<base::WireError> write_object_slot(base::WireWriter& w, const ObjectSlot& slot) {
  if (!slot) {
    w.put_u8(0);
    return {};
  }
  w.put_u8(1);
  // The variant's index is the saved kind, so reordering the alternatives would change the meaning
  // of states already saved.
  w.put_varint(slot->data.index());
  std::visit(
      [&w](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, ThreadObject>) {
          w.put_varint(data.thread_index);
        } else if constexpr (std::is_same_v<T, Event>) {
          write_event(w, data);
        } else if constexpr (std::is_same_v<T, Mutex>) {
          write_mutex(w, data);
        } else if constexpr (std::is_same_v<T, Semaphore>) {
          write_semaphore(w, data);
        } else if constexpr (std::is_same_v<T, Timer>) {
          write_timer(w, data);
        } else if constexpr (std::is_same_v<T, AddressArbiter>) {
          write_address_arbiter(w, data);
        } else if constexpr (std::is_same_v<T, SharedMemory>) {
          write_shared_memory_fields(w, data);
        } else if constexpr (std::is_same_v<T, ClientSession>) {
          w.put_str(data.port_name);
          w.put_varint(data.session_id);
        } else if constexpr (std::is_same_v<T, ClientPort>) {
          w.put_str(data.port_name);
        } else {
          // Reached for the two kinds without fields. A new kind that gets no branch above fails
          // to compile here instead of being saved without its data.
          static_assert(std::is_same_v<T, Process> || std::is_same_v<T, ResourceLimit>);
        }
      },
      slot->data);
  w.put_varint(slot->ref_count);
  return {};
}

// Not the exact inverse of write_object_slot: that one also writes the leading tag, which
// read_object_slots has already consumed when it calls this.
base::Result<KernelObject, base::WireError> read_object_slot(base::WireReader& r) {
  VELMOR_TRY(const std::uint32_t kind, r.take_variant(SAVED_OBJECT_KINDS));
  KernelObject object;
  VELMOR_TRY(object.data, read_object_data(r, static_cast<ObjectKind>(kind)));
  VELMOR_TRY(object.ref_count, r.take_u32());
  return object;
}

base::Result<std::vector<ObjectSlot>, base::WireError> read_object_slots(base::WireReader& r,
                                                                         std::uint64_t count) {
  std::vector<ObjectSlot> slots;
  // The count comes from the input and only affects capacity here. The loop below decides how many
  // slots are read, so a count of 5 over two free slots ends with end_of_input.
  slots.reserve(r.list_reservation(count, OBJECT_TABLE_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const bool used, r.take_option_tag());
    if (!used) {
      // An empty slot is appended rather than skipped, since handles and wait lists refer to
      // objects by their position in the table.
      slots.emplace_back();
      continue;
    }
    VELMOR_TRY(KernelObject object, read_object_slot(r));
    slots.emplace_back(std::move(object));
  }
  return slots;
}

}  // namespace velmor::core::kernel
