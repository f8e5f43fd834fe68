// Writing and reading the saved boss service.
#include "velmor-core/src/services/boss/boss_saved.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

namespace {

// Writer and reader share this width. Changing it alters the record layout, and load_le reads a
// full 64-bit value from the bytes taken.
constexpr std::size_t TASK_ID_BYTES = 8;

// Each id as the 8 name bytes it was made of: its value little-endian, raw.
void write_task_ids(base::WireWriter& w, const std::vector<std::uint64_t>& ids) {
  // The ids have a fixed width and no end mark, so the count must come first.
  w.put_varint(ids.size());
  for (const std::uint64_t id : ids) {
    std::array<std::uint8_t, TASK_ID_BYTES> bytes{};
    base::store_le(bytes.data(), id);
    for (const std::uint8_t byte : bytes) w.put_u8(byte);
  }
}

base::Result<std::vector<std::uint64_t>, base::WireError> read_task_ids(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::uint64_t> ids;
  // The count comes from the input, so it goes through reservation together with the width of one
  // id instead of sizing the vector directly.
  ids.reserve(r.reservation(count, TASK_ID_BYTES));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::vector<std::uint8_t> bytes, r.take_byte_vec(TASK_ID_BYTES));
    ids.push_back(base::load_le<std::uint64_t>(bytes.data()));
  }
  return ids;
}

}  // namespace

base::Status<base::WireError> write_boss_state(base::WireWriter& w, const Boss& boss) {
  w.put_varint(boss.stored_byte);
  cpu::write_opt_u32(w, boss.task_finish_event);
  write_task_ids(w, boss.tasks);
  return {};
}

base::Result<Boss, base::WireError> read_boss_state(base::WireReader& r) {
  Boss boss;
  // Fields must be read in the order write_boss_state puts them. VELMOR_TRY leaves at the first
  // error, so a half-filled record never reaches the caller.
  VELMOR_TRY(boss.stored_byte, r.take_u32());
  VELMOR_TRY(boss.task_finish_event, cpu::read_opt_u32(r));
  VELMOR_TRY(boss.tasks, read_task_ids(r));
  return boss;
}

}  // namespace velmor::core::services
