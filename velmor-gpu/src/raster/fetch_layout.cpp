// Decoding the attribute loaders and the input permutation into a cached fetch layout.
#include "velmor-gpu/src/raster/fetch_layout.hpp"

#include <algorithm>

#include "velmor-base/src/result.hpp"

namespace velmor::gpu::raster {
namespace {

constexpr std::size_t REG_FORMAT_LOW = 0x201;
constexpr std::size_t REG_FORMAT_HIGH = 0x202;
constexpr std::size_t REG_LOADER = 0x203;
constexpr std::size_t REG_INPUT_COUNT = 0x2BA;
constexpr std::size_t REG_PERMUTATION_LOW = 0x2BB;
constexpr std::size_t REG_PERMUTATION_HIGH = 0x2BC;
constexpr std::uint32_t MAX_INPUTS = 12;

// Indexed by ComponentType, so the order must follow that enum's values.
constexpr std::array<std::uint32_t, 4> ELEMENT_BYTES = {1, 1, 2, 4};

// Integer division drops the remainder after the bump: 6 to a multiple of 4 is 9 / 4 * 4 = 8,
// while 8 stays 8. `multiple` must not be zero.
constexpr std::uint32_t round_up(std::uint32_t value, std::uint32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Attribute n's four format bits of the 48-bit word in 0x201 and 0x202's low half.
std::uint32_t attribute_format(std::span<const std::uint32_t> regs, std::uint32_t n) {
  // The mask keeps the fixed-attribute bits of 0x202's upper half out of the formats. Attribute 9
  // shifts by 36 and so reads bits 4-7 of 0x202.
  const std::uint64_t formats = regs[REG_FORMAT_LOW] | std::uint64_t{regs[REG_FORMAT_HIGH] & 0xFFFF}
                                                           << 32;
  return static_cast<std::uint32_t>(formats >> (4 * n)) & 0xF;
}

// Component c's nibble of a loader's second and third word.
std::uint32_t component_nibble(std::span<const std::uint32_t> regs, std::size_t loader,
                               std::uint32_t c) {
  // The third word's upper half holds the stride and the component count, so only its low half
  // adds nibbles, those of components 8-11.
  const std::uint64_t nibbles = regs[REG_LOADER + 3 * loader + 1] |
                                std::uint64_t{regs[REG_LOADER + 3 * loader + 2] & 0xFFFF} << 32;
  return static_cast<std::uint32_t>(nibbles >> (4 * c)) & 0xF;
}

// Walks the components with `size` as the first free byte of the record; each element is aligned
// to its own component size, and what it occupies moves `size` on.
AttributeLoader layout_loader(std::span<const std::uint32_t> regs, std::uint32_t k) {
  const std::uint32_t third = regs[REG_LOADER + 3 * k + 2];
  AttributeLoader loader;
  loader.number = k;
  loader.offset = regs[REG_LOADER + 3 * k] & 0x0FFFFFFF;
  loader.stride = (third >> 16) & 0xFF;
  // The count field can say up to 15, but the two words hold only twelve nibbles.
  const std::uint32_t components = std::min<std::uint32_t>(third >> 28, 12);
  std::uint32_t size = 0;
  for (std::uint32_t c = 0; c < components; ++c) {
    const std::uint32_t v = component_nibble(regs, k, c);
    // Nibbles 0-11 name attributes. With 6 bytes laid out, nibble 13 rounds 6 up to 8 and adds (13
    // - 11) * 4, giving 16.
    if (v >= 12) {
      // Padding of 4, 8, 12 or 16 bytes, word aligned.
      size = round_up(size, 4) + (v - 11) * 4;
      continue;
    }
    const std::uint32_t format = attribute_format(regs, v);
    const std::uint32_t type = format & 3;
    const std::uint32_t count = (format >> 2) + 1;
    const std::uint32_t bytes = ELEMENT_BYTES[type];
    size = round_up(size, bytes);
    loader.elements.push_back({v, size, type, count});
    size += count * bytes;
  }
  loader.record_size = size;
  return loader;
}

// Joins two maps, attribute to loader element and input register to attribute, then refills the
// loaders' element lists register by register. Everything it reads must be in the fetch key,
// except the loader offsets, which fetch_layout refreshes.
FetchLayout build_layout(std::span<const std::uint32_t> regs) {
  // Which loader delivers each attribute; a later loader wins.
  struct Source {
    std::size_t loader = 0;
    LoaderElement element;
  };
  std::array<std::optional<Source>, 16> sources;
  std::vector<AttributeLoader> loaders = collect_loaders(regs);
  for (std::size_t l = 0; l < loaders.size(); ++l) {
    for (const LoaderElement& e : loaders[l].elements) sources[e.input_register] = Source{l, e};
    // The elements were copied into `sources`, so the list can be emptied here and refilled below
    // with register numbers in place of attribute numbers.
    loaders[l].elements.clear();
  }

  // The attribute each input register takes; a later attribute wins.
  std::array<std::optional<std::uint32_t>, 16> attribute_of;
  // The register holds the count minus one: 0 means one input, and 13 would mean 14 but is cut to
  // 12.
  const std::uint32_t inputs = std::min((regs[REG_INPUT_COUNT] & 0xF) + 1, MAX_INPUTS);
  const std::uint64_t permutation =
      regs[REG_PERMUTATION_LOW] | std::uint64_t{regs[REG_PERMUTATION_HIGH]} << 32;
  for (std::uint32_t n = 0; n < inputs; ++n) attribute_of[(permutation >> (4 * n)) & 0xF] = n;

  FetchLayout layout;
  const std::uint32_t fixed_mask = (regs[REG_FORMAT_HIGH] >> 16) & 0xFFF;
  for (std::size_t r = 0; r < 16; ++r) {
    // A register that no attribute names keeps the all-zero default, unlike a mapped one without
    // data, which gets w = 1.
    if (!attribute_of[r]) continue;
    const std::uint32_t a = *attribute_of[r];
    if (sources[a]) {
      LoaderElement e = sources[a]->element;
      e.input_register = r;
      loaders[sources[a]->loader].elements.push_back(e);
    } else if ((fixed_mask >> a & 1) != 0) {
      // Only the attribute number is kept, since the value may change between draws that share
      // this layout.
      layout.fixed[r] = a;
    } else {
      layout.defaults[r] = Vec4{0.0F, 0.0F, 0.0F, 1.0F};
    }
  }
  // Must wait until the refill is done: `sources` refers to loaders by index, and erasing earlier
  // would shift them.
  std::erase_if(loaders, [](const AttributeLoader& l) { return l.elements.empty(); });
  layout.loaders = std::move(loaders);
  return layout;
}

}  // namespace

std::optional<AttributeLoader> next_loader(std::span<const std::uint32_t> regs,
                                           std::uint32_t& from) {
  while (from < LOADERS) {
    // Advancing before the return lets the caller pass the same variable again without getting
    // this loader twice.
    const std::uint32_t k = from++;
    if ((regs[REG_LOADER + 3 * k + 2] >> 28) != 0) return layout_loader(regs, k);
  }
  return std::nullopt;
}

std::vector<AttributeLoader> collect_loaders(std::span<const std::uint32_t> regs) {
  std::vector<AttributeLoader> out;
  std::uint32_t from = 0;
  while (auto loader = next_loader(regs, from)) out.push_back(std::move(*loader));
  return out;
}

FetchKey fetch_key(std::span<const std::uint32_t> regs) {
  // Comes before the first register read, so the indexing here and in build_layout stays in range.
  base::check(regs.size() >= FETCH_REGS, "the register file is too short for a fetch layout");
  FetchKey key{};
  std::size_t k = 0;
  key[k++] = regs[REG_FORMAT_LOW];
  key[k++] = regs[REG_FORMAT_HIGH];
  for (std::size_t l = 0; l < LOADERS; ++l) {
    // The loader's first word, its offset, is left out so that draws differing only there share an
    // entry. The words add up to 2 + 12 * 2 + 3 = 29.
    key[k++] = regs[REG_LOADER + 3 * l + 1];
    key[k++] = regs[REG_LOADER + 3 * l + 2];
  }
  key[k++] = regs[REG_INPUT_COUNT];
  key[k++] = regs[REG_PERMUTATION_LOW];
  key[k++] = regs[REG_PERMUTATION_HIGH];
  return key;
}

const FetchLayout& fetch_layout(FetchLayoutCache& cache, std::span<const std::uint32_t> regs,
                                std::span<const Vec4, 16> fixed_values) {
  const FetchKey key = fetch_key(regs);
  auto& entries = cache.entries_;
  // A draw with the same key as the previous one skips the search. The size test also covers the
  // empty cache, where last_used_ is 0 but no entry exists.
  if (cache.last_used_ >= entries.size() || entries[cache.last_used_].key != key) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const FetchLayoutCache::Entry& e) { return e.key == key; });
    if (found != entries.end()) {
      cache.last_used_ = static_cast<std::size_t>(found - entries.begin());
    } else if (entries.size() < FETCH_LAYOUTS_KEPT) {
      entries.push_back({key, build_layout(regs)});
      cache.last_used_ = entries.size() - 1;
    } else {
      // A full cache is replaced in rotation, whatever was used last; next_replacement_ stays 0
      // until the first replacement.
      entries[cache.next_replacement_] = {key, build_layout(regs)};
      cache.last_used_ = cache.next_replacement_;
      cache.next_replacement_ = (cache.next_replacement_ + 1) % FETCH_LAYOUTS_KEPT;
    }
  }

  // Offsets and fixed values are not in the key: refreshed on every use.
  FetchLayout& layout = entries[cache.last_used_].layout;
  for (AttributeLoader& loader : layout.loaders) {
    loader.offset = regs[REG_LOADER + 3 * loader.number] & 0x0FFFFFFF;
  }
  for (std::size_t r = 0; r < 16; ++r) {
    if (layout.fixed[r]) layout.defaults[r] = fixed_values[*layout.fixed[r]];
  }
  return layout;
}

}  // namespace velmor::gpu::raster
