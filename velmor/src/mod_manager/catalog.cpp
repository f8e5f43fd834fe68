// One page of the mod site's feed of the port's game, read into catalogue entries.
#include "velmor/src/mod_manager/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "velmor-base/src/text.hpp"
#include "velmor/src/mod_manager/download.hpp"

namespace velmor::mod_manager {
namespace {

using CatalogJson = nlohmann::json;

// Null stands for a value that is no object as well as for an absent key, so lookups can be
// chained without a test at each step. The pointer reaches into `value` and is good only while
// that lives. A key holding JSON null still gives a pointer, which the type checks below turn
// down.
const CatalogJson* catalog_member(const CatalogJson& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const CatalogJson* catalog_nested(const CatalogJson& value, std::string_view outer,
                                  std::string_view inner) {
  const CatalogJson* object = catalog_member(value, outer);
  return object ? catalog_member(*object, inner) : nullptr;
}

// The string trimmed, when it is a string: a blank one is empty.
std::optional<std::string> catalog_string(const CatalogJson* value) {
  // No string at all gives nullopt, a blank one an engaged empty string; the choice of category in
  // catalog_entry rests on that difference.
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(base::trim_whitespace(value->get_ref<const std::string&>()));
}

// A JSON integer of at least `least` (0 or 1); 5.0 and "5" are none.
std::optional<std::uint64_t> catalog_count(const CatalogJson* value, std::uint64_t least) {
  if (!value) return std::nullopt;
  std::optional<std::uint64_t> n;
  // The parser stores an integer without a minus sign as unsigned, so ids above the signed maximum
  // survive. The other branch takes signed values from 0 up; a negative or a fraction leaves `n`
  // empty.
  if (value->is_number_unsigned()) {
    n = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return n && *n >= least ? n : std::nullopt;
}

// Model, id and name alone decide whether a record is kept, nullopt meaning skip it. Any other
// field that is absent or of the wrong type falls back to an empty text, 0 or a built address.
std::optional<CatalogEntry> catalog_entry(const CatalogJson& record, std::string_view base) {
  if (!record.is_object()) return std::nullopt;
  const CatalogJson* model = catalog_member(record, "_sModelName");
  if (!model || !model->is_string()) return std::nullopt;
  const auto& model_name = model->get_ref<const std::string&>();
  if (model_name != "Mod" && model_name != "Sound") return std::nullopt;
  const std::optional<std::uint64_t> id = catalog_count(catalog_member(record, "_idRow"), 1);
  const std::string name = catalog_string(catalog_member(record, "_sName")).value_or("");
  if (!id || name.empty()) return std::nullopt;

  CatalogEntry entry{.model = model_name,
                     .name = name,
                     .author = {},
                     .category = {},
                     .page_url = {},
                     .id = *id,
                     .likes = 0,
                     .views = 0};
  entry.author = catalog_string(catalog_nested(record, "_aSubmitter", "_sName")).value_or("");
  // The root section first, even a blank one.
  std::optional<std::string> category =
      catalog_string(catalog_nested(record, "_aRootCategory", "_sName"));
  // Reached only when the root section has no string: a root name of 1 falls through to
  // "_aCategory", one of "  " leaves the category empty.
  if (!category) category = catalog_string(catalog_nested(record, "_aCategory", "_sName"));
  entry.category = category.value_or("");
  const CatalogJson* page = catalog_member(record, "_sProfileUrl");
  // Trimming only decides whether an address was given; the one stored keeps its blanks. A
  // non-empty result also proves that `page` is a non-null string, which the other branch relies
  // on.
  if (catalog_string(page).value_or("").empty()) {
    std::string lower = model_name;
    std::ranges::transform(lower, lower.begin(), base::ascii_lower);
    // "Sound" with id 12 becomes "{base}sounds/12"; the base must bring its own closing slash.
    entry.page_url = fmt::format("{}{}s/{}", base, lower, *id);
  } else {
    entry.page_url = page->get<std::string>();
  }
  entry.likes = catalog_count(catalog_member(record, "_nLikeCount"), 0).value_or(0);
  entry.views = catalog_count(catalog_member(record, "_nViewCount"), 0).value_or(0);
  return entry;
}

}  // namespace

base::Result<std::vector<CatalogEntry>, std::string> fetch_catalog_page(std::uint32_t page,
                                                                        const ModSites& sites) {
  const std::string url =
      fmt::format("{}apiv11/Game/{}/Subfeed?_nPage={}&_sSort=default", sites.mod_site_base,
                  MOD_SITE_GAME_ID, std::max<std::uint32_t>(page, 1));
  VELMOR_TRY(const std::string text, fetch_url_text(url, "application/json"));
  CatalogJson answer;
  try {
    answer = CatalogJson::parse(text);
  } catch (const CatalogJson::parse_error& e) {
    return std::unexpected(
        fmt::format("Could not parse GameBanana catalog response: {}", e.what()));
  }
  const CatalogJson* records = catalog_member(answer, "_aRecords");
  // An absent or mistyped list is an error, while an empty array is a valid page without entries.
  if (!records || !records->is_array()) {
    return std::unexpected(
        std::string("Unexpected GameBanana catalog payload (missing _aRecords)."));
  }
  std::vector<CatalogEntry> entries;
  for (const CatalogJson& record : *records) {
    // A record turned down is dropped silently and the rest of the page still counts.
    if (std::optional<CatalogEntry> entry = catalog_entry(record, sites.mod_site_base)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::vector<CatalogEntry> clone_catalog_entries(const std::vector<CatalogEntry>& entries) {
  return entries;
}

}  // namespace velmor::mod_manager
