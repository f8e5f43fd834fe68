// Resolution of a parsed mod link: the mod site's item answer or the release host's release
// answer read into the mod's details and downloadable files; a direct link without a request.
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor/src/mod_manager/download.hpp"
#include "velmor/src/mod_manager/mod_link.hpp"
#include "velmor/src/mod_manager/mod_names.hpp"

namespace velmor::mod_manager {
namespace {

using LinkJson = nlohmann::json;

// Sent with the item request as the kind of answer wanted; the test server sees it as the
// request's Accept header.
constexpr std::string_view MOD_SITE_ACCEPT = "application/json";
// GitHub's own JSON media type for its REST API, used for the release request.
constexpr std::string_view RELEASE_ACCEPT = "application/vnd.github+json";

// The member, when the value is an object that has it.
const LinkJson* link_member(const LinkJson& value, std::string_view key) {
  // An answer that is valid JSON but no object, such as [1, 2], reads as having no members, so it
  // ends in the caller's ordinary "not found" text.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  // The pointer leads into `value`, so it is good only while the parsed answer lives and stays
  // unchanged. A member holding JSON null still gives a pointer; checking the type is left to the
  // reader.
  return found == value.end() ? nullptr : &*found;
}

// Either step may fail: an outer member that is absent, or that is no object, gives null just as
// an absent inner one does.
const LinkJson* link_nested(const LinkJson& value, std::string_view outer, std::string_view inner) {
  const LinkJson* object = link_member(value, outer);
  return object ? link_member(*object, inner) : nullptr;
}

// The string trimmed; none when missing, not a string, or only white space.
std::optional<std::string> resolved_text(const LinkJson* value) {
  // Null is accepted so that a lookup can be passed in directly. The type check has to come before
  // `get_ref`, which throws on a value of another type.
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = base::trim_whitespace(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // `trimmed` only views the JSON string, so the result is copied out of it.
  return std::string(trimmed);
}

// The string as it is, when it is not blank.
std::optional<std::string> resolved_untrimmed(const LinkJson* value) {
  if (!resolved_text(value)) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer above 0; 5.0 and "5" are none.
std::optional<std::uint64_t> resolved_positive(const LinkJson* value) {
  if (!value) return std::nullopt;
  // The parser stores integers without a minus sign as unsigned, and `is_number_integer` is true
  // for those too. Testing unsigned first keeps values above the signed 64-bit maximum from being
  // read as int64.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n > 0 ? std::optional(n) : std::nullopt;
  }
  // Reached by negative integers as parsed, so -5 gives none; the cast runs only for values above
  // 0.
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  return std::nullopt;
}

// Works on its own copy, so the link's model keeps its case; only ASCII letters change, "Sound" to
// "sound".
std::string link_model_lower(std::string text) {
  for (char& c : text) c = base::ascii_lower(c);
  return text;
}

// The failure's text is the prefix followed by the parser's message.
base::Result<LinkJson, std::string> parse_answer(const std::string& text, std::string_view prefix) {
  // Turns the parser's exception into an error result, which VELMOR_TRY can hand on. An empty text
  // is a parse error as well.
  try {
    return LinkJson::parse(text);
  } catch (const LinkJson::parse_error& e) {
    return std::unexpected(fmt::format("{}{}", prefix, e.what()));
  }
}

// Checks run from the most telling failure to the least: fetch, parse, the site's own error text,
// a missing name, then no usable files. Only the name and one file with an address are required;
// other details fall back to blanks or built values.
base::Result<ResolvedMod, std::string> resolve_item(const ModLink::GameBanana& link,
                                                    const ModSites& sites) {
  // The base has to end in a slash, since none is added: for "gb:sounds:12" the path after it is
  // apiv11/Sound/12/ProfilePage.
  VELMOR_TRY(const std::string text,
             fetch_url_text(fmt::format("{}apiv11/{}/{}/ProfilePage", sites.mod_site_base,
                                        link.model, link.id),
                            MOD_SITE_ACCEPT));
  VELMOR_TRY(const LinkJson answer,
             parse_answer(text, "Could not parse GameBanana API response: "));
  // A blank error message does not count as an error; the name check below then decides.
  if (const auto error = resolved_text(link_member(answer, "_sErrorMessage"))) {
    return std::unexpected(fmt::format("GameBanana error: {}", *error));
  }
  const std::optional<std::string> name = resolved_text(link_member(answer, "_sName"));
  if (!name) {
    return std::unexpected(fmt::format("GameBanana {} #{} was not found.", link.model, link.id));
  }
  ResolvedMod mod;
  mod.name = *name;
  mod.author = resolved_text(link_nested(answer, "_aSubmitter", "_sName")).value_or("");
  mod.version = resolved_text(link_member(answer, "_sVersion")).value_or("");
  // The item's own section first, even a blank one.
  const LinkJson* category = link_nested(answer, "_aCategory", "_sName");
  // The root section is used only when the item's own section name is absent or no string. A blank
  // " " stays chosen and gives an empty category.
  if (!category || !category->is_string())
    category = link_nested(answer, "_aRootCategory", "_sName");
  mod.category = resolved_text(category).value_or("");
  // An absent or unusable game id is an empty optional, which equals no id, so such an item counts
  // as being for another game.
  mod.for_this_game =
      resolved_positive(link_nested(answer, "_aGame", "_idRow")) == MOD_SITE_GAME_ID;
  mod.game_name = resolved_text(link_nested(answer, "_aGame", "_sName")).value_or("");
  // The built address takes the lower-cased model plus "s" as its section: model "Sound" with id
  // 12 ends in sounds/12.
  mod.page_url = resolved_untrimmed(link_member(answer, "_sProfileUrl"))
                     .value_or(fmt::format("{}{}s/{}", sites.mod_site_base,
                                           link_model_lower(link.model), link.id));
  // Anything but an array is treated like an empty list and ends in the "no downloadable files"
  // error.
  if (const LinkJson* files = link_member(answer, "_aFiles"); files && files->is_array()) {
    for (const LinkJson& file : *files) {
      const LinkJson* url = link_member(file, "_sDownloadUrl");
      // An entry without a usable address is skipped, and the rest of the list is still read.
      // Entries that are no objects drop out here too, as `link_member` gives null for them.
      if (!url || !url->is_string() || url->get_ref<const std::string&>().empty()) continue;
      const std::optional<std::string> file_name = resolved_text(link_member(file, "_sFile"));
      // The name is cleaned because it comes from the site, and a blank one gets the default. The
      // address is kept exactly as sent, spaces included.
      mod.files.push_back(
          RemoteFile{.size = resolved_positive(link_member(file, "_nFilesize")),
                     .file_name = file_name ? sanitize_download_name(*file_name)
                                            : std::string(DEFAULT_DOWNLOAD_NAME),
                     .url = url->get<std::string>(),
                     .description = resolved_text(link_member(file, "_sDescription"))});
    }
  }
  if (mod.files.empty()) {
    return std::unexpected(
        fmt::format("GameBanana submission '{}' has no downloadable files.", mod.name));
  }
  return mod;
}

// No single detail is required here: name and author fall back to the link's repo and owner. Only
// a release without a usable archive is refused.
base::Result<ResolvedMod, std::string> resolve_release(const ModLink::GitHub& link,
                                                       const ModSites& sites) {
  // The tag picks the endpoint: "1.2" asks for releases/tags/1.2, no tag for releases/latest.
  const std::string url =
      link.tag ? fmt::format("{}repos/{}/{}/releases/tags/{}", sites.release_api_base, link.owner,
                             link.repo, *link.tag)
               : fmt::format("{}repos/{}/{}/releases/latest", sites.release_api_base, link.owner,
                             link.repo);
  VELMOR_TRY(const std::string text, fetch_url_text(url, RELEASE_ACCEPT));
  VELMOR_TRY(const LinkJson answer,
             parse_answer(text, "Could not parse GitHub release response: "));
  ResolvedMod mod;
  mod.version = resolved_text(link_member(answer, "tag_name")).value_or("");
  mod.name = resolved_text(link_member(answer, "name")).value_or(link.repo);
  mod.author = resolved_text(link_nested(answer, "author", "login")).value_or(link.owner);
  mod.category = "GitHub Release";
  mod.page_url =
      resolved_untrimmed(link_member(answer, "html_url"))
          .value_or(fmt::format("{}{}/{}/releases", sites.release_web_base, link.owner, link.repo));
  // Nothing in the answer is read to tell the game, so a release is taken to be for this one.
  mod.for_this_game = true;
  if (const LinkJson* assets = link_member(answer, "assets"); assets && assets->is_array()) {
    for (const LinkJson& asset : *assets) {
      const LinkJson* name = link_member(asset, "name");
      // The name is tested untrimmed, so " spaced.zip " is dropped for its trailing space. The
      // string check comes first because `get_ref` throws on a number.
      if (!name || !name->is_string() ||
          !is_supported_archive_name(name->get_ref<const std::string&>())) {
        continue;
      }
      const LinkJson* download = link_member(asset, "browser_download_url");
      if (!download || !download->is_string() || download->get_ref<const std::string&>().empty()) {
        continue;
      }
      mod.files.push_back(
          RemoteFile{.size = resolved_positive(link_member(asset, "size")),
                     .file_name = sanitize_download_name(name->get_ref<const std::string&>()),
                     .url = download->get<std::string>(),
                     .description = resolved_text(link_member(asset, "label"))});
    }
  }
  // Also reached when the release has assets but none passed both filters, as with a lone
  // notes.txt.
  if (mod.files.empty()) {
    return std::unexpected(fmt::format(
        "GitHub release for {}/{} does not contain any supported mod archives (.zip, .7z, "
        ".tar.gz, .ips, .bps).",
        link.owner, link.repo));
  }
  return mod;
}

// Cannot fail, as it asks no server; the size therefore stays unknown. The typed address serves as
// both the page and the download.
ResolvedMod resolve_direct(const ModLink::Direct& link) {
  return ResolvedMod{.name = default_mod_name(link.file_name),
                     .author = {},
                     .version = {},
                     .category = "Direct Download",
                     .game_name = {},
                     .page_url = link.url,
                     .files = {RemoteFile{.size = std::nullopt,
                                          .file_name = link.file_name,
                                          .url = link.url,
                                          .description = std::nullopt}},
                     .for_this_game = true};
}

}  // namespace

// A text that does not parse returns its error before any request is made. Otherwise the kind held
// by the link picks one resolver.
base::Result<ResolvedMod, std::string> resolve_mod_link(std::string_view text,
                                                        const ModSites& sites) {
  VELMOR_TRY(const ModLink link, parse_mod_link(text, sites));
  if (const auto* item = link.get<ModLink::GameBanana>()) return resolve_item(*item, sites);
  if (const auto* release = link.get<ModLink::GitHub>()) return resolve_release(*release, sites);
  // With the other two kinds ruled out, the link holds a Direct and the pointer is not null. A
  // further kind added to `ModLink::Value` needs its own branch above, or this dereferences null.
  return resolve_direct(*link.get<ModLink::Direct>());
}

}  // namespace velmor::mod_manager
