// The export file's text, image by image.
#include "castforge/src/codegen/export_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-aot/src/discover/code_origins.hpp"

namespace castforge::codegen {
namespace {

// Turns an image's functions and overrides into C tables: who runs each entry address, a stale
// flag and a start per function, and the code ranges and hashes behind them. The entry map is
// built first and walked for the entries and again for their owners, so both tables share one
// order. A function's index in the image's list ties owners, stale flags, starts and origins
// together. Module and origin rows are collected aside while images are added, because their
// tables span images and are written by finish.
struct EntryHolder {
  std::string name;
  std::uint32_t owner = 0;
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
      // Functions come in ascending order, so the first to claim a shared block has the lowest
      // start. With starts 0x1000 and 0x1010 and block 0x1010 in both, function 0 claims it first
      // and function 1 then takes it back as its own start.
      if (!added && block == f.start) at->second = {f.name, k};
    }
  }
  for (const overrides::OverrideEntry* o : image.overrides) {
    // Written last, so an override displaces the function that held the key. The address is used
    // unchanged and must already carry the Thumb bit.
    entries[o->address] = {o->override_name, castforge::abi::NO_ORIGIN};
  }
  return entries;
}

}  // namespace

ExportWriter::ExportWriter() : text_("#include \"kestle.h\"\n") {}

void ExportWriter::add_image(const ImageExport& image) {
  ++images_;
  const std::string_view p = image.prefix;
  const auto entries = entry_table(image);
  text_ += fmt::format("#include \"{}\"\n\n", image.header_name);
  if (image.is_module) {
    // Summed in 64 bits, so an image that reaches the top of the address space does not wrap to a
    // small end.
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
  // An image without functions still gets one element, since standard C has no zero-length arrays.
  text_ +=
      fmt::format("KESTLE_HIDDEN uint8_t {}kestle_stale[{}];\n", p, std::max<std::size_t>(n, 1));
  text_ += fmt::format("KESTLE_HIDDEN uint32_t {}kestle_starts[{}] = {{{}}};\n", p,
                       std::max<std::size_t>(n, 1), starts);

  std::vector<velmor::aot::discover::OriginFunction> functions;
  for (const EmittedFunction& f : image.functions) {
    auto& origin = functions.emplace_back(velmor::aot::discover::OriginFunction{f.start, {}});
    for (const discover::CodeRange& r :
         discover::function_code_ranges(image.image.code, image.image.base, *f.function)) {
      origin.ranges.push_back({r.begin, static_cast<std::uint32_t>(r.end)});
    }
  }
  const auto origins = velmor::aot::discover::build_code_origins(
      {image.image.code, image.image.base}, functions, {});
  if (origins.pieces.empty()) {
    // The row is written even without pieces, so that row k of the origins table stays image k.
    // The null tables go with zero counts, while the flags and starts exist either way.
    origin_rows_ +=
        fmt::format("    {{0, 0, 0, 0, 0, 0, {}kestle_stale, {}kestle_starts}},\n", p, p);
    return;
  }
  text_ += fmt::format("static const Piece {}origin_pieces[] = {{\n", p);
  for (const castforge::abi::Piece& piece : origins.pieces) {
    text_ += fmt::format("    {{0x{:08X}u, 0x{:08X}u, 0x{:016X}ull}},\n", piece.start, piece.end,
                         piece.hash);
  }
  text_ += "};\n";
  text_ += fmt::format("static const Origin {}origin_functions[] = {{\n", p);
  for (const castforge::abi::Origin& o : origins.origins) {
    text_ += fmt::format("    {{{}, {}, 0x{:08X}u}},\n", o.first, o.count, o.start);
  }
  text_ += "};\n";
  text_ += fmt::format("static const Run {}origin_runs[] = {{\n", p);
  for (const castforge::abi::Run& r : origins.runs) {
    text_ += fmt::format("    {{{}, {}}},\n", r.first, r.end);
  }
  text_ += "};\n";
  text_ += fmt::format("static const uint32_t {}origin_owners[] = {{\n", p);
  // Same map and same order as the entry table: owner i belongs to entry i, and NO_ORIGIN marks an
  // override.
  for (const auto& [key, holder] : entries) text_ += fmt::format("    {}u,\n", holder.owner);
  text_ += "};\n\n";
  origin_rows_ += fmt::format(
      "    {{{}, {}, {}origin_pieces, {}origin_functions, {}origin_runs, {}origin_owners, "
      "{}kestle_stale, {}kestle_starts}},\n",
      n, origins.pieces.size(), p, p, p, p, p, p);
}

std::string ExportWriter::finish() const {
  std::string out = text_;
  out += "KESTLE_EXPORT const uint32_t kestle_abi = KESTLE_ABI;\n";
  out += "KESTLE_EXPORT const uint32_t kestle_generation = 3u;\n";
  // The executable is counted in images_ but is no module. Without the zero case the unsigned
  // subtraction would wrap.
  out += fmt::format("KESTLE_EXPORT const uint32_t kestle_module_count = {};\n",
                     images_ == 0 ? 0 : images_ - 1);
  out += "KESTLE_EXPORT const Module kestle_modules[] = {\n" + module_rows_ + "};\n";
  out += "KESTLE_EXPORT const Origins kestle_origins[] = {\n" + origin_rows_ + "};\n";
  return out;
}

}  // namespace castforge::codegen
