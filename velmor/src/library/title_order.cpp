// Sorting the library's entries by title, lower-cased through ICU.
#include "velmor/src/library/title_order.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmor::library {

std::string lower_case(std::string_view text) {
  // Ill-formed UTF-8 becomes U+FFFD here and doesn't fail. The root locale keeps the result free
  // of the user's language: "I" gives "i" under Turkish too.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lower;
  unicode.toUTF8String(lower);
  return lower;
}

// Sorts small keys, so each title is lower-cased once and each entry is moved once.
void sort_entries(std::vector<app::seams::LibraryEntry>& entries) {
  struct Key {
    bool problem;
    std::string title;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back({entries[i].problem.has_value(), lower_case(entries[i].title), i});
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    // True when a is the playable one, which puts it first.
    if (a.problem != b.problem) return !a.problem;
    return a.title < b.title;
  });
  std::vector<app::seams::LibraryEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs in one key, so no entry is moved from twice.
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

}  // namespace velmor::library
