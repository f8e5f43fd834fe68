// The release host's records as the updater reads them (a release, its assets, the record of the
// last installed update), version texts and the host's asset times.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"

namespace velmor::updater {

// One downloadable file of a release.
struct GhAsset {
  std::string name{};
  std::string browser_download_url{};
  std::uint64_t size = 0;    // bytes
  std::string updated_at{};  // an ISO-8601 UTC time, empty when the host gave none

  bool operator==(const GhAsset&) const = default;
};

struct GhRelease {
  std::string tag_name{};
  std::optional<std::string> name{};
  bool prerelease = false;
  bool draft = false;
  std::optional<std::string> body{};
  std::vector<GhAsset> assets{};

  bool operator==(const GhRelease&) const = default;
};

// What installed.json says of the update installed last.
struct InstalledRecord {
  std::string tag{};
  std::string asset_updated_at{};

  bool operator==(const InstalledRecord&) const = default;
};

// Each reads one JSON value (an object, or an array of the fields in order) and fails with one
// line: the reason, then " at line {} column {}" where reading stopped.
[[nodiscard]] base::Result<GhRelease, std::string> read_release(std::string_view json);
[[nodiscard]] base::Result<std::vector<GhRelease>, std::string> read_release_list(
    std::string_view json);
[[nodiscard]] base::Result<InstalledRecord, std::string> read_installed_record(
    std::string_view json);

// Ordered field by field; a suffix of the text never counts.
struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const VersionTriple&) const = default;
};

// "1.2.3", with blanks around it, any leading 'v' or 'V' and anything from the first '-' or '+'
// ignored; nothing unless there are exactly three decimal pieces that each fit 32 bits.
[[nodiscard]] std::optional<VersionTriple> parse_version(std::string_view text);

// Seconds since 1970 of "YYYY-MM-DDThh:mm:ss" (a final 'Z', a fraction and a zone offset are
// dropped, not applied); nothing for a malformed time or one before 1970. The day is not held
// against its month: February 31 is March 3 (or 2).
[[nodiscard]] std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

// An asset time as the user sees it: "2024-05-01T10:20:30Z" shows as "2024-05-01 10:20:30".
[[nodiscard]] std::string display_timestamp(std::string_view text);

}  // namespace velmor::updater
