// Reading and appending the pipeline lists.
#include "velmor-vulkan/src/renderer/key_lists.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "velmor-base/src/files.hpp"
#include "velmor-vulkan/src/renderer/builtin_key_list.hpp"
#include "velmor-vulkan/src/renderer/hardware_log.hpp"
#include "velmor-vulkan/src/renderer/key_record.hpp"

namespace velmor::vulkan::renderer {
namespace {

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> read_key_list_file(const std::filesystem::path& path) {
  // The size is only the first guess at the buffer, as the length is set again from what the read
  // returns. A file that shrinks in between then gives a shorter vector, not a tail of zeros that
  // would parse as records.
  auto file = base::RegularFile::open(path);
  if (!file) return {};
  std::vector<std::uint8_t> bytes(file->size());
  bytes.resize(file->pread_full(0, bytes));
  return bytes;
}

std::string key_list_errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Appends whole records to one list; the error text on failure.
std::optional<std::string> append_key_list_file(const std::filesystem::path& path,
                                                const std::vector<std::uint8_t>& records,
                                                std::size_t record_bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    // A folder that already exists is no error here, so only a real failure to make one ends the
    // append.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ec.message();
  }
  // Never through a link: the lists are read without following one either.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return key_list_errno_text(errno);
  std::optional<std::string> failure;
  // An append cut short (a crash, a full disk) leaves a torn record that would misalign every
  // record after it: the list goes back to its whole records first.
  struct stat st{};
  // Each step from here on sets `failure` instead of returning, so that every path reaches the one
  // close below.
  if (::fstat(fd, &st) != 0) {
    failure = key_list_errno_text(errno);
  } else if (const auto torn = static_cast<std::uint64_t>(st.st_size) % record_bytes; torn != 0) {
    // With 140-byte records, a file of 150 bytes has a torn part of 10 and is cut to 140. O_APPEND
    // then puts the next write at that new end, without a seek.
    if (::ftruncate(fd, st.st_size - static_cast<off_t>(torn)) != 0)
      failure = key_list_errno_text(errno);
  }
  std::size_t written = 0;
  // A write may take fewer bytes than it was given, so the loop goes on from `written`; an
  // interrupted call is tried again with the same bytes. If the cut above failed, nothing is
  // written, since new records behind a torn one would be read misaligned.
  while (!failure && written < records.size()) {
    const ssize_t n = ::write(fd, records.data() + written, records.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = key_list_errno_text(errno);
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  // The first error is the one reported; a failed close counts only when all went well before it.
  if (::close(fd) != 0 && !failure) failure = key_list_errno_text(errno);
  return failure;
}

// The process-wide lock of the appends.
std::mutex& key_list_append_lock() {
  // Made on first use; the language makes threads that arrive together wait for one
  // initialisation.
  static std::mutex lock;
  return lock;
}

}  // namespace

// The extension is given without its dot, which `replace_extension` adds: "0004000000ABCDEF.bin"
// with "keys32" becomes "0004000000ABCDEF.keys32".
std::filesystem::path key_list_path(const std::filesystem::path& cache_path,
                                    std::string_view extension) {
  std::filesystem::path p = cache_path;
  p.replace_extension(extension);
  return p;
}

std::vector<PipelineKey> read_key_lists(bool builtin_allowed,
                                        const std::filesystem::path& cache_path) {
  std::vector<PipelineKey> keys;
  std::unordered_set<PipelineKey, PipelineKeyHash> seen;
  // `seen` decides and `keys` keeps the order: a key goes to the vector only when its insertion
  // into the set was new. All three sources pass through here, so a repeat is dropped across lists
  // too.
  const auto take = [&](std::span<const std::uint8_t> record) {
    if (auto k = read_key_record(record); k && seen.insert(*k).second) keys.push_back(*k);
  };
  const std::vector<std::uint8_t> old_list = read_key_list_file(key_list_path(cache_path, "keys"));
  // The bound asks for a whole record, so a torn tail is skipped without an error.
  for (std::size_t at = 0; at + OLD_KEY_RECORD_BYTES <= old_list.size();
       at += OLD_KEY_RECORD_BYTES) {
    take(std::span(old_list).subspan(at, OLD_KEY_RECORD_BYTES));
  }
  const std::vector<std::uint8_t> list = read_key_list_file(key_list_path(cache_path, "keys32"));
  for (std::size_t at = 0; at + KEY_RECORD_BYTES <= list.size(); at += KEY_RECORD_BYTES) {
    take(std::span(list).subspan(at, KEY_RECORD_BYTES));
  }
  if (builtin_allowed && cache_path.filename() == BUILTIN_KEY_LIST_CACHE_NAME) {
    const std::span<const std::uint8_t> builtin = builtin_key_records();
    // Counts down from the record count and uses n - 1 as the index, so the unsigned counter never
    // goes below 0. Three records are taken at offsets 280, 140 and 0.
    for (std::size_t n = builtin.size() / KEY_RECORD_BYTES; n > 0; --n) {
      take(builtin.subspan((n - 1) * KEY_RECORD_BYTES, KEY_RECORD_BYTES));
    }
  }
  return keys;
}

std::vector<std::pair<PipelineKey, ProgramKey>> read_translated_key_list(
    const std::filesystem::path& cache_path) {
  std::vector<std::pair<PipelineKey, ProgramKey>> pairs;
  // Keys seen with each of their programs; a key has few.
  std::unordered_map<PipelineKey, std::vector<ProgramKey>, PipelineKeyHash> seen;
  const std::vector<std::uint8_t> list = read_key_list_file(key_list_path(cache_path, "keystr"));
  for (std::size_t at = 0; at + TRANSLATED_KEY_RECORD_BYTES <= list.size();
       at += TRANSLATED_KEY_RECORD_BYTES) {
    auto pair =
        read_translated_key_record(std::span(list).subspan(at, TRANSLATED_KEY_RECORD_BYTES));
    if (!pair) continue;
    // A key not met before gets an empty program list here, so its first pair always passes the
    // search below.
    std::vector<ProgramKey>& programs = seen[pair->first];
    if (std::find(programs.begin(), programs.end(), pair->second) != programs.end()) continue;
    programs.push_back(pair->second);
    // The pair is moved from only after both halves were used for `seen`.
    pairs.push_back(std::move(*pair));
  }
  return pairs;
}

void append_key_records(const std::filesystem::path& cache_path,
                        const std::vector<std::uint8_t>& records_32,
                        const std::vector<std::uint8_t>& records_str) {
  // Held over both lists, because cutting and appending must not interleave: another thread's
  // half-written record would look torn and be cut away.
  std::lock_guard lock(key_list_append_lock());
  struct List {
    const std::vector<std::uint8_t>& records;
    std::string_view extension;
    std::size_t record_bytes;
  };
  for (const List& l : {List{records_32, "keys32", KEY_RECORD_BYTES},
                        List{records_str, "keystr", TRANSLATED_KEY_RECORD_BYTES}}) {
    if (l.records.empty()) continue;
    const std::filesystem::path path = key_list_path(cache_path, l.extension);
    // A failure ends this list only, and the loop goes on to the other one.
    if (auto failure = append_key_list_file(path, l.records, l.record_bytes)) {
      hardware_log().warn("could not keep the pipelines used in {}, {}", path.string(), *failure);
    }
  }
}

}  // namespace velmor::vulkan::renderer
