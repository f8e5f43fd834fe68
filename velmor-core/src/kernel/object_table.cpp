// Object slots, reference counts and slot reuse.
#include "velmor-core/src/kernel/object_table.hpp"

#include <utility>

namespace velmor::core::kernel {

std::uint32_t ObjectTable::insert(ObjectData data) {
  if (!free_.empty()) {
    const std::uint32_t index = free_.back();
    free_.pop_back();
    // Whatever the slot may still hold is replaced.
    slots_[index] = KernelObject{std::move(data), 0};
    return index;
  }
  // Growing the vector may move the objects, so a pointer obtained from get must not be kept
  // across an insert.
  slots_.push_back(KernelObject{std::move(data), 0});
  return static_cast<std::uint32_t>(slots_.size() - 1);
}

void ObjectTable::retain(std::uint32_t index) {
  if (KernelObject* object = get(index)) ++object->ref_count;
}

void ObjectTable::release(std::uint32_t index) {
  KernelObject* object = get(index);
  if (object == nullptr) return;
  // Counts 0 and 1 both fall through to destruction, so the unsigned count never drops below 0.
  if (object->ref_count > 1) {
    --object->ref_count;
    return;
  }
  // The slot is emptied as its index joins the free list. A second release then stops at the null
  // check above, so an index is not listed twice.
  slots_[index].reset();
  free_.push_back(index);
}

KernelObject* ObjectTable::get(std::uint32_t index) {
  if (index >= slots_.size() || !slots_[index]) return nullptr;
  return &*slots_[index];
}

const KernelObject* ObjectTable::get(std::uint32_t index) const {
  if (index >= slots_.size() || !slots_[index]) return nullptr;
  return &*slots_[index];
}

}  // namespace velmor::core::kernel
