// The kernel record, object insertion and handle resolution.
#include "velmor-core/src/kernel/kernel.hpp"

#include <utility>

namespace velmor::core::kernel {

Kernel::Kernel(std::uint64_t title, memory::MemoryRegion region, std::uint32_t linear)
    : title_id(title), linear_base(linear), linear_end(linear), memory_region(region) {}

std::uint32_t Kernel::insert_object(ObjectData data) {
  // The kind is read here because data is moved from on the next line.
  const bool is_timer = std::holds_alternative<Timer>(data);
  const std::uint32_t index = objects.insert(std::move(data));
  if (is_timer) timers.push_back(index);
  return index;
}

// No path adds a reference on the caller's behalf; the index stays valid only as long as something
// else holds the object.
std::optional<std::uint32_t> Kernel::resolve_handle(std::uint32_t handle) {
  if (handle == CURRENT_THREAD_HANDLE) {
    // current is an optional index, so thread 0 still counts as a current thread.
    if (!current) return std::nullopt;
    return thread_object(*current);
  }
  if (handle == CURRENT_PROCESS_HANDLE) {
    if (!process_object) {
      // The kernel's own permanent reference.
      process_object = insert_object(Process{});
      objects.retain(*process_object);
    }
    return process_object;
  }
  return handles.get(handle);
}

std::uint32_t Kernel::thread_object(std::uint32_t thread_index) {
  if (const auto it = thread_objects.find(thread_index); it != thread_objects.end()) {
    return it->second;
  }
  // The object starts with count 0 and is raised to 1 for the map entry, so removing the last
  // handle to it brings the count back to 1 and does not free it.
  const std::uint32_t index = insert_object(ThreadObject{thread_index});
  objects.retain(index);
  thread_objects.emplace(thread_index, index);
  return index;
}

std::pair<std::uint32_t, std::uint32_t> Kernel::create_event(std::string_view name,
                                                             ResetType reset_type) {
  // The count is 0 until the handle is inserted and makes it 1; removing that handle frees the
  // event unless something else retained it.
  const std::uint32_t index = insert_object(Event{std::string(name), false, reset_type});
  const std::uint32_t handle = handles.insert(*this, index, name);
  return {index, handle};
}

void Kernel::rebuild_timer_list() {
  timers.clear();
  const auto& slots = objects.slots();
  for (std::uint32_t i = 0; i < slots.size(); ++i) {
    // Empty slots are skipped before kind is asked. Timers in slots 1 and 4 give the list 1, 4,
    // whichever was created first.
    if (slots[i] && slots[i]->kind() == ObjectKind::Timer) timers.push_back(i);
  }
}

namespace {

std::uint32_t held_event(Kernel& kernel, std::string_view name) {
  const std::uint32_t index =
      kernel.insert_object(Event{std::string(name), false, ResetType::OneShot});
  // With no handle to hold the event, this reference is the caller's to give back through
  // release_object.
  kernel.objects.retain(index);
  return index;
}

}  // namespace

std::array<std::uint32_t, 2> create_two_events(Kernel& kernel, std::string_view first,
                                               std::string_view second) {
  const std::uint32_t a = held_event(kernel, first);
  return {a, held_event(kernel, second)};
}

std::array<std::uint32_t, 3> create_three_events(Kernel& kernel, std::string_view first,
                                                 std::string_view second, std::string_view third) {
  const std::uint32_t a = held_event(kernel, first);
  const std::uint32_t b = held_event(kernel, second);
  return {a, b, held_event(kernel, third)};
}

}  // namespace velmor::core::kernel
