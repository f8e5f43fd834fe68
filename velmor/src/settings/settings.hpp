// The settings record: every user choice that outlives a run, kept in settings.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-base/src/result.hpp"
#include "velmor/src/settings/bindings.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::settings {

using OptionalPath = std::optional<std::filesystem::path>;

// Fields in file order: the writer emits the keys in declaration order. The four older
// inversion keys are read for the migrations and never written.
struct Settings {
  OptionalPath games;
  OptionalPath rom_path;
  Language language = Language::English;
  Renderer renderer = Renderer::Vulkan;
  bool hardware_rasterizer = true;
  std::uint32_t resolution = 3;
  std::uint32_t anisotropy = 16;
  bool vsync = true;
  FpsLimit fps_limit = FpsLimit::Fps60;
  bool texture_packs = true;
  bool frame_interpolation = false;
  bool rurodiriro = true;
  std::uint32_t scale = 3;
  WindowMode window_mode = WindowMode::Windowed;
  bool fullscreen = false;
  bool qel_defaults_applied = false;
  LayoutSetting layout = LayoutSetting::Auto;
  ScreenFilter filter = ScreenFilter::Smooth;
  bool integer_scale = false;
  TopShape top_shape = TopShape::Wide16x9;
  float hud_scale = 1.0F;
  float reticle_scale = 1.0F;
  bool widescreen_default_migrated = true;
  StereoSetting stereo = StereoSetting::Off;
  std::uint32_t depth_3d = 50;
  bool swap_eyes = false;
  float volume = 1.0F;
  bool mute = false;
  bool show_fps = false;
  bool show_controls = false;
  float air_aim_speed = 0.3F;
  float land_aim_speed = 0.3F;
  bool invert_aim_x = false;
  bool invert_aim_y = false;
  bool invert_air_aim_x = false;
  bool invert_air_aim_y = false;
  bool invert_land_aim_x = false;
  bool invert_land_aim_y = false;
  bool expand_land_pitch = true;
  bool pause_unfocused = true;
  bool recapture_mouse = true;
  bool discord_presence = false;
  OptionalPath background;
  float background_opacity = 0.35F;
  Keys keys;
  PadButtons pad;
  SprintMode sprint_mode = SprintMode::Classic;
  SprintMode pad_sprint_mode = SprintMode::Classic;
  PadLabels pad_labels = PadLabels::Auto;
  float pad_air_speed = 1.0F;
  float pad_land_speed = 1.0F;
  float pad_deadzone = 0.1F;
  bool pad_invert_x = false;
  bool pad_invert_y = false;
  bool pad_invert_air_x = false;
  bool pad_invert_air_y = false;
  bool pad_invert_land_x = false;
  bool pad_invert_land_y = false;
  bool pad_gyro = true;
  float pad_gyro_speed = 1.0F;
  // Title ID as 16 upper-case hex digits -> enhancement names in the order turned on.
  std::map<std::string, std::vector<std::string>> enhancements;
  CameraSource camera = CameraSource::Webcam;
  OptionalPath camera_picture;
  std::string nickname;
  // 0 means none drawn yet; values above 2^63 - 1 written by older files survive a load and save.
  std::uint64_t console_id = 0;
  std::string room_address;
  std::string room_name;
  std::uint16_t room_port = 24873;
  bool check_updates_on_startup = true;
  bool update_prereleases = false;

  // Turning a name on moves it to the end of the title's list, once; turning it off removes it.
  void set_enhancement(std::uint64_t title_id, std::string_view name, bool on);

  // The whole file as TOML text, or "path contains invalid UTF-8 characters" /
  // "an error occurred when writing a value".
  [[nodiscard]] base::Result<std::string, std::string> to_file_text() const;

  // The record from a file's text; unknown keys are skipped, missing ones take their defaults,
  // an unknown enumeration name takes the field's default. No migration runs here.
  [[nodiscard]] static base::Result<Settings, std::string> from_file_text(std::string_view text);

  // The settings of the active settings file (defaults when there is none). Never fails.
  [[nodiscard]] static Settings load();
  // The settings read from a file with the migrations applied. Never fails.
  [[nodiscard]] static Settings load_from(const std::filesystem::path& path);

  // Moves rom_path from below old_root to the same place below new_root (whole components,
  // after normalising both); a path elsewhere, or old_root itself, is left as it is.
  void rebase_rom_path(const std::filesystem::path& old_root,
                       const std::filesystem::path& new_root);

  // Writes the whole record to the active settings file; a failure is logged.
  void save() const;
  // Writes the whole record to a path (through a temporary file in the same folder).
  [[nodiscard]] base::Status<std::string> write_to(const std::filesystem::path& path) const;

  bool operator==(const Settings&) const = default;
};

}  // namespace velmor::settings
