// Writing and reading the saved GPU service.
#include "velmor-core/src/services/gsp/gsp_saved.hpp"

#include <optional>

#include "velmor-core/src/services/gsp/gsp_log.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

namespace {

using ScreenPair = std::array<std::uint32_t, 2>;

// The refusal of a slot past the block, logged once.
base::WireError refuse_thread_slot(std::uint32_t slot) {
  // The flag is shared by the whole process, so later refusals still return bad_value but log
  // nothing.
  static log::Once once;
  if (once.first()) {
    gsp_log().warn("a saved gsp::Gpu state was refused: thread_slot {} lies past the block", slot);
  }
  return base::WireError::bad_value;
}

}  // namespace

// The stream holds bare values without names or tags, so read_gsp_state must take them in exactly
// this order; a field added or moved here has to be added or moved there too.
base::Status<base::WireError> write_gsp_state(base::WireWriter& w, const Gsp& gsp) {
  cpu::write_opt_u32(w, gsp.shared_memory_handle);
  w.put_varint(gsp.shared_memory_address);
  cpu::write_opt_u32(w, gsp.relay_event_handle);
  cpu::write_opt_u32(w, gsp.relay_event);
  w.put_varint(gsp.thread_slot);
  w.put_bool(gsp.right_acquired);
  w.put_varint(gsp.reserved_records.size());
  for (const GspReservedRecord& record : gsp.reserved_records) {
    w.put_u8(record.kind);
    for (const std::uint32_t word : record.words) w.put_varint(word);
  }
  for (const GspScreenSeen& screen : gsp.screen_seen) {
    // An unseen screen is written as an empty option: whatever its index and left address held is
    // dropped and reads back as 0.
    write_opt_u32_pair(
        w, screen.seen != 0 ? std::optional(ScreenPair{screen.index, screen.left}) : std::nullopt);
  }
  w.put_bool(gsp.gx_deferred);
  return {};
}

base::Result<std::vector<GspReservedRecord>, base::WireError> read_gsp_records(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<GspReservedRecord> records;
  // The count comes from the stream. This sets only the capacity; the loop still reads count
  // records and stops at the first that fails.
  records.reserve(r.list_reservation(count, GSP_RESERVED_RECORD_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    GspReservedRecord record;
    VELMOR_TRY(record.kind, r.take_u8());
    for (std::uint32_t& word : record.words) {
      VELMOR_TRY(word, r.take_u32());
    }
    records.push_back(record);
  }
  return records;
}

base::Result<std::array<GspScreenSeen, 2>, base::WireError> read_screen_updates(
    base::WireReader& r) {
  std::array<GspScreenSeen, 2> screens{};
  for (GspScreenSeen& screen : screens) {
    VELMOR_TRY(const std::optional<ScreenPair> seen, read_opt_u32_pair<ScreenPair>(r));
    // An empty option leaves the zeroed entry, whose seen of 0 marks the screen as not seen.
    if (seen) screen = GspScreenSeen{1, (*seen)[0], (*seen)[1]};
  }
  return screens;
}

// Fills a local Gsp, so a field that fails gives the caller the error alone and no half-read
// state. Fields not read here keep the values of a new Gsp.
base::Result<Gsp, base::WireError> read_gsp_state(base::WireReader& r) {
  Gsp gsp;
  VELMOR_TRY(gsp.shared_memory_handle, cpu::read_opt_u32(r));
  VELMOR_TRY(gsp.shared_memory_address, r.take_u32());
  VELMOR_TRY(gsp.relay_event_handle, cpu::read_opt_u32(r));
  VELMOR_TRY(gsp.relay_event, cpu::read_opt_u32(r));
  // Slots 0 to 3 pass; 4 ends the read before the remaining fields are taken.
  VELMOR_TRY(gsp.thread_slot, r.take_u32());
  // The queues of the slot are read and written in the block without a further bound.
  if (gsp.thread_slot >= GSP_THREAD_SLOTS)
    return std::unexpected(refuse_thread_slot(gsp.thread_slot));
  VELMOR_TRY(gsp.right_acquired, r.take_bool());
  VELMOR_TRY(gsp.reserved_records, read_gsp_records(r));
  VELMOR_TRY(gsp.screen_seen, read_screen_updates(r));
  VELMOR_TRY(gsp.gx_deferred, r.take_bool());
  return gsp;
}

}  // namespace velmor::core::services
