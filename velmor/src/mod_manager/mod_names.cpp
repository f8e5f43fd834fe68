// Display names, ids and the clock-based texts of installed mods.
#include "velmor/src/mod_manager/mod_names.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "velmor-base/src/text.hpp"
#include "velmor-core/src/mods/game_mods.hpp"

namespace velmor::mod_manager {
namespace {

// Turns a package path into a display name, and a display name into an id for the mod's library
// folder. A display name is reduced to lower-case ASCII letters, digits and dashes, then tried
// with rising numbers against the caller's ids and the disk until one is free. Nothing is created
// or reserved here, so an id is free as of the moment it was checked. The suffix counter is the
// only state that calls share.
constexpr std::string_view IMPORTED = "Imported Mod";
constexpr std::size_t MAX_SLUG = 48;

// Keeps two suffixes made in the same millisecond of one process apart; being atomic, it needs no
// lock across threads.
std::atomic<std::uint64_t> suffix_counter{0};

// The extension's length to cut from the lower-cased name, 0 for none.
std::size_t extension_length(std::string_view lower) {
  // Each limit equals its ending's length, so a name that is nothing but an extension stays whole:
  // ".zip" has 4 characters, which is not more than 4.
  const struct {
    std::string_view ending;
    std::size_t longer_than;
  } endings[] = {{".tar.gz", 7}, {".tar.xz", 7}, {".tgz", 4}, {".zip", 4},
                 {".7z", 3},     {".rar", 4},    {".ips", 4}, {".bps", 4}};
  for (const auto& e : endings) {
    if (lower.size() > e.longer_than && lower.ends_with(e.ending)) return e.ending.size();
  }
  return 0;
}

bool is_source_folder(const std::filesystem::path& path) {
  // With the error code, a missing or unreadable path counts as a file instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The unit argument serves only for its type; its value is ignored.
template <class Clock>
std::uint64_t since_1970(typename Clock::time_point now, auto unit) {
  const auto count = std::chrono::duration_cast<decltype(unit)>(now.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

std::string default_mod_name(const std::filesystem::path& source) {
  std::string name = source.filename().native();
  if (name.empty() || !base::is_valid_utf8(name)) return std::string(IMPORTED);
  if (!is_source_folder(source)) {
    // Lower-casing goes byte by byte and keeps the length, so the length found here also fits the
    // original spelling: "Pack.ZIP" becomes "Pack".
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), base::ascii_lower);
    name.resize(name.size() - extension_length(lower));
  }
  if (name.find(' ') == std::string::npos) std::replace(name.begin(), name.end(), '_', ' ');
  const std::string_view trimmed = base::trim_whitespace(name);
  return trimmed.empty() ? std::string(IMPORTED) : std::string(trimmed);
}

bool mod_id_taken(std::string_view candidate, std::span<const std::string> ids,
                  const std::filesystem::path& library_dir) {
  if (std::find(ids.begin(), ids.end(), candidate) != ids.end()) return true;
  // lstat looks at a link itself, not its target. Any failure, such as a library folder that does
  // not exist yet, reads as free.
  struct stat st{};
  return ::lstat((library_dir / std::filesystem::path(candidate)).c_str(), &st) == 0;
}

std::string choose_mod_id(const std::filesystem::path& data_dir, std::uint64_t title_id,
                          std::string_view display_name, std::span<const std::string> ids) {
  std::string slug;
  bool after_word = false;
  for (std::size_t i = 0; i < display_name.size() && slug.size() < MAX_SLUG;) {
    const auto c = static_cast<unsigned char>(display_name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      slug.push_back(base::ascii_lower(static_cast<char>(c)));
      after_word = true;
      ++i;
      continue;
    }
    // One separator for a whole UTF-8 sequence: its continuation bytes are skipped.
    ++i;
    if (c >= 0xC0) {
      while (i < display_name.size() &&
             (static_cast<unsigned char>(display_name[i]) & 0xC0) == 0x80) {
        ++i;
      }
    }
    // A dash needs a letter or digit before it, so none leads and runs collapse: "  V2 --
    // Final__Cut " gives "v2-final-cut-" before the end is stripped.
    if (after_word) slug.push_back('-');
    after_word = false;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "mod";

  const std::filesystem::path library = core::mods::mods_library_dir(data_dir, title_id);
  if (!mod_id_taken(slug, ids, library)) return slug;
  // The bare slug counts as the first, so numbering starts at 2. The number comes on top of the
  // 48-character limit.
  for (int n = 2; n <= 9999; ++n) {
    std::string candidate = fmt::format("{}-{}", slug, n);
    if (!mod_id_taken(candidate, ids, library)) return candidate;
  }
  return fmt::format("{}-{}", slug, unique_suffix());
}

std::string unique_suffix() {
  const std::uint64_t ms = since_1970<std::chrono::system_clock>(std::chrono::system_clock::now(),
                                                                 std::chrono::milliseconds{});
  return fmt::format("{}-{}-{}", ::getpid(), ms, suffix_counter.fetch_add(1));
}

std::uint64_t unix_now_secs() {
  return since_1970<std::chrono::system_clock>(std::chrono::system_clock::now(),
                                               std::chrono::seconds{});
}

}  // namespace velmor::mod_manager
