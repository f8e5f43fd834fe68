// The kernel's object table: slots indexed by u32, reference counts, and a last-freed-first
// free list.
#pragma once

#include <cstdint>
#include <vector>

#include "velmor-core/src/kernel/object.hpp"

namespace velmor::core::kernel {

class ObjectTable {
 public:
  // Stores the object with count 0 in the most recently freed slot, else in a new slot at the
  // end. Callers that keep the object add their own reference.
  std::uint32_t insert(ObjectData data);
  // Adds one reference; an index outside the table or a free slot is ignored.
  void retain(std::uint32_t index);
  // Drops one reference; the object is destroyed and its slot freed when the count was 0 or 1.
  // An index outside the table or a free slot is ignored.
  void release(std::uint32_t index);

  // The object at index, or null for a free slot or an index outside the table.
  [[nodiscard]] KernelObject* get(std::uint32_t index);
  [[nodiscard]] const KernelObject* get(std::uint32_t index) const;

  // The object's data when the slot holds that kind, else null.
  template <class T>
  [[nodiscard]] T* as(std::uint32_t index) {
    KernelObject* object = get(index);
    return object != nullptr ? std::get_if<T>(&object->data) : nullptr;
  }
  template <class T>
  [[nodiscard]] const T* as(std::uint32_t index) const {
    const KernelObject* object = get(index);
    return object != nullptr ? std::get_if<T>(&object->data) : nullptr;
  }

  [[nodiscard]] const std::vector<ObjectSlot>& slots() const { return slots_; }
  [[nodiscard]] std::vector<ObjectSlot>& slots() { return slots_; }
  [[nodiscard]] const std::vector<std::uint32_t>& free_list() const { return free_; }
  [[nodiscard]] std::vector<std::uint32_t>& free_list() { return free_; }
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(slots_.size()); }

 private:
  std::vector<ObjectSlot> slots_;
  std::vector<std::uint32_t> free_;  // a stack: the back is the most recently freed slot
};

}  // namespace velmor::core::kernel
