// The multiplayer window: the console's nickname, joining or opening a room, the room's members
// and the Download Play offers of its hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmor/src/app/seams/menu_windows.hpp"

namespace velmor::settings {
struct Settings;
}
namespace velmor::app {
struct UiState;
struct DlpOfferRow;
}  // namespace velmor::app

namespace velmor::menus {

namespace kit {
class TextureStore;
}

// The most code points a nickname takes.
inline constexpr std::size_t NICKNAME_LIMIT = 10;
// An offer's icon: 48 x 48 RGBA8.
inline constexpr std::size_t OFFER_ICON_BYTES = 48 * 48 * 4;

struct DownloadPlayOffer {
  std::string title{};
  std::string host{};
  std::optional<std::vector<std::uint8_t>> icon{};  // drawn only at OFFER_ICON_BYTES
  std::optional<std::string> status{};              // why it cannot be joined
  std::uint64_t id = 0;                             // the offered title
  std::uint8_t joined = 0;
  std::uint8_t capacity = 0;
};

struct DownloadPlayView {
  std::vector<DownloadPlayOffer> offers{};
  // While this console is a guest of a session: its stage, and how much has come.
  std::optional<std::string> session_status{};
  std::optional<float> session_progress{};
};

struct RoomMemberLine {
  std::string name{};
  std::string game{};  // empty when the member plays nothing
};

struct RoomView {
  std::string room_name{};
  std::vector<RoomMemberLine> members{};
  bool hosting = false;
  std::uint16_t port = 0;  // of the room this program opened
  std::optional<DownloadPlayView> download_play{};
};

// An offer row of the multiplayer window: the reason as its status, the SMDH's icon.
[[nodiscard]] DownloadPlayOffer download_play_offer(const app::DlpOfferRow& row,
                                                    const std::vector<std::uint8_t>& smdh);

// Edits the four room settings in place and the room password of `ui`; `ApplySettings` comes
// last when one of the settings changed. Icons go into `ui.dlp_icons`, whose textures of offers
// no longer listed are dropped.
[[nodiscard]] app::seams::UiActions show_multiplayer_window(app::UiState& ui,
                                                            settings::Settings& settings,
                                                            const std::optional<RoomView>& view,
                                                            kit::TextureStore& textures);

}  // namespace velmor::menus
