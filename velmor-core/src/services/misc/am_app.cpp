// "am:app": the title-management commands a title uses to find its downloadable content. The
// records it writes come from the DLC and the update mounted with the game.
#include <algorithm>
#include <array>
#include <optional>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/misc/misc.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-memory/guest_range.hpp"

namespace velmor::core::services {
namespace {

// Answers title queries from the guest out of the mounted add-on titles and update. handle_am_app
// picks the handler by command id; the handler reads its parameters from the command buffer, finds
// the title, writes 24-byte records into guest memory and puts a reply in the buffer. Handlers
// return true once they have replied, even with an error, while false means the id is unknown. The
// list commands check their arrays before the first record, so a bad pointer leaves no partial
// output.
constexpr std::uint16_t CONTENT_COUNT = 0x1001;
constexpr std::uint16_t CONTENTS_BY_INDEX = 0x1002;
constexpr std::uint16_t CONTENTS_BY_POSITION = 0x1003;
constexpr std::uint16_t ADD_ON_TITLES = 0x1005;
constexpr std::uint16_t MISSING_1 = 0x1006;
constexpr std::uint16_t TICKET = 0x1007;
constexpr std::uint16_t MISSING_2 = 0x1009;
constexpr std::uint16_t UPDATE_TITLES = 0x100D;

constexpr kernel::ResultCode RESULT_TITLE_NOT_FOUND{0xD8A083FA};
// Serves as both the size of a record and the step between records in the guest's output arrays.
constexpr std::uint32_t RECORD_SIZE = 24;
constexpr std::uint32_t CONTENT_PRESENT = 3;
constexpr std::uint32_t CONTENT_ABSENT = 2;
constexpr std::uint32_t TITLE_RECORD_FLAGS = 0x40;

using Record = std::array<std::uint8_t, RECORD_SIZE>;

// Joins two words, low one first: 0x00001234 followed by 0x0004008C gives 0x0004008C00001234. The
// high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t title_id_at(CommandBuffer buffer, std::uint32_t low_word) {
  return std::uint64_t{buffer.read(low_word)} | (std::uint64_t{buffer.read(low_word + 1)} << 32);
}

// Returns the first set with that ID, or null. The pointer leads into system.dlc, so it holds only
// while that list is unchanged.
const velmor::fs::ContentSet* add_on_title(const System& system, std::uint64_t title_id) {
  for (const velmor::fs::ContentSet& set : system.dlc) {
    if (set.title_id == title_id) return &set;
  }
  return nullptr;
}

void write_content_record(System& system, std::uint32_t address,
                          const velmor::fs::ContentChunk& c) {
  // Starts as zeros, so the bytes that no field covers, such as the last four, reach the guest as
  // 0.
  Record r{};
  base::store_le(r.data(), c.index);
  base::store_le(r.data() + 2, c.type);
  base::store_le(r.data() + 4, c.id);
  base::store_le(r.data() + 8, c.size);
  base::store_le(r.data() + 16, c.present ? CONTENT_PRESENT : CONTENT_ABSENT);
  system.memory->write_bytes(address, r);
}

// Title ID, 0, version, then 0x40 for a title record or 0 for a ticket record.
void write_title_record(System& system, std::uint32_t address, std::uint64_t title_id,
                        std::uint16_t version, std::uint32_t flags) {
  Record r{};
  base::store_le(r.data(), title_id);
  base::store_le(r.data() + 16, std::uint32_t{version});
  base::store_le(r.data() + 20, flags);
  system.memory->write_bytes(address, r);
}

// Returns true because the command has been answered; callers pass that straight on as their own
// result.
bool not_found(CommandBuffer buffer, std::uint16_t id) {
  buffer.reply_result(id, RESULT_TITLE_NOT_FOUND);
  return true;
}

// Whether the guest's input array (readable) and its record array (writable) lie whole in
// mapped memory; a command whose arrays do not is refused before any record is written.
bool arrays_mapped(System& system, std::uint16_t id, std::uint32_t input, std::uint64_t in_bytes,
                   std::uint32_t output, std::uint64_t out_bytes) {
  // Byte counts are 64-bit so that a huge count cannot wrap: 0x10000000 records of 24 bytes are
  // 0x180000000 bytes, which 32 bits would cut to 0x80000000. A command without an input array
  // passes 0 for its address and size.
  if (memory::range_mapped(*system.memory, input, in_bytes, memory::Access::Read) &&
      memory::range_mapped(*system.memory, output, out_bytes, memory::Access::Write)) {
    return true;
  }
  // Limits the warning to one per command id for the life of the process, as a title may repeat
  // the call.
  static log::OnceSet<std::uint16_t> once;
  if (once.first(id)) {
    static auto& logger = log::logger("velmor_core::services::misc");
    logger.warn(
        "am:app command 0x{:04X}: its arrays at 0x{:08X} and 0x{:08X} are not in mapped "
        "memory",
        id, input, output);
  }
  return false;
}

bool invalid_pointer(CommandBuffer buffer, std::uint16_t id) {
  buffer.reply_result(id, kernel::RESULT_INVALID_POINTER);
  return true;
}

bool contents_by_index(System& system, CommandBuffer buffer) {
  const velmor::fs::ContentSet* set = add_on_title(system, title_id_at(buffer, 2));
  if (set == nullptr) return not_found(buffer, CONTENTS_BY_INDEX);
  const std::uint32_t count = buffer.read(4);
  const std::uint32_t indices = buffer.read(6);
  const std::uint32_t output = buffer.read(8);
  // The indices are 16-bit, hence 2 bytes of input for each 24-byte record of output.
  if (!arrays_mapped(system, CONTENTS_BY_INDEX, indices, std::uint64_t{count} * 2, output,
                     std::uint64_t{count} * RECORD_SIZE)) {
    return invalid_pointer(buffer, CONTENTS_BY_INDEX);
  }
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint16_t index = system.memory->read_u16(indices + 2 * j);
    for (const velmor::fs::ContentChunk& c : set->contents) {
      if (c.index != index) continue;
      // Record j belongs to request j, so the output follows the guest's order and not the set's.
      // An index the title lacks leaves its slot as it was.
      write_content_record(system, output + RECORD_SIZE * j, c);
      break;
    }
  }
  buffer.reply_words(CONTENTS_BY_INDEX, {});
  return true;
}

bool contents_by_position(System& system, CommandBuffer buffer) {
  const velmor::fs::ContentSet* set = add_on_title(system, title_id_at(buffer, 3));
  if (set == nullptr) return not_found(buffer, CONTENTS_BY_POSITION);
  const std::uint64_t count = buffer.read(1);
  const std::uint64_t first = buffer.read(5);
  const std::uint32_t output = buffer.read(7);
  // Clamps the request to what the title has: with 10 contents, first 8 and count 5, 2 records
  // remain. Testing first before subtracting keeps the unsigned difference from wrapping when
  // first is past the end, which gives 0 records and a successful reply.
  const std::uint64_t records =
      first < set->contents.size() ? std::min(count, set->contents.size() - first) : 0;
  if (!arrays_mapped(system, CONTENTS_BY_POSITION, 0, 0, output, records * RECORD_SIZE)) {
    return invalid_pointer(buffer, CONTENTS_BY_POSITION);
  }
  std::uint32_t written = 0;
  // Stops at the same number of records as the clamp above, so the writes stay within the range
  // that was checked.
  for (std::uint64_t p = first; p < set->contents.size() && p - first < count; ++p) {
    write_content_record(system, output + RECORD_SIZE * written, set->contents[p]);
    ++written;
  }
  buffer.reply_words(CONTENTS_BY_POSITION, {written});
  return true;
}

// The version of the title with that ID among those the command reports.
std::optional<std::uint16_t> title_version(const System& system, std::uint16_t id,
                                           std::uint64_t title_id) {
  // The two commands share title_records but look in different places: this id searches the add-on
  // titles, the other one knows just the update mounted with the game image, if there is one.
  if (id == ADD_ON_TITLES) {
    const velmor::fs::ContentSet* set = add_on_title(system, title_id);
    if (set != nullptr) return set->title_version;
    return std::nullopt;
  }
  if (system.image && system.image->update && system.image->update->title_id == title_id) {
    return system.image->update->title_version;
  }
  return std::nullopt;
}

bool title_records(System& system, CommandBuffer buffer, std::uint16_t id) {
  const std::uint32_t count = buffer.read(2);
  const std::uint32_t ids = buffer.read(4);
  const std::uint32_t output = buffer.read(6);
  if (!arrays_mapped(system, id, ids, std::uint64_t{count} * 8, output,
                     std::uint64_t{count} * RECORD_SIZE)) {
    return invalid_pointer(buffer, id);
  }
  bool missing = false;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Each ID takes 8 bytes in the guest's array, low word first, as in the command buffer.
    const std::uint64_t title_id = std::uint64_t{system.memory->read_u32(ids + 8 * k)} |
                                   (std::uint64_t{system.memory->read_u32(ids + 8 * k + 4)} << 32);
    const std::optional<std::uint16_t> version = title_version(system, id, title_id);
    if (!version) {
      // Remembers the gap and goes on, so the titles after it still get their records. Slot k
      // stays unwritten and later records do not move up.
      missing = true;
      continue;
    }
    write_title_record(system, output + RECORD_SIZE * k, title_id, *version, TITLE_RECORD_FLAGS);
  }
  // One unknown ID makes the whole command answer not found, even though the records of the known
  // titles are already in place. A count of 0 succeeds.
  if (missing) return not_found(buffer, id);
  buffer.reply_words(id, {});
  return true;
}

bool ticket(System& system, CommandBuffer buffer) {
  const std::uint64_t title_id = title_id_at(buffer, 2);
  const velmor::fs::ContentSet* set = add_on_title(system, title_id);
  // A title has a single ticket record here, so the reply is a count of 0 or 1. An unknown title,
  // a zero in word 1 or a nonzero word 4 gives 0, as a success and not as not found.
  if (set == nullptr || buffer.read(1) == 0 || buffer.read(4) != 0) {
    buffer.reply_words(TICKET, {0});
    return true;
  }
  write_title_record(system, buffer.read(6), title_id, set->title_version, 0);
  buffer.reply_words(TICKET, {1});
  return true;
}

}  // namespace

// Returns false for an id it does not know and leaves the buffer without a reply, so the caller
// can tell an unknown command from one that failed.
bool handle_am_app(System& system, CommandBuffer buffer, std::uint32_t header) {
  const std::uint16_t id = command_id(header);
  switch (id) {
    case CONTENT_COUNT: {
      const velmor::fs::ContentSet* set = add_on_title(system, title_id_at(buffer, 2));
      if (set == nullptr) return not_found(buffer, id);
      buffer.reply_words(id, {static_cast<std::uint32_t>(set->contents.size())});
      return true;
    }
    case CONTENTS_BY_INDEX:
      return contents_by_index(system, buffer);
    case CONTENTS_BY_POSITION:
      return contents_by_position(system, buffer);
    case ADD_ON_TITLES:
    case UPDATE_TITLES:
      return title_records(system, buffer, id);
    // These two ids answer not found whatever their parameters are.
    case MISSING_1:
    case MISSING_2:
      return not_found(buffer, id);
    case TICKET:
      return ticket(system, buffer);
    default:
      return false;
  }
}

}  // namespace velmor::core::services
