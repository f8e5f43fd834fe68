// Parsing of mod links: ids, shorthands and addresses, each step in order, the first that
// decides ending it.
#include "velmor/src/mod_manager/mod_link.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>
#include <vector>

#include "velmor-base/src/text.hpp"
#include "velmor/src/mod_manager/download.hpp"

namespace velmor::mod_manager {
namespace {

// Turns the text a user entered into a GameBanana, GitHub or direct link, or into an error text to
// show. parse_mod_link tries a bare number, then a "gb:" or "gamebanana:" shorthand, then an
// address, whose host picks mod_site_link, release_link or a plain download. Ids go through
// read_id and section words through gamebanana_model on each way, so the same spellings are
// understood in both shorthands and addresses. The pieces passed between the helpers are views
// into strings that parse_mod_link holds, so those strings must outlive the helper calls.
constexpr std::string_view EMPTY_LINK =
    "Enter a GameBanana URL/ID, GitHub URL, or direct archive link.";
constexpr std::string_view ZERO_ID = "GameBanana ID must be greater than zero.";
constexpr std::string_view BAD_SHORTHAND =
    "Invalid GameBanana shorthand. Expected e.g. 'gb:734332'.";
constexpr std::string_view NOT_A_LINK =
    "Invalid mod URL. Use https://..., a GameBanana link/ID, or a GitHub release URL.";

// Lower case, as names are lowered before they are compared. The array size must match the
// entries: a spare slot would be an empty ending, which every name ends with.
constexpr std::array<std::string_view, 8> ARCHIVE_ENDINGS = {".zip",    ".7z",  ".tar.gz", ".tgz",
                                                             ".tar.xz", ".rar", ".ips",    ".bps"};

// The first two are the lower-case words accepted from the user, the third the spelling that goes
// into the link.
struct SectionWord {
  std::string_view singular;
  std::string_view plural;
  std::string_view model;
};
constexpr std::array<SectionWord, 8> SECTION_WORDS = {{
    {"mod", "mods", "Mod"},
    {"wip", "wips", "Wip"},
    {"gui", "guis", "Gui"},
    {"map", "maps", "Map"},
    {"tool", "tools", "Tool"},
    {"skin", "skins", "Skin"},
    {"sound", "sounds", "Sound"},
    {"model", "models", "Model"},
}};

// Works byte by byte, so the length stays the same and bytes can be cut off by the length of a
// prefix.
std::string link_ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), base::ascii_lower);
  return lower;
}

// For host names, which may hold letters outside ASCII. The root locale keeps the result
// independent of the system language; under Turkish rules "I" would not become "i".
std::string link_unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

// Bytes that are not UTF-8 are no white space.
bool link_has_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    // Moves `at` on by at least one byte and sets `c` below zero for a malformed sequence, so the
    // loop ends on any input.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

// True for empty text, so callers rule that out first.
bool all_ascii_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits only, after one optional "+"; none when empty or past 64 bits.
std::optional<std::uint64_t> read_id(std::string_view text, bool plus_allowed) {
  if (plus_allowed && text.starts_with('+')) text.remove_prefix(1);
  // from_chars would stop at the first character that is no digit and still succeed, so "12ab" is
  // turned away here. 18446744073709551615 is the largest id read; one more makes from_chars
  // report an overflow.
  if (text.empty() || !all_ascii_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "/a//b/" gives "a" and "b". The pieces are views into `text` and are valid only as long as its
// storage.
std::vector<std::string_view> split_dropping_empty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

// One piece is an id of the section "Mod", two are section and id: "skin:12" gives Skin 12. Empty
// pieces are dropped beforehand, so ":12" reads like "12". The text arrives in lower case, and the
// errors quote it that way.
base::Result<ModLink, std::string> shorthand_link(std::string_view rest) {
  const std::vector<std::string_view> pieces = split_dropping_empty(rest, ':');
  std::string model = "Mod";
  std::string_view id_text;
  if (pieces.size() == 1) {
    id_text = pieces[0];
  } else if (pieces.size() == 2) {
    std::optional<std::string> known = gamebanana_model(pieces[0]);
    if (!known) return std::unexpected(fmt::format("Unsupported GameBanana type: '{}'", pieces[0]));
    model = std::move(*known);
    id_text = pieces[1];
  } else {
    return std::unexpected(std::string(BAD_SHORTHAND));
  }
  const std::optional<std::uint64_t> id = read_id(id_text, true);
  if (!id) return std::unexpected(fmt::format("Invalid GameBanana ID: '{}'", id_text));
  if (*id == 0) return std::unexpected(std::string(ZERO_ID));
  return ModLink::GameBanana{.model = std::move(model), .id = *id};
}

bool is_host_or_www(std::string_view host, std::string_view site) {
  if (host.starts_with("www.")) host.remove_prefix(4);
  return host == site;
}

bool starts_with_site(std::string_view lower, std::string_view site) {
  if (lower.starts_with("www.")) lower.remove_prefix(4);
  // The size test comes first because it keeps the index in range. The slash ensures that the site
  // name ends there and is not just the start of a longer host name.
  return lower.size() > site.size() && lower.starts_with(site) && lower[site.size()] == '/';
}

base::Result<ModLink, std::string> mod_site_link(const std::vector<std::string_view>& segments,
                                                 std::string_view site_host) {
  if (segments.size() >= 2) {
    std::optional<std::string> model = gamebanana_model(segments[0]);
    const std::optional<std::uint64_t> id = read_id(segments[1], true);
    // Segments after the id are ignored, so "/mods/12/extra" is Mod 12. A zero id gets the same
    // message as an unknown section.
    if (model && id && *id > 0) return ModLink::GameBanana{.model = std::move(*model), .id = *id};
  }
  return std::unexpected(
      fmt::format("Unrecognized GameBanana URL. Expected e.g. https://{}/mods/734332.", site_host));
}

base::Result<ModLink, std::string> release_link(const std::vector<std::string_view>& segments,
                                                const std::string& url, std::string_view web_host) {
  if (segments.size() < 2) {
    return std::unexpected(
        fmt::format("Invalid GitHub URL. Expected https://{}/<owner>/<repo>.", web_host));
  }
  std::string_view repo = segments[1];
  while (repo.ends_with(".git")) repo.remove_suffix(4);
  // Checked before the tag, so the address of a release's archive is downloaded as it stands.
  // Three segments are needed so that a repository itself named like "pack.zip" is not taken for a
  // file.
  if (segments.size() >= 3 && is_supported_archive_name(segments.back())) {
    return ModLink::Direct{.url = url, .file_name = sanitize_download_name(segments.back())};
  }
  ModLink::GitHub link{.owner = std::string(segments[0]), .repo = std::string(repo), .tag = {}};
  // The five segments are owner, repo, "releases", "tag" and the tag's name; any other page of the
  // repository gives a link without a tag.
  if (segments.size() >= 5 && segments[2] == "releases" && segments[3] == "tag") {
    link.tag = std::string(segments[4]);
  }
  return link;
}

}  // namespace

base::Result<ModLink, std::string> parse_mod_link(std::string_view text, const ModSites& sites) {
  const std::string_view trimmed = base::trim_whitespace(text);
  if (trimmed.empty()) return std::unexpected(std::string(EMPTY_LINK));
  if (link_has_white_space(trimmed))
    return std::unexpected(std::string("URL cannot contain spaces."));
  // The text is not empty here, so the only way read_id can fail is a number past 64 bits. "+5" is
  // not all digits and does not come this way.
  if (all_ascii_digits(trimmed)) {
    const std::optional<std::uint64_t> id = read_id(trimmed, false);
    if (!id) return std::unexpected(fmt::format("Invalid GameBanana ID: '{}'", trimmed));
    if (*id == 0) return std::unexpected(std::string(ZERO_ID));
    return ModLink::GameBanana{.model = "Mod", .id = *id};
  }

  const std::string lower = link_ascii_lower(trimmed);
  for (const std::string_view prefix : {std::string_view("gb:"), std::string_view("gamebanana:")}) {
    if (lower.starts_with(prefix))
      return shorthand_link(std::string_view(lower).substr(prefix.size()));
  }

  const std::string site_host = sites.mod_site_host();
  const std::string web_host = sites.release_web_host();
  std::string url;
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    // The scheme is tested on the lowered copy, but the address is taken from the text as entered,
    // because paths can depend on letter case.
    url = std::string(trimmed);
  } else if (starts_with_site(lower, site_host) || starts_with_site(lower, web_host)) {
    url = fmt::format("https://{}", trimmed);
  } else {
    return std::unexpected(std::string(NOT_A_LINK));
  }

  std::string_view rest = url;
  // The separator is sure to be found, as both ways to fill `url` start it with a scheme.
  rest.remove_prefix(rest.find("://") + 3);
  // Only the view is shortened; `url` keeps its query and fragment for a direct link.
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  const std::size_t slash = rest.find('/');
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  const std::string_view host_and_port = rest.substr(0, slash);
  // Drops the port, so "Example.com:8080" is compared as "example.com".
  const std::string host = link_unicode_lower(host_and_port.substr(0, host_and_port.find(':')));
  if (host.empty() || host.find('.') == std::string::npos) {
    return std::unexpected(fmt::format("Invalid host in URL: '{}'", trimmed));
  }
  const std::vector<std::string_view> segments = split_dropping_empty(path, '/');

  if (is_host_or_www(host, site_host)) return mod_site_link(segments, site_host);
  if (is_host_or_www(host, web_host)) return release_link(segments, url, web_host);
  // An address that ends in no archive name is still accepted and only gets the default file name.
  const bool named = !segments.empty() && is_supported_archive_name(segments.back());
  return ModLink::Direct{.url = url,
                         .file_name = named ? sanitize_download_name(segments.back())
                                            : std::string(DEFAULT_DOWNLOAD_NAME)};
}

// Matches whole words in any ASCII case: "Skins" and "skin" both give "Skin".
std::optional<std::string> gamebanana_model(std::string_view word) {
  const std::string lower = link_ascii_lower(word);
  for (const SectionWord& section : SECTION_WORDS) {
    if (lower == section.singular || lower == section.plural) return std::string(section.model);
  }
  return std::nullopt;
}

// Looks at the ending only, in any ASCII case, so "PACK.ZIP" passes and a bare ".gz" does not.
bool is_supported_archive_name(std::string_view name) {
  const std::string lower = link_ascii_lower(name);
  return std::ranges::any_of(ARCHIVE_ENDINGS,
                             [&](std::string_view ending) { return lower.ends_with(ending); });
}

bool is_mod_package_path(const std::filesystem::path& path) {
  std::error_code ec;
  // A folder qualifies whatever its name. symlink_status does not follow links, so a link to a
  // folder is judged by its name like a file, and so is a path that cannot be read or does not
  // exist.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return true;
  const std::string name = path.filename().string();
  // File names can hold arbitrary bytes on Linux; one that is not UTF-8 is refused even with a
  // known ending.
  return base::is_valid_utf8(name) && is_supported_archive_name(name);
}

}  // namespace velmor::mod_manager
