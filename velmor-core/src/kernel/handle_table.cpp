// Handle issue, lookup and close.
#include "velmor-core/src/kernel/handle_table.hpp"

#include "velmor-core/src/kernel/kernel.hpp"

namespace velmor::core::kernel {
namespace {

// After the counter wraps, a value must not read as "no handle", as a pseudo-handle, or as a
// handle that is still open.
bool usable(std::uint32_t handle, const std::unordered_map<std::uint32_t, std::uint32_t>& open) {
  return handle != 0 && handle != CURRENT_THREAD_HANDLE && handle != CURRENT_PROCESS_HANDLE &&
         !open.contains(handle);
}

}  // namespace

std::uint32_t HandleTable::insert(Kernel& kernel, std::uint32_t object_index,
                                  std::string_view name) {
  while (!usable(next_, objects_)) ++next_;
  const std::uint32_t handle = next_++;
  objects_[handle] = object_index;
  names_[handle] = std::string(name);
  kernel.objects.retain(object_index);
  return handle;
}

std::optional<std::uint32_t> HandleTable::get(std::uint32_t handle) const {
  const auto it = objects_.find(handle);
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

bool HandleTable::remove(Kernel& kernel, std::uint32_t handle) {
  const auto it = objects_.find(handle);
  if (it == objects_.end()) return false;
  const std::uint32_t object_index = it->second;
  objects_.erase(it);
  names_.erase(handle);
  kernel.release_object(object_index);
  return true;
}

std::string HandleTable::name_of(std::uint32_t handle) const {
  const auto it = names_.find(handle);
  return it != names_.end() ? it->second : std::string("?");
}

}  // namespace velmor::core::kernel
