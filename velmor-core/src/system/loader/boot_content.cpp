// Opening a title's update and downloadable content at boot. Either is optional: a file that
// can't be used costs a warning and the title runs without it.
#include "velmor-core/src/system/loader/boot_content.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <algorithm>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/system/loader/loader_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core {
namespace {

constexpr std::uint32_t DLC_TITLE_HIGH = 0x0004008C;
constexpr std::uint32_t UPDATE_TITLE_HIGH = 0x0004000E;

using loader::loader_log;

std::uint32_t high_word(std::uint64_t id) {
  return static_cast<std::uint32_t>(id >> 32);
}
std::uint32_t low_word(std::uint64_t id) {
  return static_cast<std::uint32_t>(id);
}

// A mapped file that starts like a CIA, parsed; `what` completes the error of one that does not.
base::Result<std::pair<fs::RomImageRef, fs::Cia>, fs::FsError> open_cia(
    const std::filesystem::path& path, const char* what) {
  VELMOR_TRY(fs::RomImageRef file, fs::map_file(path));
  const base::Bytes bytes = file->bytes();
  if (bytes.size() < fs::CIA_HEADER_SIZE || base::load_le<std::uint32_t>(bytes.data()) != 0x2020) {
    return std::unexpected(fs::FsError::malformed_cia(what));
  }
  VELMOR_TRY(fs::Cia cia, fs::Cia::parse(bytes));
  return std::pair{std::move(file), std::move(cia)};
}

base::Result<fs::ContentSet, fs::FsError> read_dlc(const std::filesystem::path& path) {
  VELMOR_TRY(auto opened, open_cia(path, "DLC comes as a CIA"));
  auto& [file, cia] = opened;
  if (high_word(cia.title_id) != DLC_TITLE_HIGH) {
    return std::unexpected(fs::FsError::malformed_cia("it is not DLC"));
  }
  for (const fs::ContentChunk& c : cia.contents) {
    if (c.present && c.encrypted()) return std::unexpected(fs::FsError::cia_encrypted());
  }
  return fs::ContentSet{std::move(cia.contents), std::move(file), cia.title_id, cia.title_version};
}

struct OpenedUpdate {
  fs::GameImage image;
  std::uint64_t title_id = 0;
  std::uint16_t title_version = 0;
};

base::Result<OpenedUpdate, fs::FsError> read_update(const std::filesystem::path& path) {
  VELMOR_TRY(auto opened, open_cia(path, "an update comes as a CIA"));
  auto& [file, cia] = opened;
  if (high_word(cia.title_id) != UPDATE_TITLE_HIGH) {
    return std::unexpected(fs::FsError::malformed_cia("it is not an update"));
  }
  const auto chunk = std::find_if(cia.contents.begin(), cia.contents.end(),
                                  [](const fs::ContentChunk& c) { return c.index == 0; });
  if (chunk == cia.contents.end() || !chunk->present) {
    return std::unexpected(fs::FsError::no_executable_partition());
  }
  if (chunk->encrypted()) return std::unexpected(fs::FsError::cia_encrypted());
  VELMOR_TRY(fs::GameImage image, fs::Ncch::open(file, chunk->offset));
  return OpenedUpdate{std::move(image), cia.title_id, cia.title_version};
}

}  // namespace

namespace loader {

std::string version_text(std::uint16_t v) {
  return fmt::format("{}.{}.{}", v >> 10, (v >> 4) & 0x3F, v & 0xF);
}

std::vector<fs::ContentSet> open_dlc(const std::vector<std::filesystem::path>& paths,
                                     std::uint64_t game_title_id) {
  std::vector<fs::ContentSet> sets;
  for (const std::filesystem::path& path : paths) {
    auto set = read_dlc(path);
    if (!set) {
      loader_log().warn("the DLC {} can't be read, {}, playing without it", path.string(),
                        set.error());
      continue;
    }
    if (low_word(set->title_id) != low_word(game_title_id)) {
      loader_log().warn("{} is DLC of {:016X}, not this game, it is left out", path.string(),
                        set->title_id);
      continue;
    }
    const auto present = std::count_if(set->contents.begin(), set->contents.end(),
                                       [](const fs::ContentChunk& c) { return c.present; });
    loader_log().info("DLC v{} from {}, {} of its {} contents", version_text(set->title_version),
                      path.string(), present, set->contents.size());
    sets.push_back(std::move(*set));
  }
  return sets;
}

}  // namespace loader

bool System::load_update(fs::GameImage& image, const std::filesystem::path& path) {
  auto update = read_update(path);
  if (!update) {
    loader_log().warn("the update {} can't be read, {}, playing without it", path.string(),
                      update.error());
    return false;
  }
  if (low_word(update->title_id) != low_word(image.header.program_id)) {
    loader_log().warn("{} updates {:016X}, not this game, it is left out", path.string(),
                      update->title_id);
    return false;
  }
  loader_log().info("the update to v{} from {}", loader::version_text(update->title_version),
                    path.string());
  image.layer_update(
      fs::UpdateLayer{std::move(update->image), update->title_id, update->title_version});
  return true;
}

}  // namespace velmor::core
