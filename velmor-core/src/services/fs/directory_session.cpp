// Requests on an "FSDirectory" session: entries of the listing taken at the open, a few at a
// time, and Close.
#include "velmor-core/src/services/fs/dir_entry.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/fs/guest_write.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {

// Looks the id up in the shared table of open directories and answers in the request's own buffer.
// It returns false, with no reply written, for a command it doesn't know. An id that is not in the
// table still gets a successful Read of 0 entries.
bool Fs::handle_directory_request(System& system, CommandBuffer buffer, std::uint32_t header,
                                  std::uint32_t directory_id) {
  Fs& fs = system.service_states.fs;
  const std::uint16_t id = command_id(header);
  const auto found = fs.directories.find(directory_id);
  fs::OpenDirectory* directory = found != fs.directories.end() ? &found->second : nullptr;

  switch (id) {
    case 0x0801: {  // Read
      // The arguments are taken before the reply, which uses the same word indexes 1 to 3.
      const std::uint32_t count = buffer.read(1);
      const std::uint32_t descriptor = buffer.read(2);
      const std::uint32_t address = buffer.read(3);
      std::uint32_t written = 0;
      if (directory != nullptr) {
        // With five entries and a count of 3, successive reads stop at 3, 5 and 5, giving 3, 2 and
        // 0 entries.
        const std::uint64_t end =
            std::min<std::uint64_t>(directory->position + count, directory->entries.size());
        // The position lives in the table entry, so the next Read carries on where this one
        // stopped.
        for (; directory->position < end; ++directory->position, ++written) {
          const auto record = fs::dir_entry_record(
              directory->entries[static_cast<std::size_t>(directory->position)]);
          fs::write_guest_synced(
              system, address + written * static_cast<std::uint32_t>(fs::DIR_ENTRY_SIZE), record);
        }
      }
      buffer.write(0, 0x08010082);
      buffer.write(1, 0);
      buffer.write(2, written);
      buffer.write(3, descriptor);
      buffer.write(4, address);
      return true;
    }
    case 0x0802:  // Close
      // Erasing an id that is already gone does nothing, so a repeated Close also succeeds.
      fs.directories.erase(directory_id);
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    default:
      return false;
  }
}

}  // namespace velmor::core::services
