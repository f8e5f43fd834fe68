// The multiplayer window. Names, rooms, games, offers and statuses come from other people: they
// are drawn as text, never as a format or a label.
#include "velmor/src/menus/multiplayer.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "velmor-base/src/text.hpp"
#include "velmor-fs/src/smdh.hpp"
#include "velmor/src/app/app.hpp"
#include "velmor/src/app/rooms.hpp"
#include "velmor/src/menus/kit/fitted_window.hpp"
#include "velmor/src/menus/kit/kit_context.hpp"
#include "velmor/src/menus/kit/text_style.hpp"
#include "velmor/src/menus/kit/texture_store.hpp"
#include "velmor/src/settings/settings.hpp"

namespace velmor::menus {
namespace {

namespace action = app::action;

// Draws the multiplayer window for one frame and returns what the user asked for as a list of
// actions; joining, opening and leaving happen elsewhere. The window prunes the icon cache, then
// draws the nickname and, depending on whether a room view was given, the room's contents or the
// fields to join and open one. Widgets write straight into the settings and the UI state, so a
// copy taken before drawing is compared afterwards to decide on ApplySettings. The names given to
// note_item are the ones the tests look widgets up by.
constexpr float MULTIPLAYER_WIDTH = 380.0F;
constexpr float OFFER_ICON_SIDE = 32.0F;
constexpr std::uint32_t ICON_PIXELS = 48;
constexpr std::uint16_t PORT_MIN = 1024;
constexpr std::uint16_t PORT_MAX = 65535;

void text(std::string_view line) {
  // Passing both ends draws exactly this range: the view needs no terminating zero, a % is not a
  // format, and nothing after ## is cut off.
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
}

void weak_text(std::string_view line) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  // A wrap position of 0 means the right edge of the window. Every push here needs its pop, or the
  // style leaks into later widgets.
  ImGui::PushTextWrapPos(0.0F);
  text(line);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void strong_text(std::string_view line) {
  // The scope has to be a named object: a temporary would end before the text is drawn.
  const auto strong = kit::text_scope(kit::STRONG);
  text(line);
}

void wrapped_text(std::string_view line) {
  ImGui::PushTextWrapPos(0.0F);
  text(line);
  ImGui::PopTextWrapPos();
}

// A label and then its field, on one row.
void row_label(const char* label) {
  // Must come before the label: it lowers the text's baseline to that of the framed field that
  // follows on the same line.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
}

std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The field takes characters only while the name stays within its code points: the GUI's own
// limit counts bytes.
struct NicknameEdit {
  std::size_t points = 0;    // of the text at the frame's start, less its selection
  std::size_t accepted = 0;  // characters let in during this frame
};

// ImGui calls this for each character typed or pasted, and a return of 1 discards it. The string
// itself lags behind during the frame, so accepted has to be added: with 9 points, the first of
// two typed characters passes (9 + 0) and the second is dropped (9 + 1).
int nickname_filter(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackCharFilter) return 0;
  auto& edit = *static_cast<NicknameEdit*>(data->UserData);
  // Only new characters are refused. A stored name that is already too long is left as it is, and
  // can be shortened but not extended.
  if (edit.points + edit.accepted >= NICKNAME_LIMIT) return 1;
  ++edit.accepted;
  return 0;
}

void nickname_row(std::string& nickname) {
  row_label("Nickname");
  NicknameEdit edit{.points = code_points(nickname)};
  // Has to be the same string, under the same ID stack, as the field below, or the lookup finds no
  // state and a selection is never credited.
  const ImGuiID id = ImGui::GetID("##nickname");
  if (const ImGuiInputTextState* field = ImGui::GetInputTextState(id);
      field != nullptr && ImGui::GetActiveID() == id) {
    // Typing replaces the selection: its characters are free again.
    const auto selected =
        static_cast<std::size_t>(std::abs(field->Stb.select_end - field->Stb.select_start));
    // The selection may run backwards, hence the absolute value above, and the min keeps the
    // unsigned subtraction from wrapping. A full name of 10 with 3 selected gives 7, so three
    // characters may replace them.
    edit.points -= std::min(edit.points, selected);
  }
  // The std::string overload handles resizing through a callback of its own and forwards the
  // filter events. The edit lives on this stack frame, which is enough because the callback runs
  // inside this call.
  ImGui::InputTextWithHint("##nickname", "Player", &nickname,
                           ImGuiInputTextFlags_CallbackCharFilter, nickname_filter, &edit);
  kit::note_item("nickname");
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s",
                      "The name others see, and the console's own, which games show. It changes "
                      "with the next game started.");
  }
}

// The icon's texture, made on first sight of the offer.
const kit::UiTexture* offer_icon(app::UiState& ui, const DownloadPlayOffer& offer,
                                 kit::TextureStore& textures) {
  // The exact size is a precondition of the load below, which is told 48 x 48 pixels. Any other
  // length is treated like no icon.
  if (!offer.icon || offer.icon->size() != OFFER_ICON_BYTES) return nullptr;
  // The cache is keyed by the offer's id alone: two offers with one id share a texture, and a
  // changed icon under the same id is not loaded again while it stays listed. A texture that tests
  // false is cached too, so its load is not repeated each frame.
  auto found = ui.dlp_icons.find(offer.id);
  if (found == ui.dlp_icons.end()) {
    found =
        ui.dlp_icons.emplace(offer.id, textures.load(ICON_PIXELS, ICON_PIXELS, *offer.icon)).first;
  }
  return found->second ? &found->second : nullptr;
}

void offer_row(app::UiState& ui, const DownloadPlayOffer& offer, std::size_t index,
               kit::TextureStore& textures, app::seams::UiActions& actions) {
  // Each row has a button labelled Join; without the index on the ID stack they would share one
  // ID.
  ImGui::PushID(static_cast<int>(index));
  if (const kit::UiTexture* icon = offer_icon(ui, offer, textures)) {
    ImGui::Image(icon->id(), ImVec2(OFFER_ICON_SIDE, OFFER_ICON_SIDE));
    kit::note_item(fmt::format("offer icon {}", index));
    ImGui::SameLine();
  }
  // Grouping the title and the host line makes them one item, so that SameLine puts the button
  // beside both.
  ImGui::BeginGroup();
  strong_text(offer.title);
  kit::note_item(fmt::format("offer {}", index));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  text(fmt::format("from {}, {} of {} joined", offer.host, offer.joined, offer.capacity));
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginDisabled(offer.status.has_value());
  // The index is the offer's place in the list drawn this frame, not its title id.
  if (ImGui::Button("Join")) actions.emplace_back(action::JoinDownloadPlay{index});
  kit::note_item(fmt::format("join offer {}", index));
  ImGui::EndDisabled();
  if (offer.status) {
    weak_text(*offer.status);
    kit::note_item(fmt::format("offer status {}", index));
  }
  ImGui::PopID();
}

void download_play_section(app::UiState& ui, const DownloadPlayView& play,
                           kit::TextureStore& textures, app::seams::UiActions& actions) {
  ImGui::Separator();
  strong_text("Download Play");
  // A session takes precedence: the early return hides the offers while this console is a guest.
  if (play.session_status) {
    wrapped_text(*play.session_status);
    kit::note_item("session status");
    if (play.session_progress) {
      ImGui::ProgressBar(std::clamp(*play.session_progress, 0.0F, 1.0F));
      kit::note_item("session progress");
    }
    if (ImGui::Button("Leave")) actions.emplace_back(action::LeaveDownloadPlay{});
    kit::note_item("Leave");
    return;
  }
  if (play.offers.empty()) {
    weak_text(
        "No one in the room offers a game to download. A game offers one from its own Download "
        "Play menu.");
    kit::note_item("no offers");
    return;
  }
  for (std::size_t i = 0; i < play.offers.size(); ++i) {
    offer_row(ui, play.offers[i], i, textures, actions);
  }
}

void in_room(app::UiState& ui, const RoomView& view, kit::TextureStore& textures,
             app::seams::UiActions& actions) {
  strong_text(fmt::format("In the room {}", view.room_name));
  kit::note_item("room name");
  if (view.hosting) {
    wrapped_text(fmt::format(
        "Open on port {}. Others join with this computer's address and that port. Over the "
        "internet the router has to let that port through.",
        view.port));
    kit::note_item("hosting");
  }
  ImGui::Dummy(ImVec2(0, 4));
  for (std::size_t i = 0; i < view.members.size(); ++i) {
    const RoomMemberLine& member = view.members[i];
    // Both branches yield a std::string temporary that lives until the call ends, so the view
    // passed on stays valid.
    text(member.game.empty() ? member.name
                             : fmt::format("{}, playing {}", member.name, member.game));
    kit::note_item(fmt::format("member {}", i));
  }
  ImGui::Dummy(ImVec2(0, 4));
  const char* leave = view.hosting ? "Close the room" : "Leave the room";
  if (ImGui::Button(leave)) actions.emplace_back(action::LeaveRoom{});
  kit::note_item(leave);
  if (view.download_play) download_play_section(ui, *view.download_play, textures, actions);
}

void out_of_room(app::UiState& ui, settings::Settings& settings, app::seams::UiActions& actions) {
  strong_text("Join a room");
  row_label("Address");
  ImGui::InputTextWithHint("##address", "192.168.0.2:24873", &settings.room_address);
  kit::note_item("address");
  row_label("Password");
  // Kept in the UI state and not in the settings, so typing it does not lead to ApplySettings.
  ImGui::InputTextWithHint("##password", "none", &ui.room_password, ImGuiInputTextFlags_Password);
  kit::note_item("password");
  // Trimming serves only this test: spaces alone disable Join, while an address with spaces around
  // it enables it and is stored as typed.
  ImGui::BeginDisabled(base::trim_whitespace(settings.room_address).empty());
  if (ImGui::Button("Join")) actions.emplace_back(action::JoinRoom{});
  kit::note_item("Join");
  ImGui::EndDisabled();

  ImGui::Separator();
  strong_text("Open a room");
  row_label("Name");
  ImGui::InputTextWithHint("##room_name", "Velmor", &settings.room_name);
  kit::note_item("room name field");
  row_label("Port");
  const std::uint16_t low = PORT_MIN;
  const std::uint16_t high = PORT_MAX;
  // The bounds are read through pointers as U16, so they must have the width of room_port.
  // AlwaysClamp applies them to typed numbers as well as to dragging.
  ImGui::DragScalar("##port", ImGuiDataType_U16, &settings.room_port, 0.25F, &low, &high, "%u",
                    ImGuiSliderFlags_AlwaysClamp);
  kit::note_item("port");
  weak_text("The password above, when there is one, is the room's.");
  if (ImGui::Button("Open")) actions.emplace_back(action::OpenRoom{});
  kit::note_item("Open");
}

// Textures of offers no longer listed go, all of them outside a room: peers choose the ids, and
// one that keeps changing them would otherwise grow the cache without end.
void drop_unlisted_icons(app::UiState& ui, const std::optional<RoomView>& view) {
  // Null both without a room and in a room without Download Play information; either way the whole
  // cache is emptied.
  const DownloadPlayView* play = view && view->download_play ? &*view->download_play : nullptr;
  std::erase_if(ui.dlp_icons, [play](const auto& entry) {
    if (play == nullptr) return true;
    return std::none_of(play->offers.begin(), play->offers.end(),
                        [&entry](const DownloadPlayOffer& o) { return o.id == entry.first; });
  });
}

// A snapshot of the settings this window edits. A new setting has to be added here and in
// room_settings, or its edits never produce ApplySettings.
struct RoomSettings {
  std::string nickname;
  std::string room_address;
  std::string room_name;
  std::uint16_t room_port = 0;
  bool operator==(const RoomSettings&) const = default;
};

RoomSettings room_settings(const settings::Settings& s) {
  return {s.nickname, s.room_address, s.room_name, s.room_port};
}

}  // namespace

// The counts are capped before they are narrowed, since a plain cast would turn 256 guests into 0.
// An SMDH that cannot be read, or whose icon has another size, leaves the icon empty and the offer
// otherwise intact.
DownloadPlayOffer download_play_offer(const app::DlpOfferRow& row,
                                      const std::vector<std::uint8_t>& smdh) {
  DownloadPlayOffer offer{
      .title = row.title,
      .host = row.host,
      .status = row.reason,
      .id = row.title_id,
      .joined = static_cast<std::uint8_t>(std::min<std::uint32_t>(row.guests, 255)),
      .capacity = static_cast<std::uint8_t>(std::min<std::uint32_t>(row.guest_limit, 255))};
  if (auto info = ::velmor::fs::read_smdh_title(smdh);
      info && info->icon.size() == OFFER_ICON_BYTES) {
    offer.icon = std::move(info->icon);
  }
  return offer;
}

app::seams::UiActions show_multiplayer_window(app::UiState& ui, settings::Settings& settings,
                                              const std::optional<RoomView>& view,
                                              kit::TextureStore& textures) {
  // Must be taken before any widget runs, as they edit the settings in place.
  const RoomSettings before = room_settings(settings);
  app::seams::UiActions actions;
  // Stands outside the window's body so that the cache is pruned even when the body is not drawn.
  drop_unlisted_icons(ui, view);
  if (kit::begin_fitted_window("Multiplayer", &ui.room_open, MULTIPLAYER_WIDTH)) {
    weak_text(
        "Local wireless play with others goes through a room, which one of you opens and the "
        "others join over the network.");
    ImGui::Dummy(ImVec2(0, 4));
    nickname_row(settings.nickname);
    ImGui::Separator();
    if (view) {
      in_room(ui, *view, textures, actions);
    } else {
      out_of_room(ui, settings, actions);
    }
  }
  ImGui::End();
  // Compared after all widgets, which puts the action last. Each frame that changes a setting adds
  // it, so typing a name asks once per changed frame.
  if (room_settings(settings) != before) actions.emplace_back(action::ApplySettings{});
  return actions;
}

}  // namespace velmor::menus
