// Fuzz target: the release host's answers and the installed-update record, read as each of the
// three records from the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velmor/src/updater/release_records.hpp"

namespace {

// Touches every text of a release read back, so a view past its storage is reported.
std::size_t release_bytes(const velmor::updater::GhRelease& release) {
  std::size_t n = release.tag_name.size() + release.name.value_or(std::string()).size() +
                  release.body.value_or(std::string()).size();
  for (const auto& asset : release.assets) {
    n += asset.name.size() + asset.browser_download_url.size() + asset.updated_at.size();
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::updater;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  volatile std::size_t seen = 0;
  if (const auto release = read_release(json)) seen = seen + release_bytes(*release);
  if (const auto list = read_release_list(json)) {
    for (const GhRelease& release : *list) seen = seen + release_bytes(release);
  }
  if (const auto installed = read_installed_record(json)) {
    seen = seen + installed->tag.size() + installed->asset_updated_at.size();
  }
  return 0;
}
