// Requests on an "FSFile" session: reads and writes in bounded pieces, sizes, link sessions,
// and the storage timing after every read.
#include <algorithm>
#include <limits>
#include <string_view>

#include "velmor-core/src/services/fs/fs_log.hpp"
#include "velmor-core/src/services/fs/fs_result.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/src/services/fs/guest_write.hpp"
#include "velmor-core/src/services/fs/storage_timing.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/layered.hpp"
#include "velmor-fs/src/rom_image.hpp"
#include "velmor-memory/guest_range.hpp"

namespace velmor::core::services {
namespace {

using fs::fs_log;

using fs::OpenFile;

// Guest-sized transfers go through host memory at most this much at a time.
constexpr std::uint64_t PIECE = 0x400000;
// The title's own RomFS, whose read offsets the frame step follows.
constexpr std::string_view TITLE_ROMFS = "romfs:/";

// The length a read is clipped to and GetSize reports. A host file is measured at each call, so
// growth by Write or SetSize shows at once. A region answers with its declared length, which may
// run past its image; read_file checks that separately. The last branch serves the layered kind.
std::uint64_t file_size(const OpenFile& file) {
  return std::visit(
      [](const auto& kind) -> std::uint64_t {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, fs::ImageRegionFile>) {
          return kind.length;
        } else if constexpr (std::is_same_v<K, fs::HostFile>) {
          return host_archive::HostArchive::file_size(kind.path);
        } else if constexpr (std::is_same_v<K, fs::MemoryFile>) {
          return kind.bytes->size();
        } else {
          return kind.romfs->size();
        }
      },
      file.kind);
}

// Bytes left from offset within length, at most size.
std::uint64_t available(std::uint64_t size, std::uint64_t length, std::uint64_t offset) {
  // The comparison comes first because length - offset would wrap for an offset past the end. Size
  // 0x100 at offset 0x80 of a 0x100-byte file gives 0x80.
  return offset < length ? std::min(size, length - offset) : 0;
}

std::uint32_t guest_at(std::uint32_t address, std::uint64_t done) {
  return address + static_cast<std::uint32_t>(done);  // guest addresses wrap at 32 bits
}

// Copies n bytes that the source hands out piece by piece (fill returns how many it gave).
template <class Fill>
std::uint64_t copy_pieces(System& system, std::uint32_t address, std::uint64_t n, Fill&& fill) {
  // The scratch buffer is kept in the service state and reused from read to read.
  std::vector<std::uint8_t>& scratch = system.service_states.fs.read_buffer;
  std::uint64_t done = 0;
  while (done < n) {
    // The last piece is cut to what remains: 0x900000 bytes go as 0x400000, 0x400000 and 0x100000.
    scratch.resize(static_cast<std::size_t>(std::min(PIECE, n - done)));
    const std::size_t got = fill(done, base::MutableBytes(scratch));
    // Just the got bytes are passed on; the rest of the scratch may hold data of an earlier piece.
    fs::write_guest_synced(system, guest_at(address, done), base::Bytes(scratch).first(got));
    done += got;
    // This also ends the loop when the source gives nothing at all, which would otherwise never
    // advance done.
    if (got < scratch.size()) break;  // the source ended early
  }
  // Growing a vector may reserve more than was asked for, and resize never gives capacity back, so
  // swapping with an empty vector frees an oversized buffer.
  if (scratch.capacity() > PIECE) std::vector<std::uint8_t>().swap(scratch);
  return done;
}

// Bytes straight from a span the file lies in, piece by piece.
std::uint64_t copy_span(System& system, std::uint32_t address, base::Bytes source) {
  for (std::uint64_t done = 0; done < source.size(); done += PIECE) {
    const auto piece =
        source.subspan(static_cast<std::size_t>(done),
                       static_cast<std::size_t>(std::min(PIECE, source.size() - done)));
    fs::write_guest_synced(system, guest_at(address, done), piece);
  }
  return source.size();
}

// Moves the bytes of one read and returns how many arrived. Each kind clips the request to its own
// length first. Image regions and memory files are copied straight from their spans, while host
// and layered files go through the scratch buffer. The caller must have checked the guest range
// already.
std::uint64_t read_file(System& system, const OpenFile& file, std::uint64_t offset,
                        std::uint32_t size, std::uint32_t address) {
  if (const auto* region = std::get_if<fs::ImageRegionFile>(&file.kind)) {
    const std::uint64_t n = available(size, region->length, offset);
    if (n == 0) return 0;
    const std::uint64_t image_length = region->image->length();
    const std::uint64_t from = region->start + offset;
    // The first test catches a wrapped sum, and the second keeps the subtraction in the third from
    // wrapping. A region at 0x80 with length 0x100 in a 0x100-byte image has 0x80 bytes left for a
    // full read, so that read gives 0 bytes, not a part.
    if (from < region->start || from > image_length || image_length - from < n) {
      fs_log().warn("fs: read past the end of the ROM image");
      return 0;
    }
    return copy_span(system, address,
                     region->image->bytes().subspan(static_cast<std::size_t>(from),
                                                    static_cast<std::size_t>(n)));
  }
  if (const auto* host = std::get_if<fs::HostFile>(&file.kind)) {
    const std::uint64_t n =
        available(size, host_archive::HostArchive::file_size(host->path), offset);
    // offset + done can't wrap, since done stays below n and n ends within the file.
    return copy_pieces(system, address, n, [&](std::uint64_t done, base::MutableBytes out) {
      return host_archive::HostArchive::read_at(host->path, offset + done, out);
    });
  }
  if (const auto* memory = std::get_if<fs::MemoryFile>(&file.kind)) {
    const std::uint64_t n = available(size, memory->bytes->size(), offset);
    // Returning here keeps an offset past the end away from subspan, which requires an offset
    // inside the span.
    if (n == 0) return 0;
    return copy_span(system, address,
                     base::Bytes(*memory->bytes)
                         .subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n)));
  }
  // The other three kinds have returned by now, so the get can't throw unless the variant gains a
  // new kind.
  const auto& layered = std::get<fs::LayeredFile>(file.kind);
  const std::uint64_t n = available(size, layered.romfs->size(), offset);
  return copy_pieces(system, address, n, [&](std::uint64_t done, base::MutableBytes out) {
    return layered.romfs->read_at(*layered.image, offset + done, out);
  });
}

// The written count grows by whole pieces only; a piece the host takes in part sets failed and is
// not counted.
struct WriteOutcome {
  std::uint64_t written = 0;
  bool failed = false;
};

// Guest bytes to a host file, piece by piece; other kinds take nothing.
WriteOutcome write_file(System& system, const OpenFile& file, std::uint64_t offset,
                        std::uint32_t size, std::uint32_t address) {
  const auto* host = std::get_if<fs::HostFile>(&file.kind);
  // A kind that can't be written gives 0 bytes without failure, so the guest sees success.
  if (host == nullptr) return {};
  // Refused before any byte is written, because offset + written could otherwise wrap and land at
  // the start of the file.
  if (size > std::numeric_limits<std::uint64_t>::max() - offset) return {0, true};
  std::vector<std::uint8_t> piece;
  WriteOutcome out;
  while (out.written < size) {
    // Even a request of nearly 4 GiB takes no more than one piece of host memory for its data.
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - out.written)));
    system.memory->read_bytes(guest_at(address, out.written), piece);
    const std::size_t n =
        host_archive::HostArchive::write_at(host->path, offset + out.written, piece);
    if (n != piece.size()) {
      out.failed = true;
      break;
    }
    out.written += n;
  }
  return out;
}

// Joins words 1 and 2, low word first; SetSize passes its new size the same way. Words 0x10 and 1
// give 0x100000010. The high word is widened before the shift, since shifting a 32-bit value by 32
// is undefined.
std::uint64_t read_offset(CommandBuffer buffer) {
  return std::uint64_t{buffer.read(1)} | (std::uint64_t{buffer.read(2)} << 32);
}

// The guest bytes a read or write moves must lie whole in memory the guest can write (a read)
// or read (a write); otherwise the request is refused before any byte moves.
bool buffer_whole(System& system, std::uint16_t id, std::uint32_t address, std::uint64_t size,
                  memory::Access access) {
  if (memory::range_mapped(*system.memory, address, size, access)) return true;
  // Keyed by command id, so a refused read doesn't use up the message of a refused write.
  static log::OnceSet<std::uint16_t> once;
  if (once.first(id)) {
    fs_log().warn("fs: file {} of 0x{:X} bytes at 0x{:08X} refused, not in mapped memory",
                  id == 0x0802 ? "read" : "write", size, address);
  }
  return false;
}

}  // namespace

// Serves one request of a file session and returns false, leaving the buffer as it was, for an
// unknown command. Sessions hold just the id, so after a Close the lookup finds nothing: reads and
// writes then move 0 bytes, the size is 0, and the small commands still succeed.
bool Fs::handle_file_request(System& system, CommandBuffer buffer, std::uint32_t header,
                             std::uint32_t file_id) {
  Fs& fs = system.service_states.fs;
  const std::uint16_t id = command_id(header);
  const auto found = fs.files.find(file_id);
  // Points into the table, so it must not be used once the entry is erased.
  const OpenFile* file = found != fs.files.end() ? &found->second : nullptr;
  fs_log().trace("fs: file {} ('{}') command 0x{:04X}", file_id,
                 file != nullptr ? std::string_view(file->path_text) : "<closed>", id);

  switch (id) {
    case 0x0802: {  // Read
      const std::uint64_t offset = read_offset(buffer);
      const std::uint32_t size = buffer.read(3);
      // The address is word 5 in a Read but word 6 in a Write.
      const std::uint32_t address = buffer.read(5);
      fs_log().trace("fs: file {} read offset 0x{:X} size 0x{:X}", file_id, offset, size);
      // A size past the file's end moves only what the file holds.
      const std::uint64_t moved = file != nullptr ? available(size, file_size(*file), offset) : 0;
      // The check covers the bytes that will move, not the size asked for: 0x40 bytes from a
      // 0x30-byte file are fine in a buffer with 0x30 bytes of room.
      if (!buffer_whole(system, id, address, moved, memory::Access::Write)) {
        buffer.reply_result(id, kernel::RESULT_INVALID_POINTER);
        return true;
      }
      if (file != nullptr && file->path_text == TITLE_ROMFS) {
        // Recorded after the pointer check and before the read, so a refused request leaves no
        // offset while one past the end does.
        system.romfs_read_offsets.push_back(offset);
      }
      const std::uint64_t n = file != nullptr ? read_file(system, *file, offset, size, address) : 0;
      buffer.write(0, 0x08020082);
      buffer.write(1, 0);
      buffer.write(2, static_cast<std::uint32_t>(n));
      // Built from the requested size, not from n, and cut to 32 bits: 0x100 gives 0x100C.
      buffer.write(3, (size << 4) | 0xC);
      buffer.write(4, address);
      // Reads of 0 bytes and of closed ids are timed too; a refused read has returned before this.
      fs::time_transfer(system, fs::storage_device(file), n);
      return true;
    }
    case 0x0803: {  // Write
      const std::uint64_t offset = read_offset(buffer);
      const std::uint32_t size = buffer.read(3);
      const std::uint32_t address = buffer.read(6);
      // A write can extend the file, so the whole requested size is checked here, whatever kind of
      // file it is.
      if (!buffer_whole(system, id, address, size, memory::Access::Read)) {
        buffer.reply_result(id, kernel::RESULT_INVALID_POINTER);
        return true;
      }
      const auto out =
          file != nullptr ? write_file(system, *file, offset, size, address) : WriteOutcome{};
      // A host write that fails says so, rather than answering success with 0 bytes.
      buffer.write(0, 0x08030082);
      buffer.write(1, out.failed ? fs::RESULT_FS_HOST_ERROR.raw : 0);
      // After a failure the count still tells how much was stored in the pieces before it.
      buffer.write(2, static_cast<std::uint32_t>(out.written));
      buffer.write(3, (size << 4) | 0xA);
      buffer.write(4, address);
      return true;
    }
    case 0x0804: {  // GetSize
      const std::uint64_t size = file != nullptr ? file_size(*file) : 0;
      buffer.reply_words(
          id, {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32)});
      return true;
    }
    case 0x0805: {  // SetSize
      const std::uint64_t size = read_offset(buffer);
      const auto* host = file != nullptr ? std::get_if<fs::HostFile>(&file->kind) : nullptr;
      // Files that aren't on the host keep their size and answer success.
      if (host != nullptr && !host_archive::HostArchive::set_len(host->path, size)) {
        buffer.reply_result(id, fs::RESULT_FS_HOST_ERROR);
        return true;
      }
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    }
    case 0x0806:  // GetAttributes
    case 0x080B:  // GetPriority
      buffer.reply_words(id, {0u});
      return true;
    case 0x0807:  // SetAttributes
    case 0x0809:  // Flush
    case 0x080A:  // SetPriority
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case 0x0808:  // Close: every session carrying the id loses the entry
      fs.files.erase(file_id);
      buffer.reply_result(id, kernel::RESULT_SUCCESS);
      return true;
    case 0x080C:  // OpenLinkFile
      // The new session carries the same file id, so both sessions share one table entry.
      reply_open(system, buffer, id, file_id);
      return true;
    default:
      return false;
  }
}

}  // namespace velmor::core::services
