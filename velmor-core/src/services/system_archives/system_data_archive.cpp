// Choosing and building the system data archives: Mii resources, region manifest, bad-word
// list, and the empty certificate and font archives.
#include "velmor-core/src/services/system_archives/system_data_archive.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/system_archives/host_files.hpp"
#include "velmor-core/src/services/system_archives/region_manifest.hpp"
#include "velmor-fs/src/romfs_build.hpp"

namespace velmor::core::services::system_archives {
namespace {

using Buffer = std::vector<std::uint8_t>;

enum class Contents : std::uint8_t { MiiData, RegionManifest, Empty, BadWordList };

struct Archive {
  std::uint64_t title_id;
  std::string_view name;
  Contents contents;
};

// Title IDs must be distinct, because the lookup below keeps the last match. A new kind of
// contents also needs a case in build.
constexpr std::array<Archive, 5> ARCHIVES = {{
    {0x0004009B00010202, "Mii data", Contents::MiiData},
    {0x0004009B00010402, "region manifest", Contents::RegionManifest},
    {0x0004009B00010602, "TLS root certificates", Contents::Empty},
    {0x0004009B00014002, "shared font", Contents::Empty},
    {0x000400DB00010302, "bad word list", Contents::BadWordList},
}};

constexpr std::size_t MII_RESOURCE_FALLBACK_SIZE = 4096;
constexpr int BAD_WORD_FILES = 16;

// Opening results are logged under the file-system service's name, and the choice of Mii resources
// under this module's own. The static reference is looked up once, on the first call.
velmor::log::Logger& fs_log() {
  static auto& logger = velmor::log::logger("velmor_core::services::fs");
  return logger;
}

velmor::log::Logger& archives_log() {
  static auto& logger = velmor::log::logger("velmor_core::services::system_archives");
  return logger;
}

// One list file: a byte-order mark, a single placeholder word no one types, a line feed.
Buffer bad_word_file() {
  Buffer out;
  // Units go out low byte first, so the mark becomes FF FE. With 12 letters and the line feed that
  // makes 14 units, or 28 bytes, and no terminating zero is written.
  for (const char16_t unit : std::u16string_view(u"\uFEFFqzxqzxqzxqzx\n")) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

Buffer bad_word_list() {
  std::vector<velmor::fs::RomfsItem> items;
  // Eight zero bytes stand as the version file, followed by 0.txt to 15.txt with identical
  // contents.
  items.push_back({"badwordlist_ver.txt", Buffer(8, 0)});
  for (int i = 0; i < BAD_WORD_FILES; ++i)
    items.push_back({fmt::format("{}.txt", i), bad_word_file()});
  return velmor::fs::build_romfs(items);
}

Buffer mii_data(const MiiResourcePlaces& places) {
  const auto candidates = mii_resource_candidates(places);
  // The candidates are in priority order, so a file in the working directory wins over one in the
  // data folder.
  auto found = first_nonempty_file(candidates, MII_RESOURCE_MAX_SIZE);
  if (found) {
    // Whole KiB, rounded down: a file under 1024 bytes is logged as 0 KiB.
    archives_log().info("using the dumped Mii resources ({} KiB)", found->size() / 1024);
  } else {
    archives_log().info("no Mii resource file found, Miis will have nothing to be drawn from");
    // The zero-filled block keeps CFL_Res.dat present in the image, and leaves `found` holding a
    // value on both paths before it is dereferenced below.
    found.emplace(MII_RESOURCE_FALLBACK_SIZE, 0);
  }
  // Moved, not copied, since the resource file can be as large as MII_RESOURCE_MAX_SIZE.
  const std::array items = {velmor::fs::RomfsItem{"CFL_Res.dat", std::move(*found)}};
  return velmor::fs::build_romfs(items);
}

Buffer build(Contents contents, const MiiResourcePlaces& places) {
  switch (contents) {
    case Contents::MiiData:
      return mii_data(places);
    case Contents::RegionManifest:
      return velmor::fs::build_romfs(region_manifest_items());
    case Contents::BadWordList:
      return bad_word_list();
    case Contents::Empty:
      // No bytes at all, not a RomFS image without files. The archive still opens successfully,
      // unlike an unknown title ID.
      return {};
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // when a new enumerator has no case.
  return {};
}

}  // namespace

std::vector<std::filesystem::path> mii_resource_candidates(const MiiResourcePlaces& places) {
  std::vector<std::filesystem::path> out = {places.working_directory / "sysdata" / "CFL_Res.dat",
                                            places.working_directory / "CFL_Res.dat"};
  // Without a data folder the list has just the two paths above.
  if (places.data_folder) {
    out.push_back(*places.data_folder / "sysdata" / "CFL_Res.dat");
    out.push_back(*places.data_folder / "CFL_Res.dat");
  }
  return out;
}

fs::GuestResult<SystemDataImage> open_system_data_archive(std::uint64_t title_id,
                                                          const MiiResourcePlaces& mii_places) {
  const Archive* archive = nullptr;
  for (const Archive& a : ARCHIVES) {
    // All 64 bits must match. The pointer stays valid after the loop because ARCHIVES has static
    // storage.
    if (a.title_id == title_id) archive = &a;
  }
  if (archive == nullptr) {
    // Logged as two 32-bit halves, high word first, in the form 0004009B/00010202.
    fs_log().warn("fs: unknown NAND shared archive {:08X}/{:08X}",
                  static_cast<std::uint32_t>(title_id >> 32), static_cast<std::uint32_t>(title_id));
    return std::unexpected(fs::RESULT_FS_OPEN_FAILED);
  }
  // The image is built only once the ID is known, so an unknown ID never causes a search for the
  // Mii resource file.
  SystemDataImage image{std::string(archive->name), fmt::format("nand:/{}", archive->name),
                        build(archive->contents, mii_places)};
  fs_log().debug("fs: opened the system's {} ({} bytes)", image.name, image.bytes.size());
  return image;
}

}  // namespace velmor::core::services::system_archives
