// Writing, reading and checking the saved kernel.
#include "velmor-core/src/kernel/kernel_saved.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "velmor-core/src/kernel/kernel_log.hpp"
#include "velmor-core/src/kernel/object_saved.hpp"
#include "velmor-core/src/kernel/thread_saved.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::kernel {

namespace {

// The number of region values the saved form knows, passed to take_variant when the region is read
// back.
constexpr std::uint32_t SAVED_MEMORY_REGIONS = 3;

// An unordered_map has no fixed iteration order. Sorting the keys makes two equal maps produce the
// same bytes.
template <class Map>
std::vector<std::uint32_t> ascending_keys(const Map& map) {
  std::vector<std::uint32_t> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void write_name_map(base::WireWriter& w,
                    const std::unordered_map<std::uint32_t, std::string>& names) {
  w.put_varint(names.size());
  for (const std::uint32_t handle : ascending_keys(names)) {
    w.put_varint(handle);
    w.put_str(names.at(handle));
  }
}

base::Result<std::unordered_map<std::uint32_t, std::string>, base::WireError> read_name_map(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::unordered_map<std::uint32_t, std::string> names;
  // The count comes from the saved bytes, so the reservation is worked out by map_reservation and
  // not taken from it directly; the loop still reads exactly count entries.
  names.reserve(base::WireReader::map_reservation(count, NAME_MAP_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t handle, r.take_u32());
    VELMOR_TRY(std::string name, r.take_string());
    // A handle that appears twice keeps the later name.
    names.insert_or_assign(handle, std::move(name));
  }
  return names;
}

// Written ascending; any order reads, a repeated member once.
base::Result<std::set<std::uint32_t>, base::WireError> read_u32_set(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::set<std::uint32_t> set;
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t member, r.take_u32());
    set.insert(member);
  }
  return set;
}

// No sorting step is needed here, as std::set already iterates in ascending order.
void write_u32_set(base::WireWriter& w, const std::set<std::uint32_t>& set) {
  w.put_varint(set.size());
  for (const std::uint32_t member : set) w.put_varint(member);
}

// The refusal of a decoded kernel, the field it failed on logged once.
base::Status<base::WireError> refuse_kernel(std::string_view field) {
  // The set outlives every call and is keyed by views, so field must refer to text that lives as
  // long as the program. The callers pass string literals.
  static log::OnceSet<std::string_view> once;
  if (once.first(field)) {
    kernel_log().warn("a saved kernel was refused: {} names what the state does not hold", field);
  }
  return std::unexpected(base::WireError::bad_value);
}

// An index for which the table has no object counts as a mismatch, so callers need no separate
// null check.
bool holds_kind(const ObjectTable& objects, std::uint32_t index, ObjectKind kind) {
  const KernelObject* object = objects.get(index);
  return object != nullptr && object->kind() == kind;
}

// Thread indices are positions in k.threads, so each one stored elsewhere in the kernel must be
// below the thread count: with 3 threads, 2 passes and 3 is refused. Objects are scanned as well
// because Thread objects and locked mutexes carry such indices.
base::Status<base::WireError> check_threads(const Kernel& k) {
  const std::size_t thread_count = k.threads.size();
  if (k.current && *k.current >= thread_count) return refuse_kernel("current_thread");
  for (std::size_t i = 0; i < thread_count; ++i) {
    // A thread also records its own position, which must agree with where it sits in the list.
    if (k.threads[i].thread_index != i) return refuse_kernel("a thread's thread_index");
  }
  for (const auto& [thread, object] : k.thread_objects) {
    if (thread >= thread_count) return refuse_kernel("a thread_objects key");
    if (!holds_kind(k.objects, object, ObjectKind::Thread)) {
      return refuse_kernel("a thread_objects value");
    }
  }
  for (const ObjectSlot& slot : k.objects.slots()) {
    if (!slot) continue;
    if (const auto* t = std::get_if<ThreadObject>(&slot->data);
        t != nullptr && t->thread_index >= thread_count) {
      return refuse_kernel("a Thread object");
    }
    // The owner matters only while the mutex is locked; an unlocked one may carry any value there.
    if (const auto* m = std::get_if<Mutex>(&slot->data);
        m != nullptr && m->locked != 0 && m->owner >= thread_count) {
      return refuse_kernel("a Mutex owner");
    }
  }
  return {};
}

base::Status<base::WireError> check_objects(const Kernel& k) {
  const auto& slots = k.objects.slots();
  // Marks the slots already met on the free list. A repeated entry would hand the same slot to two
  // objects.
  std::vector<bool> listed(slots.size(), false);
  for (const std::uint32_t index : k.objects.free_list()) {
    // The bounds test must stay first, since the other two use index as a subscript. The second
    // refuses a slot that still holds an object, which a later insert would overwrite.
    if (index >= slots.size() || slots[index] || listed[index]) {
      return refuse_kernel("free_slots");
    }
    listed[index] = true;
  }
  // resolve_handle returns process_object without looking at its kind, so the kind is settled
  // here.
  if (k.process_object && !holds_kind(k.objects, *k.process_object, ObjectKind::Process)) {
    return refuse_kernel("process_object");
  }
  return {};
}

base::Status<base::WireError> check_handles(const Kernel& k) {
  const std::uint32_t next = k.handles.next_handle();
  for (const auto& [handle, object] : k.handles.objects()) {
    // Accepts the range from FIRST_HANDLE up to, but not including, the counter: with next at
    // 0x10002, 0x10000 and 0x10001 pass and 0x10002 is refused.
    if (handle < FIRST_HANDLE || handle >= next) return refuse_kernel("a handle");
    if (k.objects.get(object) == nullptr) return refuse_kernel("a handle's target");
  }
  return {};
}

}  // namespace

// Values go out in the order given, unlike the maps and sets, because order carries meaning in
// lists such as the free list and the timers.
void write_u32_list(base::WireWriter& w, std::span<const std::uint32_t> values) {
  w.put_varint(values.size());
  for (const std::uint32_t v : values) w.put_varint(v);
}

base::Result<std::vector<std::uint32_t>, base::WireError> read_u32_list(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::uint32_t> values;
  // Capacity only; the list's length comes from the values actually read below.
  values.reserve(r.list_reservation(count, INDEX_LIST_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t v, r.take_u32());
    values.push_back(v);
  }
  return values;
}

// Each entry is a key followed by its value, in ascending key order. read_u32_map does not depend
// on that order.
void write_u32_map(base::WireWriter& w,
                   const std::unordered_map<std::uint32_t, std::uint32_t>& map) {
  w.put_varint(map.size());
  for (const std::uint32_t key : ascending_keys(map)) {
    w.put_varint(key);
    w.put_varint(map.at(key));
  }
}

base::Result<std::unordered_map<std::uint32_t, std::uint32_t>, base::WireError> read_u32_map(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::unordered_map<std::uint32_t, std::uint32_t> map;
  map.reserve(base::WireReader::map_reservation(count, INDEX_MAP_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t key, r.take_u32());
    VELMOR_TRY(const std::uint32_t value, r.take_u32());
    // The last value wins when a key is repeated, so the map can end up smaller than count.
    map.insert_or_assign(key, value);
  }
  return map;
}

// The fields carry no names or tags, so their order is the format: read_kernel_state has to take
// them in exactly this sequence, and a field added, dropped or moved here must change there too.
// The first slot or thread that cannot be written ends the function with its error.
base::Status<base::WireError> write_kernel_state(base::WireWriter& w, const Kernel& k) {
  const auto& slots = k.objects.slots();
  w.put_varint(slots.size());
  for (const ObjectSlot& slot : slots) VELMOR_TRY_STATUS(write_object_slot(w, slot));
  write_u32_list(w, k.objects.free_list());
  write_u32_map(w, k.handles.objects());
  w.put_varint(k.handles.next_handle());
  write_name_map(w, k.handles.names());
  w.put_varint(k.threads.size());
  for (const GuestThread& t : k.threads) VELMOR_TRY_STATUS(write_thread(w, t));
  cpu::write_opt_u32(w, k.current);
  w.put_varint(k.tls_counter);
  write_u32_set(w, k.free_tls);
  w.put_varint(k.thread_id_counter);
  w.put_varint(k.process_id);
  w.put_varint(k.title_id);
  w.put_varint(static_cast<std::uint8_t>(k.memory_region));
  w.put_varint(k.heap_end);
  w.put_varint(k.linear_end);
  w.put_varint(k.linear_base);
  w.put_bool(k.shared_device_memory);
  w.put_bool(k.reschedule);
  w.put_bool(k.idle);
  w.put_bool(k.rotation_toggle);
  write_u32_map(w, k.thread_objects);
  cpu::write_opt_u32(w, k.process_object);
  write_u32_list(w, k.timers);
  write_u32_list(w, k.pulse_list);
  return {};
}

base::Result<Kernel, base::WireError> read_kernel_state(base::WireReader& r) {
  // The arguments are placeholders; title, region and both linear bounds are overwritten from the
  // saved state below.
  Kernel k(0, memory::MemoryRegion::Application, 0);
  VELMOR_TRY(const std::uint64_t slot_count, r.take_varint());
  // The slots and the free list are filled directly, not through insert_object. That keeps every
  // object at its saved index and leaves the timer list to be read further down.
  VELMOR_TRY(k.objects.slots(), read_object_slots(r, slot_count));
  VELMOR_TRY(k.objects.free_list(), read_u32_list(r));
  VELMOR_TRY(auto targets, read_u32_map(r));
  VELMOR_TRY(const std::uint32_t next_handle, r.take_u32());
  VELMOR_TRY(auto names, read_name_map(r));
  // Built in one step from its three parts. Going through insert would issue new handle values and
  // add references on top of the counts restored with the objects.
  k.handles = HandleTable(std::move(targets), std::move(names), next_handle);
  VELMOR_TRY(k.threads, read_threads(r));
  VELMOR_TRY(k.current, cpu::read_opt_u32(r));
  VELMOR_TRY(k.tls_counter, r.take_u32());
  VELMOR_TRY(k.free_tls, read_u32_set(r));
  VELMOR_TRY(k.thread_id_counter, r.take_u32());
  VELMOR_TRY(k.process_id, r.take_u32());
  VELMOR_TRY(k.title_id, r.take_varint());
  VELMOR_TRY(const std::uint32_t region, r.take_variant(SAVED_MEMORY_REGIONS));
  k.memory_region = static_cast<memory::MemoryRegion>(region);
  VELMOR_TRY(k.heap_end, r.take_u32());
  VELMOR_TRY(k.linear_end, r.take_u32());
  VELMOR_TRY(k.linear_base, r.take_u32());
  VELMOR_TRY(k.shared_device_memory, r.take_bool());
  VELMOR_TRY(k.reschedule, r.take_bool());
  VELMOR_TRY(k.idle, r.take_bool());
  VELMOR_TRY(k.rotation_toggle, r.take_bool());
  VELMOR_TRY(k.thread_objects, read_u32_map(r));
  VELMOR_TRY(k.process_object, cpu::read_opt_u32(r));
  VELMOR_TRY(k.timers, read_u32_list(r));
  VELMOR_TRY(k.pulse_list, read_u32_list(r));
  // The checks wait until everything is read because they compare parts with each other: a mutex
  // owner in the slots, for instance, can be judged only once the threads are there.
  VELMOR_TRY_STATUS(check_kernel_state(k));
  return k;
}

// Stops at the first part that fails, so one refusal names one field even when several are wrong.
// The kernel itself is not changed.
base::Status<base::WireError> check_kernel_state(const Kernel& kernel) {
  VELMOR_TRY_STATUS(check_threads(kernel));
  VELMOR_TRY_STATUS(check_objects(kernel));
  return check_handles(kernel);
}

}  // namespace velmor::core::kernel
