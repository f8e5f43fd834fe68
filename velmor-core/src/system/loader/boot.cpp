// System::boot: an opened game becomes a System ready for its first frame.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/cheats/cheat_list.hpp"
#include "velmor-core/src/cheats/enhancements_list.hpp"
#include "velmor-core/src/gpu_thread/gpu_thread.hpp"
#include "velmor-core/src/services/cfg/cfg.hpp"
#include "velmor-core/src/system/loader/boot_code_source.hpp"
#include "velmor-core/src/system/loader/boot_content.hpp"
#include "velmor-core/src/system/loader/boot_memory.hpp"
#include "velmor-core/src/system/loader/boot_renderer.hpp"
#include "velmor-core/src/system/loader/loader_log.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the fraction, so the phase log's {:.0f} rounds to the nearest millisecond where a cast to
// whole milliseconds would cut it off.
double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Fills the list in a fixed order: the cheat file's entries, then the enhancements for this title
// and build. The image must already carry its update, since the build's name is read from it.
// Without a data_dir there is no file to read, but enhancements are still looked up.
void load_cheats(System& s, const fs::GameImage& image) {
  const std::uint64_t title_id = image.header.program_id;
  if (s.config.data_dir) {
    const auto path = cheats::cheats_file_path(*s.config.data_dir, title_id);
    s.cheats = cheats::CheatList::load(path);
    if (!s.cheats.cheats.empty()) {
      const auto on = std::count_if(s.cheats.cheats.begin(), s.cheats.cheats.end(),
                                    [](const cheats::Cheat& c) { return c.enabled; });
      loader_log().info("{} cheats in {}, {} of them on", s.cheats.cheats.size(), path.string(),
                        on);
    }
  }
  // An update's title_version packs the major number above bit 10 and the minor in the six bits
  // from bit 4; the low four bits are dropped. 0x0C25 gives 3 and 2, so "update 3.2". With no
  // update the extended header's remaster version names the build, as in "rev0".
  const std::string build = image.update
                                ? fmt::format("update {}.{}", image.update->title_version >> 10,
                                              (image.update->title_version >> 4) & 0x3F)
                                : fmt::format("rev{}", image.exheader.remaster_version);
  const auto chosen = s.config.enhancement_choices.find(title_id);
  // A title without an entry in the choices passes an empty list of names. A configured
  // enhancements list replaces the stored one, the two are not merged.
  std::vector<cheats::Cheat> enhancements = cheats::enhancements_for_title(
      title_id, build,
      chosen != s.config.enhancement_choices.end() ? chosen->second : std::vector<std::string>{},
      s.config.enhancements_list ? std::string_view(*s.config.enhancements_list)
                                 : cheats::stored_enhancements());
  if (enhancements.empty()) return;
  std::vector<std::string> on;
  for (const cheats::Cheat& c : enhancements) {
    if (c.enabled) on.push_back(c.name);
  }
  loader_log().info("{} enhancements for this build, {}, on: {}", enhancements.size(), build,
                    on.empty() ? std::string("none") : fmt::format("{}", fmt::join(on, ", ")));
  // Appended, so the file's cheats keep their places at the front of the list.
  s.cheats.cheats.insert(s.cheats.cheats.end(), enhancements.begin(), enhancements.end());
}

// With the Dev1 layout on the smaller model the application and SYSTEM take all of FCRAM and
// BASE has no pages, yet TLS blocks, shared memory and memory blocks come from BASE. They take
// SYSTEM's pages then: BASE is given SYSTEM's range, and the ownership bytes keep the two kinds
// of allocation apart.
void lend_system_pages_to_base(memory::PhysicalMemory& physical) {
  auto& regions = physical.regions();
  auto& base_region = regions[static_cast<std::size_t>(memory::MemoryRegion::Base)];
  if (base_region.page_count != 0) return;
  // The whole region record is copied, so both kinds of allocation then work over one range of
  // pages; nothing is split between them.
  base_region = regions[static_cast<std::size_t>(memory::MemoryRegion::System)];
  loader_log().warn(
      "this memory layout leaves no BASE memory on this console model, BASE takes "
      "SYSTEM's pages");
}

}  // namespace

// Boot runs in dependency order: update and mods change the image, the System is created from the
// finished config, memory and kernel are built, code and stack are mapped, the main thread is
// made, then the code source and the renderer are chosen. Failing to read, load or map the code or
// stack ends the boot with an error; having no recompiled code or no renderer does not.
base::Result<std::unique_ptr<System>, LoadError> System::boot(
    fs::GameImage image, std::optional<mods::PatchedCode> code, SystemConfig config,
    std::optional<std::chrono::nanoseconds> title_time) {
  const auto start = Clock::now();
  loader_log().info("loaded {}", fmt::format("{} [{}] title={:016X} v{}", image.exheader.name,
                                             image.header.product_code, image.header.program_id,
                                             image.header.version));
  // Comes before the mods, so that they are laid over the updated files and not replaced by them.
  if (config.update_path) load_update(image, *config.update_path);

  const auto mods_start = Clock::now();
  // Laid once: a caller that laid them hands over the counts, unless an update came since.
  const mods::LayerStats layers = config.laid_mods && !config.update_path
                                      ? *config.laid_mods
                                      : mods::apply_mods_to_game(image, config.data_dir);
  const auto mods_time = Clock::now() - mods_start;

  const std::uint64_t title_id = image.header.program_id;
  std::vector<fs::ContentSet> dlc = loader::open_dlc(config.dlc_paths, title_id);

  // From here on every extended-header field is the update's when one was laid.
  const fs::ExHeader& h = image.exheader;
  // The header is a reference into image, so it can be read only until image is moved into the
  // System at the end.
  const std::uint32_t app_size = loader::application_memory_size(h.system_mode);
  // An image with 2 in this flag turns new_3ds on whatever the configuration says. Otherwise
  // new_3ds on forces new_3ds_reported on, while new_3ds 0 leaves the reported value as
  // configured, so 0 with a reported 1 is possible but 1 with a reported 0 is not.
  if (image.header.flags[4] == 2) {
    config.new_3ds = 1;
    config.new_3ds_reported = 1;
  } else if (config.new_3ds != 0) {
    config.new_3ds_reported = 1;
  }
  config.region = services::region_from_product_code(image.header.product_code);
  // The configuration is moved away here; everything below has to read s->config.
  std::unique_ptr<System> s = create(std::move(config));
  s->mod_layers = layers;
  s->dlc = std::move(dlc);
  load_cheats(*s, image);

  s->memory = std::make_unique<memory::GuestMemory>(s->config.new_3ds, app_size);
  const memory::MemoryRegion region = loader::memory_region_of(h.memory_region);
  s->kernel = std::make_unique<kernel::Kernel>(title_id, region,
                                               loader::linear_heap_base(h.kernel_version));
  s->kernel->shared_device_memory = h.shared_device_memory;
  // The fixed memory is given the reported model, while GuestMemory above was built for new_3ds
  // itself.
  loader::lay_out_fixed_memory(*s->memory, app_size,
                               {s->config.new_3ds_reported, s->config.slider_3d, s->clock_base_ms});
  // Has to precede prepare_tls, which needs BASE pages for the main thread's TLS block.
  lend_system_pages_to_base(s->memory->physical());

  // A caller may hand over the patched code; otherwise it is built here. Either way code holds a
  // value from this point on, which load_code relies on.
  if (!code) {
    auto built = mods::patched_code_binary(image, s->config.data_dir);
    if (!built) return std::unexpected(LoadError::fs(std::move(built).error()));
    code = std::move(*built);
  }
  VELMOR_TRY_STATUS(loader::load_code(*s->memory, region, h, code->bytes));
  VELMOR_TRY_STATUS(loader::map_main_stack(*s->memory, region, h.stack_size));

  kernel::Kernel& k = *s->kernel;
  k.heap_start = kernel::HEAP_BASE;
  const std::uint32_t main = k.create_thread("main", h.text.address, loader::MAIN_STACK_TOP, 0,
                                             h.priority, h.ideal_processor);
  s->prepare_tls(main);
  k.reschedule = true;
  loader_log().info("entry 0x{:08X}, stack top 0x{:08X}, priority {}, {} MiB app memory",
                    h.text.address, loader::MAIN_STACK_TOP, h.priority, app_size >> 20);

  // Needs the code in guest memory already, because a library is compared with it to find changed
  // functions.
  loader::choose_code_source(*s, image, code);

  const auto gpu_start = Clock::now();
  // With the hardware renderer off make_renderer is not called, and when it returns false the boot
  // goes on with the CPU drawing.
  const bool with_renderer = s->config.hardware_renderer && loader::make_renderer(*s, title_id);
  // The scale in force: 1 when the CPU draws.
  s->config.resolution_scale = s->gpu->scale;
  const auto gpu_time = Clock::now() - gpu_start;
  // The title phase was timed by the caller before start, so the total leaves it out; it shows as
  // 0 when no time was given.
  loader_log().info("load phases: title={:.0f}ms mods={:.0f}ms gpu={:.0f}ms total={:.0f}ms",
                    title_time ? ms(*title_time) : 0.0, ms(mods_time), ms(gpu_time),
                    ms(Clock::now() - start));
  if (s->config.frame_interpolation) loader::start_frame_interpolation(*s);
  loader::load_texture_packs(*s, title_id, with_renderer);

  // Moved last, since the header reference and the calls above still use the local image.
  s->image = std::make_unique<fs::GameImage>(std::move(image));
  return s;
}

}  // namespace velmor::core
