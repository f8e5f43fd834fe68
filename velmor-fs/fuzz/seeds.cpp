// Writes the seed corpus of the velmor-fs fuzz targets: <corpus>/<target>/<name>, and an empty
// <corpus>/<target>.found for what a run discovers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/blz_writer.hpp"
#include "testing/fixtures/fuzz_seed_files.hpp"
#include "testing/fixtures/ivfc_writer.hpp"
#include "testing/fixtures/patch_writer.hpp"
#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-fs/src/romfs_build.hpp"

namespace {

using Buffer = std::vector<std::uint8_t>;
using velmor::testing::BpsWriter;
using velmor::testing::IpsWriter;

Buffer bytes(std::string_view s) {
  return Buffer(s.begin(), s.end());
}

struct Seed {
  const char* target;
  std::string name;
  Buffer data;
};

// patch_fuzz input: mode, source length, source, patch.
Buffer patch_input(std::uint8_t mode, const Buffer& source, const Buffer& patch) {
  // The length has to fit one byte. A source over 255 bytes would be cut to its low byte here, and
  // the fuzz target would then split source and patch in the wrong place.
  Buffer in{mode, static_cast<std::uint8_t>(source.size())};
  in.insert(in.end(), source.begin(), source.end());
  in.insert(in.end(), patch.begin(), patch.end());
  return in;
}

void patch_seeds(std::vector<Seed>& seeds) {
  const auto source = bytes("the quick brown fox jumps over the lazy dog");
  const auto target = bytes("the quick red fox jumps over the lazy dogdogdog");
  // Mode 0 has bit 0 clear, which selects IPS. The record at 4 covers "quick" exactly, while the
  // run at 50 starts beyond the 43-byte source. The 40 after the end marker sits where the common
  // IPS extension keeps a truncation length.
  seeds.push_back(
      {"patch_fuzz", "ips",
       patch_input(0, source,
                   IpsWriter().record(4, bytes("QUICK")).run(50, 8, '!').end().be(40, 3).take())});
  // Offset 0x100 is far past the 43-byte source, so the output has to grow across a gap.
  seeds.push_back(
      {"patch_fuzz", "ips32",
       patch_input(0, source, IpsWriter(true).record(0x100, bytes("far")).end().take())});
  // The action lengths 10, 3, 28 and 6 add up to 47, the length of the target text.
  const auto bps = BpsWriter(source.size(), target.size(), bytes("meta"))
                       .source_read(10)
                       .target_read(bytes("red"))
                       .source_copy(28, 5)
                       .target_copy(6, -3)
                       .finish(source, target);
  seeds.push_back({"patch_fuzz", "bps", patch_input(1, source, bps)});
  // Mode 3 sets both bits, so the fuzz target rewrites the source and patch checksums before
  // applying the same patch.
  seeds.push_back({"patch_fuzz", "bps-resealed", patch_input(3, source, bps)});
}

void romfs_seeds(std::vector<Seed>& seeds) {
  velmor::testing::RomfsWriter w;
  // Two folder names differing only in case, a folder without files and a file directly in the
  // root give the tree walk distinct shapes from the start.
  w.file("a/b.bin", "bee").file("A/c.txt", "sea").dir("empty").file("top", "t");
  seeds.push_back({"romfs_fuzz", "writer", w.build().bytes});

  // The builder's layout: one unnamed directory under the root, behind an IVFC header.
  const std::vector<velmor::fs::RomfsItem> items = {
      {"a/b.bin", bytes("bee")}, {"a//deep/x", bytes("x")}, {"sound/se.bcsar", bytes("snd")}};
  seeds.push_back(
      {"romfs_fuzz", "built", velmor::testing::with_ivfc(velmor::fs::build_romfs(items))});
}

void blz_seeds(std::vector<Seed>& seeds) {
  Buffer code;
  for (std::uint32_t i = 0; i < 2048; ++i) {
    // Every seventh word is a product that wraps modulo 2^32; the others take one of just five
    // values, so the 8192 bytes hold plenty of repeats to compress.
    const std::uint32_t w = (i % 7 == 0) ? i * 2654435761u : 0xE12FFF1Eu ^ (i % 5);
    for (int k = 0; k < 4; ++k) code.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  // If the compressor returns nothing, this seed is left out and the rest are still written.
  if (auto packed = velmor::testing::blz_compress(code, 0x100)) {
    seeds.push_back({"blz_fuzz", "code", *packed});
  }
}

void title_seeds(std::vector<Seed>& seeds) {
  namespace t = velmor::testing;
  t::NcchFields spec;
  // The same path that game_image_fuzz looks up, so the unmutated seed exercises a lookup of a
  // file that exists.
  spec.romfs = t::RomfsWriter().file("a/b.bin", "bee").build().bytes;
  const auto ncch = t::ncch_image(spec).bytes;
  seeds.push_back({"game_image_fuzz", "ncch", ncch});
  // The one NCCH is used bare, in a cartridge image and in a CIA, so each kind of container has a
  // starting input.
  seeds.push_back({"game_image_fuzz", "ncsd", t::ncsd_image({ncch}).bytes});

  t::CiaFields cia;
  cia.contents.push_back({.index = 0, .id = 0, .type = 0, .data = ncch, .present = true});
  cia.smdh = t::smdh_image({});
  const auto cia_bytes = t::cia_image(cia).bytes;
  seeds.push_back({"game_image_fuzz", "cia", cia_bytes});
  seeds.push_back({"cia_fuzz", "cia", cia_bytes});
  seeds.push_back({"smdh_fuzz", "smdh", t::smdh_image({})});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  std::vector<Seed> seeds;
  patch_seeds(seeds);
  romfs_seeds(seeds);
  blz_seeds(seeds);
  title_seeds(seeds);
  for (const auto& seed : seeds) {
    // Stops at the first failed write with exit code 1; seeds already written are not removed.
    // Wrong usage exits with 2 instead.
    if (!velmor::testing::write_fuzz_seed(corpus, seed.target, seed.name, seed.data)) return 1;
  }
  return 0;
}
