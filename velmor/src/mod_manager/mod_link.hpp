// Links the user types for a mod: an id or page of the mod site, a release of the release host,
// or a direct archive address; parsed, then resolved to the mod's details and files.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmor-base/src/result.hpp"
#include "velmor/src/mod_manager/mod_records.hpp"
#include "velmor/src/mod_manager/mod_sites.hpp"

namespace velmor::mod_manager {

struct ModLink {
  struct GameBanana {
    std::string model;  // the site's model name, as "Mod"
    std::uint64_t id = 0;
    bool operator==(const GameBanana&) const = default;
  };
  struct GitHub {
    std::string owner;
    std::string repo;
    std::optional<std::string> tag;  // none: the latest release
    bool operator==(const GitHub&) const = default;
  };
  struct Direct {
    std::string url;  // as typed, query and fragment kept
    std::string file_name;
    bool operator==(const Direct&) const = default;
  };
  using Value = std::variant<GameBanana, GitHub, Direct>;

  ModLink() = default;
  template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, ModLink> && std::constructible_from<Value, T>)
  ModLink(T&& link) : value(std::forward<T>(link)) {}  // NOLINT(google-explicit-constructor)

  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const ModLink&) const = default;

  Value value;
};

// The text read as a link, without any request; the error is the text the user sees. The
// sites' host names are those of `sites`.
[[nodiscard]] base::Result<ModLink, std::string> parse_mod_link(std::string_view text,
                                                                const ModSites& sites = {});

// The link parsed, then its mod's details and files: one request to the mod site or the release
// host, none for a direct link. Blocks until the request ends; its error comes back unchanged.
[[nodiscard]] base::Result<ResolvedMod, std::string> resolve_mod_link(std::string_view text,
                                                                      const ModSites& sites = {});

// The site's model name of a section word ("mods" or "Mod": "Mod"); none for other words.
[[nodiscard]] std::optional<std::string> gamebanana_model(std::string_view word);

// A name ending, in any ASCII case, in an archive or patch extension mods come in.
[[nodiscard]] bool is_supported_archive_name(std::string_view name);

// A dropped path to import as a mod: a folder (not a link to one), or a file whose UTF-8 name is
// a supported archive name.
[[nodiscard]] bool is_mod_package_path(const std::filesystem::path& path);

}  // namespace velmor::mod_manager
