// Test support for the Download Play host: a card image whose child partition's RomFS carries a
// child CIA with an icon, opened as the System's game image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/rom_image.hpp"

namespace velmor::core::services::dlp_test {

inline constexpr std::uint64_t CHILD_TITLE = 0x0004000100C0FFEE;

struct DlpCard {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> child;  // the child CIA as the card carries it
  std::vector<std::uint8_t> smdh;
};

// partition 0 is a plain title of program_id; the child CIA holds one content of content_size.
inline DlpCard dlp_card(std::uint64_t program_id, std::size_t content_size) {
  namespace t = velmor::testing;
  DlpCard card;
  card.smdh = t::smdh_image({});
  t::CiaFields cia;
  cia.title_id = CHILD_TITLE;
  cia.contents = {{.index = 0, .data = std::vector<std::uint8_t>(content_size, 0x5C)}};
  cia.smdh = card.smdh;
  card.child = t::cia_image(cia).bytes;
  t::RomfsWriter tree;
  tree.file("readme.txt", "r").file("child/game.cia", card.child);
  t::NcchFields child_partition;
  child_partition.romfs = tree.build().bytes;
  t::NcchFields game;
  game.program_id = program_id;
  card.bytes = t::ncsd_image({t::ncch_image(game).bytes, {}, t::ncch_image(child_partition).bytes},
                             program_id)
                   .bytes;
  return card;
}

inline std::unique_ptr<velmor::fs::GameImage> open_card(std::vector<std::uint8_t> bytes) {
  auto image =
      velmor::fs::GameImage::open_image(velmor::fs::RomImage::from_bytes(std::move(bytes)));
  if (!image) {
    ADD_FAILURE() << image.error().message();
    return nullptr;
  }
  return std::make_unique<velmor::fs::GameImage>(std::move(*image));
}

}  // namespace velmor::core::services::dlp_test
