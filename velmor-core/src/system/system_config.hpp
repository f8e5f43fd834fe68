// The start-up options of a System: built by the front end, adjusted by the loader, copied
// into the System.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor-core/src/mods/game_mods.hpp"

namespace velmor::gpu {
struct VulkanContext;
class RendererFactory;
}  // namespace velmor::gpu

namespace velmor::gpu::raster {
class HudLayer;
}  // namespace velmor::gpu::raster

namespace velmor::core {

// Recompiled code built into the program (tables the loader binds).
struct LinkedCode;

// A host function that replaces a guest function.
struct NativeOverride {
  std::uint64_t guest_address = 0;
  std::uint64_t host_hook = 0;
  friend bool operator==(const NativeOverride&, const NativeOverride&) = default;
};

inline constexpr std::uint64_t DEFAULT_CONSOLE_ID = 0x564D000000000001;

struct SystemConfig {
  std::shared_ptr<const LinkedCode> linked_code;  // none when null
  std::optional<std::array<std::uint8_t, 32>> hook_state;
  std::optional<std::uint64_t> fixed_clock_ms;  // clock base in place of the host clock
  std::vector<NativeOverride> native_overrides;
  std::vector<std::uint32_t> function_addresses;
  std::vector<std::filesystem::path> dlc_paths;
  std::string nickname = "Velmor";
  std::optional<std::filesystem::path> library_path;
  std::optional<std::filesystem::path> data_dir;  // storage root <data_dir>/user, cheats, mods
  std::optional<std::filesystem::path> update_path;
  // The active mods are laid over the booted image already, with these counts; without an
  // update to lay them over too, the boot lays them again.
  std::optional<mods::LayerStats> laid_mods;
  std::optional<std::filesystem::path> dlp_child_path;
  std::map<std::uint64_t, std::vector<std::string>> enhancement_choices;  // by title ID
  std::optional<std::string> enhancements_list;        // the list's text; none: the program's own
  std::shared_ptr<gpu::VulkanContext> vulkan_context;  // the presenter's device; none when null
  // Makes the hardware renderer; none: the 3D is drawn in software.
  std::shared_ptr<gpu::RendererFactory> renderer_factory;
  // Makes the layer the GPU hands the game's HUD draws to; none: every draw is drawn as issued.
  std::function<std::unique_ptr<gpu::raster::HudLayer>()> make_hud;
  std::uint64_t console_id = DEFAULT_CONSOLE_ID;
  float slider_3d = 0.0f;
  std::uint32_t resolution_scale = 1;
  std::uint8_t new_3ds_reported = 0;
  std::uint8_t new_3ds = 0;  // the larger model's memory
  bool use_installed_library = false;
  bool compile_aot = false;
  bool hardware_renderer = false;
  bool texture_packs = true;
  bool frame_interpolation = false;
  std::optional<std::array<std::uint8_t, 16>> apt_bytes;
  bool skip_busy_loops = true;
  std::optional<bool> gpu_thread;  // VELMOR_GPU_THREAD overrides it
  std::uint8_t region = 1;
  std::uint8_t language = 1;
};

}  // namespace velmor::core
