// The settings file's keys in file order, shared by the writer and the reader.
#pragma once

#include <type_traits>

#include "velmor/src/settings/settings.hpp"

namespace velmor::settings {

// An older key is read for the migrations and never written.
enum class Field : bool { Written, ReadOnly };

// Calls visit(key, field, use) for the 70 known keys in file order; Record is Settings or
// const Settings.
template <class Record, class Visit>
  requires std::is_same_v<std::remove_const_t<Record>, Settings>
void for_each_field(Record& settings, Visit&& visit) {
  // The visitor is called once for each key with fields of many types, so it has to be generic or
  // overloaded. It receives the member itself by reference: a reader can assign through it, while
  // a const Settings yields const references for a writer. It is called repeatedly and so is not
  // forwarded. This field is an optional path, and since TOML has no null value, the visitor must
  // deal with the empty case itself.
  visit("games", settings.games, Field::Written);
  visit("rom_path", settings.rom_path, Field::Written);
  // Enumerations arrive as their own type, not as text; value_name and value_from_name convert
  // them, for example Language::English to and from "english".
  visit("language", settings.language, Field::Written);
  visit("renderer", settings.renderer, Field::Written);
  visit("hardware_rasterizer", settings.hardware_rasterizer, Field::Written);
  visit("resolution", settings.resolution, Field::Written);
  visit("anisotropy", settings.anisotropy, Field::Written);
  visit("vsync", settings.vsync, Field::Written);
  visit("fps_limit", settings.fps_limit, Field::Written);
  visit("texture_packs", settings.texture_packs, Field::Written);
  visit("frame_interpolation", settings.frame_interpolation, Field::Written);
  visit("rurodiriro", settings.rurodiriro, Field::Written);
  visit("scale", settings.scale, Field::Written);
  visit("window_mode", settings.window_mode, Field::Written);
  // window_mode can itself be Fullscreen, yet both fields are passed on separately and nothing
  // here brings them into agreement.
  visit("fullscreen", settings.fullscreen, Field::Written);
  visit("qel_defaults_applied", settings.qel_defaults_applied, Field::Written);
  visit("layout", settings.layout, Field::Written);
  visit("filter", settings.filter, Field::Written);
  visit("integer_scale", settings.integer_scale, Field::Written);
  visit("top_shape", settings.top_shape, Field::Written);
  visit("hud_scale", settings.hud_scale, Field::Written);
  visit("reticle_scale", settings.reticle_scale, Field::Written);
  visit("widescreen_default_migrated", settings.widescreen_default_migrated, Field::Written);
  visit("stereo", settings.stereo, Field::Written);
  visit("depth_3d", settings.depth_3d, Field::Written);
  visit("swap_eyes", settings.swap_eyes, Field::Written);
  visit("volume", settings.volume, Field::Written);
  visit("mute", settings.mute, Field::Written);
  visit("show_fps", settings.show_fps, Field::Written);
  visit("show_controls", settings.show_controls, Field::Written);
  visit("air_aim_speed", settings.air_aim_speed, Field::Written);
  visit("land_aim_speed", settings.land_aim_speed, Field::Written);
  // ReadOnly is only a mark: the visitor is still called for this key, so a writer has to test the
  // third argument and skip it. A reader must not skip it, or the migrations would lose the older
  // value.
  visit("invert_aim_x", settings.invert_aim_x, Field::ReadOnly);
  visit("invert_aim_y", settings.invert_aim_y, Field::ReadOnly);
  // The written inversion keys keep air and land apart, where the older pair above has one flag
  // per axis.
  visit("invert_air_aim_x", settings.invert_air_aim_x, Field::Written);
  visit("invert_air_aim_y", settings.invert_air_aim_y, Field::Written);
  visit("invert_land_aim_x", settings.invert_land_aim_x, Field::Written);
  visit("invert_land_aim_y", settings.invert_land_aim_y, Field::Written);
  visit("expand_land_pitch", settings.expand_land_pitch, Field::Written);
  visit("pause_unfocused", settings.pause_unfocused, Field::Written);
  visit("recapture_mouse", settings.recapture_mouse, Field::Written);
  visit("discord_presence", settings.discord_presence, Field::Written);
  visit("background", settings.background, Field::Written);
  visit("background_opacity", settings.background_opacity, Field::Written);
  // The whole table is passed as one field, so the visitor goes through its 26 slots itself, with
  // slot_info() giving the key names. In TOML, a plain key after a table header belongs to that
  // table, which matters to a writer here because plain keys such as sprint_mode still follow.
  visit("keys", settings.keys, Field::Written);
  // Also a whole table, but its 16 slots hold numeric button codes, so they need button_name and
  // parse_button, not the Binding spellings.
  visit("pad", settings.pad, Field::Written);
  visit("sprint_mode", settings.sprint_mode, Field::Written);
  visit("pad_sprint_mode", settings.pad_sprint_mode, Field::Written);
  visit("pad_labels", settings.pad_labels, Field::Written);
  visit("pad_air_speed", settings.pad_air_speed, Field::Written);
  visit("pad_land_speed", settings.pad_land_speed, Field::Written);
  visit("pad_deadzone", settings.pad_deadzone, Field::Written);
  // The second older pair, for the pad. With the two aim keys above, these are the four that are
  // read but not written, which leaves 66 keys in a saved file.
  visit("pad_invert_x", settings.pad_invert_x, Field::ReadOnly);
  visit("pad_invert_y", settings.pad_invert_y, Field::ReadOnly);
  visit("pad_invert_air_x", settings.pad_invert_air_x, Field::Written);
  visit("pad_invert_air_y", settings.pad_invert_air_y, Field::Written);
  visit("pad_invert_land_x", settings.pad_invert_land_x, Field::Written);
  visit("pad_invert_land_y", settings.pad_invert_land_y, Field::Written);
  visit("pad_gyro", settings.pad_gyro, Field::Written);
  visit("pad_gyro_speed", settings.pad_gyro_speed, Field::Written);
  // A map from title to a list of names. The order inside each list is the order of turning on, so
  // a visitor must keep it and not sort.
  visit("enhancements", settings.enhancements, Field::Written);
  visit("camera", settings.camera, Field::Written);
  visit("camera_picture", settings.camera_picture, Field::Written);
  visit("nickname", settings.nickname, Field::Written);
  // An unsigned 64-bit field, whereas TOML integers are only guaranteed up to 2^63 - 1, so larger
  // values need their own handling in the visitor.
  visit("console_id", settings.console_id, Field::Written);
  visit("room_address", settings.room_address, Field::Written);
  visit("room_name", settings.room_name, Field::Written);
  // A 16-bit field, so a reader has to check the range: 65536 would wrap to 0 in a plain
  // conversion.
  visit("room_port", settings.room_port, Field::Written);
  visit("check_updates_on_startup", settings.check_updates_on_startup, Field::Written);
  // A new setting needs a member in Settings and a line here at the matching place. With the
  // member alone it would compile, but visitors would not see it and it would be neither saved nor
  // loaded through this function.
  visit("update_prereleases", settings.update_prereleases, Field::Written);
}

}  // namespace velmor::settings
