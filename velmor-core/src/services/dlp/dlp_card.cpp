// Finding the Download Play child on the loaded game card.
#include "velmor-core/src/services/dlp/dlp_card.hpp"

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-fs/src/cia.hpp"
#include "velmor-fs/src/game_image.hpp"

namespace velmor::core::services {

// Locates the child CIA inside the loaded card image and copies out what the host needs, so the
// result holds no view into the image. No image, no child, a range outside the card or a CIA that
// does not parse each give none.
std::optional<DlpChild> find_card_child(const System& system) {
  if (!system.image || !system.image->image) return std::nullopt;
  const base::Bytes card = system.image->image->bytes();
  const std::optional<velmor::fs::ByteRange> range = velmor::fs::find_download_play_child(card);
  // Checked by subtraction because offset + size could wrap. In a card of 0x1000 bytes, offset
  // 0xC00 allows a size up to 0x400.
  if (!range || range->offset > card.size() || range->size > card.size() - range->offset) {
    return std::nullopt;
  }
  const base::Bytes cia = card.subspan(range->offset, range->size);
  const auto parsed = velmor::fs::Cia::parse(cia);
  if (!parsed) return std::nullopt;
  DlpChild child{.smdh = {}, .title_id = parsed->title_id, .size = range->size};
  if (const std::optional<base::Bytes> icon = velmor::fs::cia_icon(cia)) {
    child.smdh.assign(icon->begin(), icon->end());
  }
  return child;
}

}  // namespace velmor::core::services
