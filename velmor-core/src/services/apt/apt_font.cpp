// The shared font request: a dump of the console's own font when one is found and holds a
// CFNT structure, else the generated stand-in, mapped read-only into the title's linear memory
// once.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/debug_format.hpp"
#include "velmor-core/src/services/apt/apt.hpp"
#include "velmor-core/src/services/apt/apt_commands.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/shared_font/font_dump.hpp"
#include "velmor-core/src/services/shared_font/font_layout.hpp"
#include "velmor-core/src/services/shared_font/shared_font.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

constexpr std::uint16_t FONT_REQUEST = 68;
constexpr std::uint32_t FONT_PAGE = 0x1000;
constexpr std::uint32_t FCRAM_PHYSICAL = 0x20000000;
constexpr std::uint32_t RESULT_NO_FONT_MEMORY = 0xFFFFFFFF;
// The fixed places the dump search tries after the data folder.
constexpr auto FIXED_DUMP_PATHS = std::to_array<std::string_view>({
    "sdmc:/switch/voverorovi/shared_font.bin",
    "sdmc:/switch/voverorovi/sysdata/shared_font.bin",
    "sdmc:/switch/tarnell/sysdata/shared_font.bin",
});

void reply_font(CommandBuffer buffer, const FontMapping& mapping) {
  write_reply(buffer, {0x00440082, 0, mapping.address, 0, mapping.handle});
}

// A dump counts when the font header behind its block header reads "CFNT" or "CFNU".
bool holds_font(std::span<const std::uint8_t> dump) {
  constexpr std::uint32_t at = shared_font::FONT_HEADER;
  if (dump.size() <= at + 4) return false;
  const auto magic = base::load_le<std::uint32_t>(dump.data() + at);
  return magic == shared_font::magic("CFNT") || magic == shared_font::magic("CFNU");
}

// The usable dump, its first word set to 2; none when none is found or it holds no font.
std::optional<std::vector<std::uint8_t>> usable_dump(const System& system) {
  const auto candidates = shared_font::font_dump_candidates(system.config.data_dir);
  std::optional<std::vector<std::uint8_t>> dump = shared_font::first_readable_candidate(candidates);
  if (!dump) return std::nullopt;
  if (!holds_font(*dump)) {
    apt_log().warn("the shared font dump does not contain a CFNT structure, ignoring it");
    return std::nullopt;
  }
  base::store_le<std::uint32_t>(dump->data(), 2);
  return dump;
}

void log_stand_in(const System& system) {
  std::optional<std::string> folder;
  if (system.config.data_dir) folder = system.config.data_dir->string();
  apt_log().info(
      "no shared font dump found (shared_font.bin under {}, or {}); using the generated stand-in",
      base::debug(folder), base::debug(FIXED_DUMP_PATHS));
}

}  // namespace

void shared_font_request(System& system, CommandBuffer buffer) {
  Apt& apt = system.service_states.apt;
  if (apt.font_mapping) return reply_font(buffer, *apt.font_mapping);

  std::optional<std::vector<std::uint8_t>> dump = usable_dump(system);
  if (!dump) log_stand_in(system);
  // The stand-in's length does not depend on its base: a layout at 0 sizes the block.
  std::vector<std::uint8_t> image = dump ? std::move(*dump) : shared_font::shared_font_image(0);
  const std::uint64_t size = (std::uint64_t{image.size()} + FONT_PAGE - 1) / FONT_PAGE * FONT_PAGE;
  memory::PhysicalMemory& physical = system.memory->physical();
  const auto pages = size <= UINT32_MAX ? physical.alloc(memory::MemoryRegion::Base,
                                                         static_cast<std::uint32_t>(size))
                                        : std::nullopt;
  if (!pages) {
    apt_log().error("apt: no room in BASE for the shared font's 0x{:X} bytes", size);
    buffer.reply_result(FONT_REQUEST, kernel::ResultCode{RESULT_NO_FONT_MEMORY});
    return;
  }
  kernel::Kernel& k = *system.kernel;
  const std::uint32_t address = pages->phys - FCRAM_PHYSICAL + k.linear_base;
  // Its internal pointers are guest addresses: the stand-in is laid out again where it lies.
  if (!dump) image = shared_font::shared_font_image(address);
  image.resize(std::min<std::size_t>(image.size(), pages->size));

  kernel::SharedMemory block;
  block.name = "SharedFont";
  block.fixed_address = address;
  block.size = pages->size;
  block.physical_address = pages->phys;
  const std::uint32_t index = k.insert_object(std::move(block));
  const std::uint32_t handle = k.handles.insert(k, index, "SharedFont");
  system.memory->map(address, pages->phys, pages->size, 1, memory::MemoryKind::Shared);
  // The pages may hold what an earlier owner left: the tail past the image reads as zeros.
  physical.zero(pages->phys, pages->size);
  physical.write(pages->phys, image);
  apt_log().info("mapped the shared font at 0x{:08X} ({} KiB)", address, image.size() / 1024);

  apt.font_mapping = FontMapping{address, handle};
  reply_font(buffer, *apt.font_mapping);
}

}  // namespace velmor::core::services
