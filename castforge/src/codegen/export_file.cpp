// The export file's text, image by image.
#include "castforge/src/codegen/export_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-base/src/fnv.hpp"

namespace castforge::codegen {
namespace {

struct EntryHolder {
  std::string name;
  std::uint32_t owner = 0;
};

struct CodePiece {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Key (Thumb bit set) to the function that runs it: a start is its own function's, a shared
// inner block the lowest start's, an override's address the override's.
std::map<std::uint32_t, EntryHolder> entry_table(const ImageExport& image) {
  std::map<std::uint32_t, EntryHolder> entries;
  for (std::uint32_t k = 0; k < image.functions.size(); ++k) {
    const EmittedFunction& f = image.functions[k];
    for (const std::uint32_t block : f.blocks) {
      const std::uint32_t key = block | f.function->thumb;
      const auto [at, added] = entries.try_emplace(key, EntryHolder{f.name, k});
      if (!added && block == f.start) at->second = {f.name, k};
    }
  }
  for (const overrides::OverrideEntry* o : image.overrides) {
    entries[o->address] = {o->override_name, castforge::abi::NO_ORIGIN};
  }
  return entries;
}

// The stretches cut at every start and end of every range, ascending.
std::vector<CodePiece> cut_pieces(const std::vector<std::vector<discover::CodeRange>>& ranges) {
  std::vector<CodePiece> all;
  std::set<std::uint64_t> cuts;
  for (const auto& function : ranges) {
    for (const discover::CodeRange& r : function) {
      all.push_back({r.begin, r.end});
      cuts.insert(r.begin);
      cuts.insert(r.end);
    }
  }
  std::ranges::sort(all, {}, &CodePiece::start);
  std::vector<CodePiece> merged;
  for (const CodePiece& r : all) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  std::vector<CodePiece> pieces;
  for (const CodePiece& m : merged) {
    std::uint64_t from = m.start;
    for (auto cut = cuts.upper_bound(m.start); cut != cuts.end() && *cut < m.end; ++cut) {
      pieces.push_back({from, *cut});
      from = *cut;
    }
    pieces.push_back({from, m.end});
  }
  return pieces;
}

std::uint64_t piece_hash(const image::CodeImage& image, const CodePiece& piece) {
  const std::uint64_t size = image.code.size();
  if (piece.start < image.base || piece.end <= piece.start || piece.end - image.base > size) {
    return velmor::base::FNV_OFFSET_BASIS;
  }
  return velmor::base::fnv1a64(std::span(image.code)
                                   .subspan(static_cast<std::size_t>(piece.start - image.base),
                                            static_cast<std::size_t>(piece.end - piece.start)));
}

// The number of pieces that start below an address.
std::size_t pieces_below(const std::vector<CodePiece>& pieces, std::uint64_t address) {
  return static_cast<std::size_t>(std::ranges::lower_bound(pieces, address, {}, &CodePiece::start) -
                                  pieces.begin());
}

}  // namespace

ExportWriter::ExportWriter() : text_("#include \"kestle.h\"\n") {}

void ExportWriter::add_image(const ImageExport& image) {
  ++images_;
  const std::string_view p = image.prefix;
  const auto entries = entry_table(image);
  text_ += fmt::format("#include \"{}\"\n\n", image.header_name);
  if (image.is_module) {
    const std::uint64_t end = std::uint64_t{image.image.base} + image.image.code.size();
    text_ += fmt::format("uint32_t {}base;\n", p);
    module_rows_ += fmt::format("    {{\"{}\", &{}base, 0x{:X}u, {}, {}entries}},\n",
                                image.module_name, p, end, entries.size(), p);
    text_ += fmt::format("static const Entry {}entries[] = {{\n", p);
  } else {
    text_ += fmt::format("KESTLE_EXPORT const uint32_t kestle_entry_count = {};\n", entries.size());
    text_ += "KESTLE_EXPORT const Entry kestle_entries[] = {\n";
  }
  for (const auto& [key, holder] : entries) {
    text_ += fmt::format("    {{0x{:08X}u, {}}},\n", key, holder.name);
  }
  text_ += "};\n\n";

  const std::size_t n = image.functions.size();
  std::string starts;
  for (const EmittedFunction& f : image.functions) {
    starts += fmt::format("{}0x{:08X}u", starts.empty() ? "" : ", ", f.start);
  }
  text_ +=
      fmt::format("KESTLE_HIDDEN uint8_t {}kestle_stale[{}];\n", p, std::max<std::size_t>(n, 1));
  text_ += fmt::format("KESTLE_HIDDEN uint32_t {}kestle_starts[{}] = {{{}}};\n", p,
                       std::max<std::size_t>(n, 1), starts);

  std::vector<std::vector<discover::CodeRange>> ranges;
  for (const EmittedFunction& f : image.functions) {
    ranges.push_back(
        discover::function_code_ranges(image.image.code, image.image.base, *f.function));
  }
  const std::vector<CodePiece> pieces = cut_pieces(ranges);
  if (pieces.empty()) {
    origin_rows_ +=
        fmt::format("    {{0, 0, 0, 0, 0, 0, {}kestle_stale, {}kestle_starts}},\n", p, p);
    return;
  }
  text_ += fmt::format("static const Piece {}origin_pieces[] = {{\n", p);
  for (const CodePiece& piece : pieces) {
    text_ += fmt::format("    {{0x{:08X}u, 0x{:08X}u, 0x{:016X}ull}},\n",
                         static_cast<std::uint32_t>(piece.start),
                         static_cast<std::uint32_t>(piece.end), piece_hash(image.image, piece));
  }
  text_ += "};\n";
  text_ += fmt::format("static const Origin {}origin_functions[] = {{\n", p);
  std::size_t runs_before = 0;
  for (std::size_t k = 0; k < n; ++k) {
    text_ += fmt::format("    {{{}, {}, 0x{:08X}u}},\n", runs_before, ranges[k].size(),
                         image.functions[k].start);
    runs_before += ranges[k].size();
  }
  text_ += "};\n";
  text_ += fmt::format("static const Run {}origin_runs[] = {{\n", p);
  for (const auto& function : ranges) {
    for (const discover::CodeRange& r : function) {
      text_ += fmt::format("    {{{}, {}}},\n", pieces_below(pieces, r.begin),
                           pieces_below(pieces, r.end));
    }
  }
  text_ += "};\n";
  text_ += fmt::format("static const uint32_t {}origin_owners[] = {{\n", p);
  for (const auto& [key, holder] : entries) text_ += fmt::format("    {}u,\n", holder.owner);
  text_ += "};\n\n";
  origin_rows_ += fmt::format(
      "    {{{}, {}, {}origin_pieces, {}origin_functions, {}origin_runs, {}origin_owners, "
      "{}kestle_stale, {}kestle_starts}},\n",
      n, pieces.size(), p, p, p, p, p, p);
}

std::string ExportWriter::finish() const {
  std::string out = text_;
  out += "KESTLE_EXPORT const uint32_t kestle_abi = KESTLE_ABI;\n";
  out += "KESTLE_EXPORT const uint32_t kestle_generation = 3u;\n";
  out += fmt::format("KESTLE_EXPORT const uint32_t kestle_module_count = {};\n",
                     images_ == 0 ? 0 : images_ - 1);
  out += "KESTLE_EXPORT const Module kestle_modules[] = {\n" + module_rows_ + "};\n";
  out += "KESTLE_EXPORT const Origins kestle_origins[] = {\n" + origin_rows_ + "};\n";
  return out;
}

}  // namespace castforge::codegen
