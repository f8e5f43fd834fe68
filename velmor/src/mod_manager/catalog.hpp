// The mod site's catalogue of the port's mods: one page of its feed, mods and sounds only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/mod_manager/mod_sites.hpp"

namespace velmor::mod_manager {

struct CatalogEntry {
  std::string model;  // "Mod" or "Sound"
  std::string name;   // trimmed, never empty
  std::string author;
  std::string category;
  std::string page_url;
  std::uint64_t id = 0;  // above 0
  std::uint64_t likes = 0;
  std::uint64_t views = 0;

  bool operator==(const CatalogEntry&) const = default;
};

// The entries of the page (0 is read as 1) in feed order: one request, blocking until it ends,
// whose error comes back unchanged. Elements that are no mod or sound with an id and a name are
// skipped; a page without any is an empty list.
[[nodiscard]] base::Result<std::vector<CatalogEntry>, std::string> fetch_catalog_page(
    std::uint32_t page, const ModSites& sites = {});

// A copy that shares nothing with the list.
[[nodiscard]] std::vector<CatalogEntry> clone_catalog_entries(
    const std::vector<CatalogEntry>& entries);

}  // namespace velmor::mod_manager
