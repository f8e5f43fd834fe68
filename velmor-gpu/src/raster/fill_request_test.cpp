// The renderer's request field by field in its three geometry forms, a lit draw's lighting
// block, and the output-layout and geometry-slot caches.
#include "velmor-gpu/src/raster/fill_request.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "velmor-gpu/src/raster/lighting_luts.hpp"
#include "velmor-gpu/src/raster/renderer_caches.hpp"
#include "velmor-gpu/src/shader/unit.hpp"

namespace velmor::gpu::raster {
namespace {

// A state whose every field the request copies holds a value of its own.
FragmentState distinct_state(const LightingLuts& luts) {
  // Static, because the returned state keeps pointers to both tables after this function ends. The
  // lighting tables come from the caller, who must keep them alive as long as the state.
  static const ProcTexLuts proctex_luts;
  static const FogLut fog_lut;
  FragmentState s;
  s.lighting_luts = &luts;
  // Unit 0 stays untouched, so the test can see that the present flag is carried per unit and not
  // set for all.
  s.textures[1].present = true;
  s.textures[1].width = 32;
  s.textures[2].surface_format = 3;
  s.textures[2].surface_address = 0x1F012300;
  s.target = DrawTarget{.color_address = 0x1F000000,
                        .color_format = ColorFormat::Rgb565,
                        .width = 240,
                        .height = 400,
                        .clip_x0 = 1,
                        .clip_y0 = 2,
                        .clip_x1 = 230,
                        .clip_y1 = 390};
  s.depth_map = DepthMap{.scale = -1.0F, .offset = 0.25F, .w_buffer = true};
  // Read-only access still counts as depth in use, since the request's flag is only false for
  // DEPTH_UNUSED.
  s.depth_access = DEPTH_READ_ONLY;
  s.depth_address = 0x1F100000;
  s.depth_bytes = 3;
  s.proctex = ProcTexState{.luts = &proctex_luts};
  // Mode 1 differs from FOG_OFF, which is 2, so the request must report fog as on.
  s.fog.mode = 1;
  s.fog.lut = &fog_lut;
  return s;
}

TEST(FillRendererRequest, CopiesTheStateIntoEachForm) {
  const LightingLuts luts;
  const FragmentState state = distinct_state(luts);
  std::array<std::uint32_t, 768> regs{};
  const std::vector<Screen> screens(3);
  const std::vector<std::uint32_t> triangles{0, 1, 2};
  const std::vector<VertexInputs> inputs(3);
  shader::ShaderUnit unit;
  GpuArrays arrays;
  // One entry for each geometry form. The order matters, because the checks after the loop take
  // forms[1] as the vertex form. The index span points into the vector above, which therefore has
  // to live as long as the forms.
  const RequestGeometry forms[] = {
      ShadedTriangles{screens, triangles},
      GpuShadedVertices{.vertex_unit = &unit,
                        .inputs = {},
                        .arrays = &arrays,
                        .indices = triangles,
                        .layout = {},
                        .viewport = {},
                        .cull_mode = 2},
      GpuGeometryProgram{.vertex_unit = &unit,
                         .geometry_unit = &unit,
                         .inputs = inputs,
                         .slots = triangles,
                         .layout = {},
                         .vertex_layout = {},
                         .program = std::make_shared<TranslatedProgram>(),
                         .viewport = {},
                         .cull_mode = 0}};
  for (const RequestGeometry& form : forms) {
    SCOPED_TRACE(form.index());
    // The geometry parameter is taken by value and form is const, so the call moves from a copy
    // and form can still be compared afterwards.
    const RendererRequest r = fill_renderer_request(regs, state, form);
    EXPECT_EQ(r.regs.data(), regs.data());
    EXPECT_EQ(r.regs.size(), 768u);
    EXPECT_EQ(r.geometry.index(), form.index());
    EXPECT_EQ(r.textures[1].width, 32u);
    EXPECT_TRUE(r.textures[1].present);
    EXPECT_FALSE(r.textures[0].present);
    EXPECT_EQ(r.textures[2].surface_format, 3u);
    EXPECT_EQ(r.textures[2].surface_address, 0x1F012300u);
    EXPECT_EQ(r.lighting_luts, &luts);
    EXPECT_EQ(r.proctex_luts, state.proctex->luts);
    EXPECT_EQ(r.fog_lut, state.fog.lut);
    // The state has lighting tables but no lighting configuration. The table pointer is still
    // carried over, while the lit flag, the words and the input mask keep their defaults.
    EXPECT_FALSE(r.lit);
    EXPECT_TRUE(r.lighting_words.empty());
    EXPECT_EQ(r.lighting_inputs, 0u);
    EXPECT_EQ(r.color_address, 0x1F000000u);
    // The rectangle is packed as x0, y0, x1, y1. Four different numbers make any swapped pair show
    // up.
    EXPECT_EQ(r.clip, (std::array<std::uint32_t, 4>{1, 2, 230, 390}));
    EXPECT_EQ(r.width, 240u);
    EXPECT_EQ(r.height, 400u);
    EXPECT_EQ(r.color_format, ColorFormat::Rgb565);
    EXPECT_EQ(r.depth_map, state.depth_map);
    EXPECT_EQ(r.depth_address, 0x1F100000u);
    EXPECT_EQ(r.depth_bytes, 3u);
    EXPECT_TRUE(r.depth_or_stencil);
    EXPECT_TRUE(r.proctex);
    EXPECT_TRUE(r.fog);
  }
  const RendererRequest vertices = fill_renderer_request(regs, state, forms[1]);
  // std::get throws if the request held another form, so this line also checks the alternative.
  const auto& g = std::get<GpuShadedVertices>(vertices.geometry);
  EXPECT_EQ(g.arrays, &arrays);
  EXPECT_EQ(g.cull_mode, 2u);
  // Comparing addresses rather than contents shows that the indices are passed as a view, without
  // a copy.
  EXPECT_EQ(g.indices.data(), triangles.data());
}

TEST(FillRendererRequest, FlagsFollowTheState) {
  const LightingLuts luts;
  FragmentState state = distinct_state(luts);
  // The starting state has all three features on, so every false below comes from these three
  // changes.
  state.depth_access = DEPTH_UNUSED;
  state.proctex.reset();
  state.fog.mode = FOG_OFF;
  const std::array<std::uint32_t, 768> regs{};
  const RendererRequest r = fill_renderer_request(regs, state, ShadedTriangles{});
  EXPECT_FALSE(r.depth_or_stencil);
  EXPECT_FALSE(r.proctex);
  // The pointer is read only through the optional, so a state without one leaves it null.
  EXPECT_EQ(r.proctex_luts, nullptr);
  EXPECT_FALSE(r.fog);
}

TEST(FillRendererRequest, ALitDrawCarriesTheLightingBlock) {
  const LightingLuts luts;
  FragmentState state = distinct_state(luts);
  std::array<std::uint32_t, 768> regs{};
  regs[0x8F] = 1;   // lighting on
  regs[0x1C2] = 1;  // two lights
  regs[0x1C4] = 0xFF00FF00;
  regs[0x1D9] = 0x76543210;
  // The configuration is compiled from the registers set above, so those writes must come first.
  state.lighting = LightingConfig::compile(regs);
  ASSERT_TRUE(state.lighting.has_value());
  const RendererRequest r = fill_renderer_request(regs, state, ShadedTriangles{});
  EXPECT_TRUE(r.lit);
  // Asserted rather than expected, so the test stops before word 1 is read from a list that is too
  // short.
  ASSERT_EQ(r.lighting_words.size(), 328u);
  std::vector<std::uint32_t> block;
  state.lighting->append_key_words(block);
  EXPECT_EQ(r.lighting_words, block);
  // The register held 1 and the block holds 2: the register stores the count less one, the block
  // the count itself.
  EXPECT_EQ(r.lighting_words[1], 2u);  // the light count
  EXPECT_EQ(r.lighting_inputs, state.lighting->lut_inputs());
  EXPECT_NE(r.lighting_inputs & 1, 0u);
}

TEST(RendererCaches, OutputLayoutIsComputedAgainOnlyWhenItsWordsChange) {
  std::array<std::uint32_t, 768> regs{};
  regs[0x4F] = 2;
  regs[0x50] = 0x03020100;  // slot 0: position
  regs[0x51] = 0x0B0A0908;  // slot 1: colour
  regs[0x2BD] = 0x3;
  OutputLayoutCache cache;
  const OutputLayout first = cached_output_layout(cache, regs);
  EXPECT_EQ(first, shader::vertex_output_layout(regs, 0x3));
  // Register 1 times four components plus component 0 gives 4.
  EXPECT_EQ(first[4], 4u);  // colour r from register 1, component 0

  // Same words: the kept layout (marked here) comes back.
  cache.layout[23] = 77;
  // A fresh computation would overwrite the mark, so reading 77 proves that the kept layout was
  // returned.
  EXPECT_EQ(cached_output_layout(cache, regs)[23], 77u);
  // A register outside the nine words changes nothing; each of the nine recomputes.
  regs[0x57] = 5;
  EXPECT_EQ(cached_output_layout(cache, regs)[23], 77u);
  // The key is the eight words 0x4F to 0x56 plus 0x2BD. The loop tries both ends of the run, one
  // word inside it and the separate mask word.
  for (const std::size_t reg : {0x4F, 0x50, 0x56, 0x2BD}) {
    SCOPED_TRACE(reg);
    cache.layout[23] = 77;
    // Flipping one bit makes the word differ from the kept one whatever it held before. The mark
    // is set again in each round because the recomputation before it wiped it out.
    regs[reg] ^= 0x100;
    EXPECT_EQ(cached_output_layout(cache, regs),
              shader::vertex_output_layout(regs, static_cast<std::uint16_t>(regs[0x2BD])));
  }
}

TEST(RendererCaches, GeometrySlotsAreAskedOncePerProgram) {
  GeometrySlotCache cache;
  shader::ShaderUnit unit;
  unit.program[0] = 0x12345678;
  // Without a decoded program: not translatable, and stored.
  EXPECT_EQ(geometry_slots_cached(cache, unit), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
  // The stored answer is used as it stands.
  cache.begin()->second = 3;
  EXPECT_EQ(geometry_slots_cached(cache, unit), 3u);
  // Another entry point or program is another entry; without a translator none translates.
  unit.entry_point = 4;
  // Prepared again after the entry point changes, before the unit is looked up.
  unit.prepare();
  EXPECT_EQ(geometry_slots_cached(cache, unit), std::nullopt);
  // The second lookup adds an entry and leaves the first one in place.
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace velmor::gpu::raster
