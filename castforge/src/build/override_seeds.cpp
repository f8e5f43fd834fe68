// Images found by exact name; the executable's when an entry names no module.
#include "castforge/src/build/override_seeds.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "castforge/src/build/discover_with_hints.hpp"
#include "velmor-base/src/text.hpp"

namespace castforge::build {
namespace {

// Connects override entries to the images of a build. flatten_overrides joins the sources' entries
// into one list, seed_overrides puts their addresses among the seeds before discovery, and
// overrides_without_code compares the same entries with the finished discoveries. Both look images
// up by the name computed here, so they agree on which image an entry means. Bit 0 of an entry's
// address selects Thumb.
std::string_view image_name_of(const overrides::OverrideEntry& entry) {
  return entry.module ? std::string_view(*entry.module) : image::EXECUTABLE_NAME;
}

// A template, so that it serves the mutable images being seeded and the const ones being checked.
// The first match wins; no match gives end().
template <class Images>
auto find_image(Images& images, std::string_view name) {
  return std::ranges::find(images, name, &image::ModuleImage::name);
}

}  // namespace

std::vector<overrides::OverrideEntry> flatten_overrides(
    std::span<const overrides::OverrideSource> sources) {
  std::vector<overrides::OverrideEntry> entries;
  for (const overrides::OverrideSource& source : sources) {
    entries.insert(entries.end(), source.overrides.begin(), source.overrides.end());
  }
  return entries;
}

velmor::base::Status<std::string> seed_overrides(std::span<const overrides::OverrideEntry> entries,
                                                 std::span<image::ModuleImage> images) {
  for (const overrides::OverrideEntry& entry : entries) {
    const auto image = find_image(images, image_name_of(entry));
    if (image == images.end()) {
      // Stops at the first unknown module. Entries before it have already been seeded, so the
      // images are not as they were.
      return std::unexpected(
          fmt::format("the title has no module called {}", image_name_of(entry)));
    }
    auto& seeds = image->image.seeds;
    // Inserting at the front reverses the entries: A and then B leave B, A and the earlier seeds.
    // The address keeps its Thumb bit.
    seeds.insert(seeds.begin(), {entry.address, TAG_OVERRIDE});
  }
  return {};
}

std::vector<std::string> overrides_without_code(std::span<const overrides::OverrideEntry> entries,
                                                std::span<const image::ModuleImage> images,
                                                std::span<const discover::Discovery> discoveries) {
  std::vector<std::string> messages;
  for (const overrides::OverrideEntry& entry : entries) {
    const auto image = find_image(images, image_name_of(entry));
    // An unknown module gives images.size(). With one discovery for each image that is past the
    // end, so the bounds test below turns it into a message.
    const auto index = static_cast<std::size_t>(image - images.begin());
    // 0x1A5 splits into start 0x1A4 and thumb 1.
    const std::uint32_t start = entry.address & ~1u;
    const std::uint8_t thumb = entry.address & 1u;
    const bool found =
        index < discoveries.size() && std::ranges::any_of(
                                          discoveries[index].functions,
                                          [&](const auto& function) {
                                            // Both must hold in one function. A block may begin
                                            // anywhere in it, not just at its entry, but an
                                            // instruction in the middle of a block does not count.
                                            return function.second.thumb == thumb &&
                                                   function.second.blocks.contains(start);
                                          });
    if (!found) {
      messages.push_back(
          fmt::format("no code at 0x{:08X} for {} to replace, so it cannot call the original",
                      entry.address, entry.override_name));
    }
  }
  return messages;
}

std::string hand_unit_name(const std::filesystem::path& source) {
  const std::string name = source.filename().string();
  // The name is handled as raw bytes, since a file name need not be valid UTF-8; the folders
  // before it are dropped.
  return fmt::format(
      "{}/{}", HAND_FOLDER,
      velmor::base::utf8_lossy({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}));
}

}  // namespace castforge::build
