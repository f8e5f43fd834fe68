// Building a replacement record's picture on the texture-pack pool the first time a renderer
// asks for it, and the renderer's request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmor-base/src/result.hpp"
#include "velmor-gpu/src/pack/mip_chain.hpp"
#include "velmor-gpu/src/pack/replacement_texture.hpp"

namespace velmor::gpu::pack {

// The renderer's request: the picture when it is ready; otherwise none, and on the first
// request the build starts on the texture-pack pool, for a renderer whose textures take at most
// `largest_side` pixels a side.
[[nodiscard]] std::shared_ptr<const MipChain> request_replacement_picture(
    const std::shared_ptr<const ReplacementTexture>& entry, std::uint32_t largest_side);

// The pool's job: builds the picture of the record if it still exists and settles the record.
void build_replacement_texture(const std::weak_ptr<const ReplacementTexture>& entry,
                               std::uint32_t largest_side);

// The record's picture from its file or its source, keyed out for a portrait when fully
// opaque, as a chain of levels the largest no more than `largest_side` a side; or the text of
// what went wrong.
[[nodiscard]] base::Result<MipChain, std::string> build_replacement_picture(
    const ReplacementTexture& entry, std::uint32_t largest_side);

// Settles a build's outcome under the record's mutex: dropped when the record failed already;
// an error is logged and fails the record; a picture makes the record ready when it is still
// loading and wanted, and idle otherwise.
void settle_replacement_build(const ReplacementTexture& entry,
                              base::Result<MipChain, std::string> outcome);

}  // namespace velmor::gpu::pack
