// The title's handles: u32 values issued from 0x10000 upwards, each naming one object index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmor::core::kernel {

class Kernel;

inline constexpr std::uint32_t FIRST_HANDLE = 0x10000;
// Pseudo-handles: never stored in the table.
inline constexpr std::uint32_t CURRENT_THREAD_HANDLE = 0xFFFF8000;
inline constexpr std::uint32_t CURRENT_PROCESS_HANDLE = 0xFFFF8001;

class HandleTable {
 public:
  // A save state restores the counter it recorded.
  explicit HandleTable(std::uint32_t next_handle = FIRST_HANDLE) : next_(next_handle) {}
  // The table a save state recorded, as it was; the objects' counts are restored with them.
  HandleTable(std::unordered_map<std::uint32_t, std::uint32_t> targets,
              std::unordered_map<std::uint32_t, std::string> names, std::uint32_t next_handle)
      : objects_(std::move(targets)), names_(std::move(names)), next_(next_handle) {}

  // A new handle for the object, with its name; the object's count + 1.
  std::uint32_t insert(Kernel& kernel, std::uint32_t object_index, std::string_view name);
  // Plain lookup; pseudo-handles are not resolved here.
  [[nodiscard]] std::optional<std::uint32_t> get(std::uint32_t handle) const;
  // Removes the handle and drops its reference; false when the handle was not there.
  bool remove(Kernel& kernel, std::uint32_t handle);
  // The name the creator gave, or "?".
  [[nodiscard]] std::string name_of(std::uint32_t handle) const;

  [[nodiscard]] const std::unordered_map<std::uint32_t, std::uint32_t>& objects() const {
    return objects_;
  }
  [[nodiscard]] const std::unordered_map<std::uint32_t, std::string>& names() const {
    return names_;
  }
  [[nodiscard]] std::uint32_t next_handle() const { return next_; }

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> objects_;
  std::unordered_map<std::uint32_t, std::string> names_;
  std::uint32_t next_ = FIRST_HANDLE;
};

}  // namespace velmor::core::kernel
