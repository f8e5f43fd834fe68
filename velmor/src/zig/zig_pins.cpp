// The download's switches and the host of the release folder.
#include "velmor/src/zig/zig_pins.hpp"

#include <algorithm>
#include <cctype>

#include "velmor-base/src/switches.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::zig {
namespace {

// Reads the download's switches from the environment into one ZigPins value, and cuts the host out
// of a URL. The two URLs always get a value, since an unset or blank switch falls back to the
// constants here; the size and the digest have no fallback and stay empty unless a usable value is
// given.
constexpr const char* DEFAULT_MIRRORS = "https://ziglang.org/download/community-mirrors.txt";
constexpr const char* DEFAULT_RELEASE = "https://ziglang.org/download/0.17.0";

std::string text_or(const char* name, const char* fallback) {
  const auto text = base::env_text(name);
  if (!text) return fallback;
  const std::string_view trimmed = base::trim_whitespace(*text);
  return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
}

std::optional<std::string> digest_text(const char* name) {
  const auto text = base::env_text(name);
  if (!text) return std::nullopt;
  std::string digest(base::trim_whitespace(*text));
  if (digest.size() != 64) return std::nullopt;
  for (char& c : digest) {
    // The cast to unsigned char is needed because isxdigit and tolower are undefined for negative
    // char values.
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digest;
}

}  // namespace

ZigPins zig_pins_from_environment() {
  ZigPins pins{.mirror_list_url = text_or("VELMOR_ZIG_MIRRORS", DEFAULT_MIRRORS),
               .release_url = text_or("VELMOR_ZIG_RELEASE_URL", DEFAULT_RELEASE)};
  const auto size = base::env_unsigned("VELMOR_ZIG_ARCHIVE_SIZE");
  if (size && *size > 0) pins.size = size;
  pins.sha256 = digest_text("VELMOR_ZIG_ARCHIVE_SHA256");
  return pins;
}

std::string url_host(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, std::min(url.find_first_of("/?#"), url.size()));
  // The path is already cut off here, so an @ in it can't be taken for the end of the user part.
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  const auto bracket = url.rfind(']');
  const auto colon = url.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: [::1]:8080 is cut to [::1], while [::1]
  // stays whole.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    url = url.substr(0, colon);
  }
  return std::string(url);
}

}  // namespace velmor::zig
