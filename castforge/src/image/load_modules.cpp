// The executable's and the modules' images from a dump and the caller's replacements.
#include "castforge/src/image/load_modules.hpp"

#include "castforge/src/image/code_images.hpp"
#include "castforge/src/image/cro_modules.hpp"

namespace castforge::image {

// Turns a dump and the caller's replacements into a list of code images, the executable's first.
// Code and code set are chosen separately, so replacement code can still be cut by the dump's own
// code set. The modules and static.crs are read before the first image is built, because an
// image's references are gathered from the imports of the whole set.
rom::CodeSetInfo code_set_for(const rom::Dump& dump, const std::optional<PatchedInputs>& patched) {
  if (patched && patched->code && patched->exheader &&
      patched->exheader->size() >= velmor::fs::EXHEADER_SIZE) {
    if (auto parsed = velmor::fs::ExHeader::parse(*patched->exheader)) return std::move(*parsed);
  }
  return dump.code_set;
}

velmor::base::Result<std::vector<ModuleImage>, std::string> load_modules(
    const rom::Dump& dump, const std::optional<PatchedInputs>& patched) {
  std::vector<std::uint8_t> code;
  if (patched && patched->code) {
    code = *patched->code;
  } else {
    VELMOR_TRY(code, rom::read_exefs_code(dump));
  }
  const ExeSegments segments =
      velmor::aot::discover::copy_code_segments(code_set_for(dump, patched), code);
  code = {};

  // Without patched inputs the lookup is an empty function, which stands for no replacements.
  const RomfsLookup lookup = patched ? patched->romfs_lookup : RomfsLookup{};
  const std::vector<LoadedCro> modules = load_cro_modules(dump, lookup);
  const std::optional<cro::CroInfo> static_crs = read_static_crs(dump, lookup);
  // These pointers lead into `modules`, which must stay alive and unchanged until the last image
  // is built.
  std::vector<const cro::CroInfo*> infos;
  infos.reserve(modules.size());
  for (const LoadedCro& m : modules) infos.push_back(&m.info);

  std::vector<std::uint32_t> static_exports;
  std::vector<std::uint32_t> static_references;
  if (static_crs) {
    // static.crs's segment table holds the executable's own addresses.
    static_exports = cro_export_offsets(*static_crs);
    static_references =
        import_references(infos, &*static_crs, static_crs->name, static_crs->segments);
  }
  std::vector<ModuleImage> images;
  images.push_back({std::string(EXECUTABLE_NAME),
                    build_executable_image(segments, static_exports, static_references)});
  const cro::CroInfo* static_info = static_crs ? &*static_crs : nullptr;
  for (const LoadedCro& m : modules) {
    const auto references = import_references(infos, static_info, m.info.name, m.info.segments);
    // A module that gives no image is skipped here, but its info stays in `infos`, so its imports
    // still count as references into the others.
    if (auto image = build_code_image(m.info, m.bytes, references)) {
      images.push_back({m.info.name, std::move(*image)});
    }
  }
  return images;
}

}  // namespace castforge::image
