// Path comparisons of the storage folders, by whole components.
#include "velmor/src/storage/paths.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace velmor::storage {
namespace {

namespace fs = std::filesystem;

// "." and empty components dropped, ".." removing the normal component before it.
fs::path lexical_clean(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const auto& part : p.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root of an absolute path there is nothing left to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  // The loop above sees only the relative part, so ".." can never remove the root; it is put back
  // here.
  fs::path out = p.root_path();
  for (const auto& part : parts) out /= part;
  return out;
}

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

fs::path normalize_path(const fs::path& p) {
  std::error_code ec;
  // Resolves links, but succeeds only when every component exists.
  if (auto canonical = fs::canonical(p, ec); !ec) return canonical;
  std::vector<fs::path> missing;
  fs::path current = p;
  while (true) {
    std::error_code exists_ec;
    if (fs::exists(current, exists_ec)) break;
    const fs::path name = current.filename();
    const fs::path parent = current.parent_path();
    // A relative path with no existing component ends here: "no/such" climbs to "no", whose parent
    // is empty.
    if (name.empty() || parent.empty() || parent == current) return lexical_clean(p);
    // Collected deepest first, which is why the names are appended in reverse below.
    missing.push_back(name);
    current = parent;
  }
  fs::path base = fs::canonical(current, ec);
  if (ec) base = lexical_clean(current);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) base /= *it;
  // The appended names may still hold "." or "..", as they were never resolved on disk.
  return lexical_clean(base);
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  return components(normalize_path(a)) == components(normalize_path(b));
}

bool is_same_or_inside(const fs::path& outer, const fs::path& inner) {
  const auto outer_parts = components(normalize_path(outer));
  const auto inner_parts = components(normalize_path(inner));
  // The size test must come first: std::equal reads as many inner components as outer has.
  return inner_parts.size() >= outer_parts.size() &&
         std::equal(outer_parts.begin(), outer_parts.end(), inner_parts.begin());
}

}  // namespace velmor::storage
