// The rows of the desktop Settings window.
#include "velmor/src/qel_options/window/window_body.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>
#include <string_view>

#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/layout.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/qel_options/system/emulation_rows.hpp"
#include "velmor/src/qel_options/value_lists.hpp"
#include "velmor/src/qel_options/window/picker_rows.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::qel_options {
namespace {

// Draws the settings as one column of sections and writes each edit straight into the record it
// was given. Small helpers wrap one ImGui widget each and the section functions call them from top
// to bottom. Change results are mostly dropped, because the window compares the whole record
// afterwards. Conditions that grey or hide a row are read while drawing, so a row reacts in the
// same frame to an edit above it. Requests for file dialogs leave through `actions`, and binding
// captures are shared through `captures`.
void body_hover(const char* text) {
  // Asks about the item drawn last, so it has to follow its widget directly. The flag keeps the
  // explanation available on greyed rows.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void body_heading(const char* text) {
  // The style lasts as long as this object. Without a name it would be destroyed at the semicolon,
  // before the text is drawn.
  const auto style = menus::kit::text_scope(menus::kit::HEADING);
  ImGui::TextUnformatted(text);
}

void body_section(const char* text) {
  ImGui::Separator();
  body_heading(text);
}

void body_weak_label(const char* text) {
  // TextDisabled does not wrap, so the wrapped text borrows its colour instead.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The label is also the widget's ImGui ID and its name in the log, so two rows must not share one.
bool body_check(const char* label, bool& value) {
  const bool changed = ImGui::Checkbox(label, &value);
  menus::kit::note_item(label);
  return changed;
}

// A combo over one of the value lists: its id is the label, its text the value's entry.
template <class T, class Options>
void body_combo(const char* label, T& value, std::string_view shown, Options options) {
  // A string_view need not end in a null character, which BeginCombo relies on.
  const std::string text(shown);
  if (ImGui::BeginCombo(label, text.c_str())) {
    (void)options(value);
    // Belongs only to a BeginCombo that returned true; a closed box must not reach it.
    ImGui::EndCombo();
  }
  menus::kit::note_item(label);
}

// AlwaysClamp also holds values typed in after a Ctrl+click to the range. `format` is a printf
// format, so finished text has to come through `as_format`.
void body_uint_slider(const char* label, std::uint32_t& value, std::uint32_t low,
                      std::uint32_t high, const std::string& format) {
  (void)ImGui::SliderScalar(label, ImGuiDataType_U32, &value, &low, &high, format.c_str(),
                            ImGuiSliderFlags_AlwaysClamp);
  menus::kit::note_item(label);
}

// NoRoundToFormat keeps the value finer than its text: 0.4567 shows as 0.457 and is stored
// unrounded.
void body_float_slider(const char* label, float& value, float low, float high,
                       const char* format = "%.3f") {
  (void)ImGui::SliderFloat(label, &value, low, high, format,
                           ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat);
  menus::kit::note_item(label);
}

void body_graphics(settings::Settings& s) {
  body_section("Graphics");
  body_combo("Presented with", s.renderer, entry_text(s.renderer), presenter_options);
  body_check("Draw the 3D on the GPU", s.hardware_rasterizer);
  {
    // The braces end the greying after this row; without them it would run on to the end of the
    // function.
    const auto scope = menus::kit::disabled_scope(!s.hardware_rasterizer);
    // The text is made before the slider runs, so a drag from 2 to 3 still shows 480p in that
    // frame and 720p in the next.
    body_uint_slider("Resolution", s.resolution, 1, 16, as_format(resolution_text(s.resolution)));
    body_hover(
        "How many times the console's resolution the 3D is drawn at (changes live, up to 16x = "
        "6400x3840).");
  }
  (void)anisotropy_combo(s.hardware_rasterizer && s.renderer == settings::Renderer::Vulkan,
                         s.anisotropy);
  body_combo("FPS limit", s.fps_limit, entry_text(s.fps_limit), fps_limit_options);
  body_hover(
      "Target display frame rate. Emulation stays at 1x speed; above 60 FPS, Frame interpolation "
      "renders smooth intermediate 3D frames.");
  body_check("VSync", s.vsync);
  body_hover(
      "Waits for the display refresh. Uncheck for minimum input lag or uncapped FPS above "
      "monitor refresh.");
  {
    const auto scope = menus::kit::disabled_scope(!s.hardware_rasterizer);
    body_check("Texture packs", s.texture_packs);
    body_hover(
        "Draw a game's texture pack, made for Viviz, put in the textures folder of the game's "
        "mods folder.");
  }
  {
    // All three conditions have to hold: with the rasterizer on and Vulkan, a limit of 60 leaves
    // the row live and 30 greys it. The stored choice is not touched, so it returns once they hold
    // again.
    const auto scope = menus::kit::disabled_scope(!(s.hardware_rasterizer &&
                                                    s.renderer == settings::Renderer::Vulkan &&
                                                    s.fps_limit != settings::FpsLimit::Fps30));
    body_check("Frame interpolation", s.frame_interpolation);
    body_hover(
        "Interpolates 3D motion between 30 fps frames to match your FPS limit (60, 90, 120, 144, "
        "165, 240, or Uncapped). Requires GPU + Vulkan.");
  }
  body_uint_slider("Window scale", s.scale, 1, 9, "%u");
  body_combo("Screens", s.layout, entry_text(s.layout), layout_options);
  body_combo("Filter", s.filter, entry_text(s.filter), filter_options);
  body_hover(
      "How the screens' pixels look scaled up: smooth, sharp with soft edges, or plain squares.");
  body_check("Scale by whole numbers only", s.integer_scale);
  body_hover("Every pixel gets the same size, with a border around the screens.");
  body_combo("Top screen shape", s.top_shape, entry_text(s.top_shape), top_shape_options);
  body_hover(
      "Shows the top screen wider than the console's. Games still draw it at the console's "
      "shape, so only turn this on with a widescreen code for the game, which draws a wider "
      "scene to match.");
  body_combo("3D", s.stereo, entry_text(s.stereo), stereo_options);
  body_hover(
      "The top screen in 3D, for games that draw it: red and cyan for glasses of those colors, "
      "side by side for 3D TVs and headsets, alternate rows for passive 3D monitors. Off, games "
      "draw flat, as with the console's 3D slider down.");
  {
    // Only blocks the two rows; depth and eye order keep their values while 3D is off.
    const auto scope = menus::kit::disabled_scope(s.stereo == settings::StereoSetting::Off);
    body_uint_slider("Depth", s.depth_3d, 0, 100, "%d%%");
    body_hover("The console's 3D slider, how deep games draw the 3D.");
    body_check("Swap eyes", s.swap_eyes);
    body_hover(
        "Each eye gets the other's picture, for viewing cross-eyed, glasses worn the other way "
        "round, or a monitor whose rows start with the other eye.");
  }
  body_weak_label(
      "F9 switches them while playing, F10 between the top and the bottom screen alone.");
  body_weak_label("The presenter changes the next time Velmor starts, the 3D with the next game.");
}

void body_emulation(settings::Settings& s, app::seams::UiActions& actions) {
  body_section("Emulation");
  body_combo("Language", s.language, entry_text(s.language), language_options);
  body_hover(
      "The console's system language, which titles pick their localised text and files by. It "
      "changes with the next game started, or Reset.");
  body_combo("Cameras", s.camera, entry_text(s.camera), camera_options);
  body_hover(
      "What the console's cameras see. The computer's camera turns on only while a game takes "
      "pictures.");
  // Comes after the combo box, so choosing a picture as the source brings the row up at once.
  if (s.camera == settings::CameraSource::Picture) camera_picture_row(s.camera_picture, actions);
  // Two buttons over one bool, the second drawn from its negation. A click on the one already
  // chosen stores the same value again, so the settings compare equal and nothing is applied.
  if (ImGui::RadioButton("Rurodiriro code when there is some", s.rurodiriro)) s.rurodiriro = true;
  menus::kit::note_item("Rurodiriro code when there is some");
  if (ImGui::RadioButton("Interpreter only", !s.rurodiriro)) s.rurodiriro = false;
  menus::kit::note_item("Interpreter only");
  body_weak_label("It changes with the next game started, or Reset.");
}

void body_interface(settings::Settings& s, app::seams::UiActions& actions) {
  body_section("Interface");
  body_check("Show the frame rate", s.show_fps);
  body_check("Show the controls beside the screens", s.show_controls);
  library_background_row(s.background, actions);
  // Lasts to the end of the function, so a row added below "Opacity" would be greyed with it.
  const auto scope = menus::kit::disabled_scope(!s.background.has_value());
  // The text is complete before it becomes a format: 0.45 gives "45%", doubled to "45%%", which
  // ImGui prints as "45%". The temporary string lives until the call returns.
  body_float_slider("Opacity", s.background_opacity, 0.0F, 1.0F,
                    as_format(percent_text(s.background_opacity)).c_str());
}

// `captures` comes by value, yet a reset here ends the window's own capture: its members refer to
// the caller's state.
void body_controls(settings::Settings& s, Captures captures) {
  body_section("Controls");
  BindingRequests requests;
  // 12 x 4 between the cells.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  // EndTable may only follow a BeginTable that returned true, while the style variable is popped
  // either way.
  if (ImGui::BeginTable("controls", 4)) {
    keyboard_binding_grid(s.keys, captures, requests);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  // The grid only reports the slot that should take the left button; the binding is written here,
  // once the table is finished.
  if (requests.left_click_request) {
    s.keys.set_binding(*requests.left_click_request,
                       settings::Binding::of(settings::BindingKind::MouseLeft));
  }
  const bool default_keys = ImGui::Button("Default controls");
  menus::kit::note_item("Default controls");
  if (default_keys) {
    // Takes the keys alone from a fresh record, so the aim speeds below keep their values.
    s.keys = settings::Settings{}.keys;
    // A slot left waiting would take the next press and overwrite the default just restored.
    captures.key.reset();
  }
  body_weak_label(
      "Drag with the right mouse button to tilt the console, for games that use the motion "
      "sensors.");
  body_float_slider("Mouse aim speed, flying (2)", s.air_aim_speed, 0.1F, 3.0F);
  body_float_slider("Mouse aim speed, on foot (3)", s.land_aim_speed, 0.1F, 5.0F);

  body_section("Controller");
  // 12 x 4 between the cells.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  if (ImGui::BeginTable("controller", 4)) {
    pad_binding_grid(s.pad, captures);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  body_weak_label("The circle pad is the left stick, and Home opens the menu over the game.");
  const bool default_pad = ImGui::Button("Default controller");
  menus::kit::note_item("Default controller");
  if (default_pad) {
    // Restores the pad alone; the keyboard and a key capture in progress are left as they are.
    s.pad = settings::Settings{}.pad;
    captures.pad.reset();
  }
}

}  // namespace

bool anisotropy_combo(bool enabled, std::uint32_t& anisotropy) {
  const auto scope = menus::kit::disabled_scope(!enabled);
  // Made before the list runs, so a new choice shows in the closed box from the next frame on.
  const std::string shown = anisotropy_text(anisotropy);
  bool changed = false;
  if (ImGui::BeginCombo("Anisotropic filtering", shown.c_str())) {
    changed = anisotropy_options(anisotropy);
    ImGui::EndCombo();
  }
  menus::kit::note_item("Anisotropic filtering");
  return changed;
}

// Draws into ImGui's current window, so the caller has to be between Begin and End.
void show_window_body(settings::Settings& s, Captures captures, app::seams::UiActions& actions) {
  // A bare heading, as the first section needs no separator above it.
  body_heading("Games");
  games_folder_row(s.games, actions);
  body_graphics(s);
  body_emulation(s, actions);
  body_section("Sound");
  body_float_slider("Volume", s.volume, 0.0F, 1.0F);
  body_check("Mute", s.mute);
  body_interface(s, actions);
  body_controls(s, captures);
}

}  // namespace velmor::qel_options
