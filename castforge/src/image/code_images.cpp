// Laying out the executable's and the modules' code images with their seeds.
#include "castforge/src/image/code_images.hpp"

#include <algorithm>

namespace castforge::image {
namespace {

// Relocation types that write a whole word at their location.
bool writes_word(std::uint8_t type) {
  return type == 2 || type == 38;
}

// Whether the word at `at` lies wholly in [begin, end).
bool word_within(std::uint32_t at, std::uint32_t begin, std::uint64_t end) {
  // The sum is taken in 64 bits: for 0xFFFFFFFE it would wrap to 2 in 32 bits and pass as lying
  // below the end.
  return at >= begin && std::uint64_t{at} + 4 <= end;
}

// Reads the segment in steps of four bytes from its start and ignores a tail of fewer than four.
// The range test uses the address without bit 0, but the seed keeps the word as it is, so Thumb is
// not lost: with text at 0x100000, the word 0x100031 is tested as 0x100030 and pushed as 0x100031.
void add_code_pointers(const velmor::aot::discover::CodeSegment& from, std::uint32_t text,
                       std::uint32_t text_end, std::vector<CodeSeed>& seeds) {
  for (std::size_t i = 0; i + 4 <= from.bytes.size(); i += 4) {
    const auto word = velmor::base::load_le<std::uint32_t>(from.bytes.data() + i);
    const std::uint32_t at = word & ~1u;
    if (at >= text && at < text_end) seeds.push_back({word, TAG_CODE_POINTER});
  }
}

}  // namespace

std::vector<std::uint32_t> cro_export_offsets(const cro::CroInfo& info) {
  std::vector<std::uint32_t> places;
  const auto add = [&](std::uint32_t tag) {
    // Exports in segments of other types, such as data, are dropped here. An odd offset stays odd
    // when the segment starts at an even one, and a seed then reads bit 0 as Thumb.
    if (const auto at = cro::resolve_code_tag(info.segments, tag)) places.push_back(*at);
  };
  for (const cro::CroNamedExport& e : info.named_exports) add(e.tag);
  for (const std::uint32_t tag : info.indexed_exports) add(tag);
  return places;
}

std::vector<std::uint32_t> import_references(std::span<const cro::CroInfo* const> modules,
                                             const cro::CroInfo* static_crs,
                                             std::string_view target,
                                             std::span<const cro::CroSegment> target_segments) {
  std::vector<std::uint32_t> places;
  const auto walk = [&](const cro::CroInfo& from) {
    for (const cro::CroAnonymousImport& i : from.anonymous_imports) {
      if (i.module != target) continue;
      // The tag is resolved in the target's segments, not in those of the importing module,
      // because it names a place in the module imported from.
      if (const auto at = cro::resolve_code_tag(target_segments, i.tag)) places.push_back(*at);
    }
  };
  for (const cro::CroInfo* m : modules) walk(*m);
  if (static_crs != nullptr) walk(*static_crs);
  return places;
}

std::optional<CodeImage> build_code_image(const cro::CroInfo& info, velmor::base::Bytes file,
                                          std::span<const std::uint32_t> references) {
  const auto code = std::ranges::find_if(info.segments, [](const cro::CroSegment& s) {
    return s.type == cro::SEGMENT_CODE && s.size != 0;
  });
  if (code == info.segments.end()) return std::nullopt;
  const std::uint64_t end = std::uint64_t{code->offset} + code->size;
  // Must come before the copy below, which would otherwise read past the file. The first bound
  // keeps the end of the segment within 32-bit offsets.
  if (end > UINT32_MAX || end > file.size()) return std::nullopt;

  CodeImage image;
  image.base = code->offset;
  image.code.assign(file.begin() + code->offset, file.begin() + static_cast<std::ptrdiff_t>(end));
  // Makes the set present even if no patch adds to it. Left absent, it would make discovery treat
  // the module like the executable and accept pointers that no relocation backs.
  image.relocated.emplace();
  // Gives the file offset of the word a patch writes, or nothing unless the whole word lies in
  // this image. The store below relies on that to stay inside image.code.
  const auto writes_code = [&](const cro::CroPatch& p) -> std::optional<std::uint32_t> {
    const auto at = cro::resolve_tag(info.segments, p.location);
    if (!at || !writes_word(p.type) || !word_within(*at, image.base, end)) return std::nullopt;
    return at;
  };
  // Import patches only mark their words as relocated; the bytes in the image stay those of the
  // file. Only the relocations are applied, further down.
  for (const auto* patches : {&info.relocations, &info.import_patches}) {
    for (const cro::CroPatch& p : *patches) {
      if (const auto at = writes_code(p)) image.relocated->insert(*at);
    }
  }

  // The order of the pushes decides tags: discovery keeps the first tag given to an address, so an
  // exported function that is also a relocation target counts as an export.
  for (const std::uint32_t at : cro_export_offsets(info)) image.seeds.push_back({at, TAG_EXPORT});
  for (const std::uint32_t at : references) image.seeds.push_back({at, TAG_IMPORTED});
  for (const cro::CroPatch& p : info.relocations) {
    if (p.target_segment >= info.segments.size() ||
        info.segments[p.target_segment].type != cro::SEGMENT_CODE) {
      continue;  // the word keeps the file's bytes
    }
    // The target is an offset in the file, like image.base. With code at 0x180 and an addend of
    // 0x21 it is 0x1A1, Thumb code at 0x1A0.
    const std::uint32_t target = info.segments[p.target_segment].offset + p.addend;
    // Pushed before the location is looked at, so a pointer stored in a data segment still yields
    // a seed although no word of this image changes.
    image.seeds.push_back({target, TAG_RELOCATION_TARGET});
    if (const auto at = writes_code(p)) {
      velmor::base::store_le(image.code.data() + (*at - image.base), target);
      image.relocated->insert(*at);
    }
  }
  return image;
}

std::vector<CodeSeed> executable_seeds(const ExeSegments& segments,
                                       std::span<const std::uint32_t> exports,
                                       std::span<const std::uint32_t> references) {
  const std::uint32_t text = segments.text.base;
  const auto text_end = static_cast<std::uint32_t>(text + segments.text.bytes.size());
  // The entry comes first and the scanned pointers last, so an address found in several ways keeps
  // the tag of the earliest group.
  std::vector<CodeSeed> seeds{{text, TAG_ENTRY}};
  for (const std::uint32_t at : exports) seeds.push_back({at, TAG_EXPORT});
  for (const std::uint32_t at : references) seeds.push_back({at, TAG_IMPORTED});
  add_code_pointers(segments.rodata, text, text_end, seeds);
  add_code_pointers(segments.data, text, text_end, seeds);
  return seeds;
}

CodeImage build_executable_image(const ExeSegments& segments,
                                 std::span<const std::uint32_t> exports,
                                 std::span<const std::uint32_t> references) {
  // The relocated set is left absent, which discovery takes as "no list to check against" and not
  // as "nothing is relocated".
  CodeImage image;
  image.code = segments.text.bytes;
  image.base = segments.text.base;
  image.seeds = executable_seeds(segments, exports, references);
  image.rodata = segments.rodata.bytes;
  image.rodata_base = segments.rodata.base;
  return image;
}

}  // namespace castforge::image
