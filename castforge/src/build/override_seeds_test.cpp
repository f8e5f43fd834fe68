// The overrides' starts in the images they name, the notes on targets without code, and the
// names of the copied sources.
#include "castforge/src/build/override_seeds.hpp"

#include <gtest/gtest.h>

#include "castforge/src/build/discover_with_hints.hpp"

namespace castforge::build {
namespace {

// Tests the override helpers on small hand-made images and discoveries. This builder makes the
// entries, deriving both symbol names from one string, and two_images supplies an executable and a
// module called sound, each with one seed in place. The tests then check the seed order and its
// errors, the messages for targets without a block, and the unit names. No discovery is run: its
// results are filled in by hand.
overrides::OverrideEntry entry(std::string name, std::optional<std::string> module,
                               std::uint32_t address) {
  return {"override_" + name, "original_" + name, std::move(module), address};
}

std::vector<image::ModuleImage> two_images() {
  std::vector<image::ModuleImage> images(2);
  images[0].name = "executable";
  images[0].image.seeds = {{0x00100000, discover::TAG_CALL}};
  images[1].name = "sound";
  images[1].image.seeds = {{0x180, discover::TAG_CALL}};
  return images;
}

TEST(OverrideSeeds, EachEntryGoesToTheFrontOfItsImagesSeeds) {
  auto images = two_images();
  // The entries for the two images are interleaved, to show that each image gets its own and no
  // other.
  const std::vector<overrides::OverrideEntry> entries = {
      entry("0x00100200", std::nullopt, 0x00100200), entry("sound_0x1A5", "sound", 0x1A5),
      entry("0x00100301", std::nullopt, 0x00100301)};
  ASSERT_TRUE(seed_overrides(entries, images));
  // The later entry, 0x00100301, comes first, because each one is put in front of those before it.
  // The call seed stays last.
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> executable = {
      {0x00100301, TAG_OVERRIDE}, {0x00100200, TAG_OVERRIDE}, {0x00100000, discover::TAG_CALL}};
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> sound = {{0x1A5, TAG_OVERRIDE},
                                                                     {0x180, discover::TAG_CALL}};
  // Turns the seeds into plain pairs, which can be compared with the expected lists as whole
  // vectors.
  const auto seeds_of = [](const image::ModuleImage& m) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
    for (const image::CodeSeed& s : m.image.seeds) out.emplace_back(s.address, s.tag);
    return out;
  };
  EXPECT_EQ(seeds_of(images[0]), executable);
  EXPECT_EQ(seeds_of(images[1]), sound);

  // Names match exactly; the executable is one image among others.
  struct Case {
    // Every case has its own images, as seeding changes them.
    std::vector<image::ModuleImage> images;
    overrides::OverrideEntry entry;
    std::string error;
  };
  std::vector<Case> cases;
  // "Sound" differs from "sound" in one capital, and that is enough to miss.
  cases.push_back(
      {two_images(), entry("Sound_1", "Sound", 1), "the title has no module called Sound"});
  // Just the sound image is passed. An entry without a module asks for the executable, and the
  // error gives that name although the entry has none.
  cases.push_back({{two_images()[1]},
                   entry("1", std::nullopt, 1),
                   "the title has no module called executable"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A span of one makes a list out of the single entry.
    const auto seeded = seed_overrides(std::span(&c.entry, 1), c.images);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error(), c.error);
  }
}

TEST(OverrideSeeds, TargetsWithoutABlockInTheirInstructionSetAreNoted) {
  const auto images = two_images();
  std::vector<discover::Discovery> discoveries(2);
  discover::DiscoveredFunction arm;
  arm.instructions = {0x00100000, 0x00100004, 0x00100008};
  // 0x00100004 is left out of the blocks though it is an instruction, which sets up the case of a
  // target inside a block.
  arm.blocks = {0x00100000, 0x00100008};
  discoveries[0].functions[0x00100000] = arm;
  discover::DiscoveredFunction thumb;
  thumb.thumb = 1;
  thumb.instructions = {0x1A4, 0x1A6};
  // The Thumb function's block is stored at its even address; the instruction set is kept apart,
  // in thumb.
  thumb.blocks = {0x1A4};
  discoveries[1].functions[0x1A4] = thumb;

  const std::vector<overrides::OverrideEntry> entries = {
      entry("0x00100000", std::nullopt, 0x00100000),  // a start
      entry("0x00100008", std::nullopt, 0x00100008),  // a block inside
      entry("0x00100004", std::nullopt, 0x00100004),  // an instruction, no block
      entry("0x00100001", std::nullopt, 0x00100001),  // the ARM start as Thumb
      entry("sound_0x1A5", "sound", 0x1A5),          entry("sound_0x1A4", "sound", 0x1A4),
  };
  // Three of the six entries fail. 0x00100004 begins no block; 0x00100001 clears to a block at
  // 0x00100000, but that function is ARM; 0x1A4 is even and asks for ARM where the function is
  // Thumb. The messages print the address as given, with bit 0, in eight digits.
  const std::vector<std::string> expected = {
      "no code at 0x00100004 for override_0x00100004 to replace, so it cannot call the original",
      "no code at 0x00100001 for override_0x00100001 to replace, so it cannot call the original",
      "no code at 0x000001A4 for override_sound_0x1A4 to replace, so it cannot call the original",
  };
  EXPECT_EQ(overrides_without_code(entries, images, discoveries), expected);
}

TEST(OverrideSeeds, SourcesAreCopiedUnderTheirFileNames) {
  // The folders disappear, and a space in the name is kept as it is.
  EXPECT_EQ(hand_unit_name("/some/where/aim.c"), "hand/aim.c");
  EXPECT_EQ(hand_unit_name("relative/a b.c"), "hand/a b.c");
  // The byte FF cannot occur in UTF-8 and becomes the replacement character EF BF BD, while the
  // valid pair C3 A9 after it passes unchanged.
  EXPECT_EQ(hand_unit_name("/x/m\xFF\xC3\xA9.c"), "hand/m\xEF\xBF\xBD\xC3\xA9.c");
}

}  // namespace
}  // namespace castforge::build
