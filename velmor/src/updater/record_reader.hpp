// Reading the release records from JSON, each field by the rules of its record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/updater/release_records.hpp"

namespace velmor::updater {

// The value the text holds.
enum class RecordRoot { Release, ReleaseList, Installed };

struct RecordsRead {
  std::vector<GhRelease> releases;  // one for a release, the list's for a list
  InstalledRecord installed;
};

[[nodiscard]] base::Result<RecordsRead, std::string> read_records(std::string_view json,
                                                                  RecordRoot root);

}  // namespace velmor::updater
