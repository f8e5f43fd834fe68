// The build from the code images on.
#include "castforge/src/build/build_driver.hpp"

#include <fmt/format.h>

#include "castforge/src/build/install_library.hpp"
#include "castforge/src/build/override_seeds.hpp"
#include "castforge/src/build/work_folder.hpp"
#include "castforge/src/codegen/generated_sources.hpp"
#include "castforge/src/compile/compile_and_link.hpp"
#include "castforge/src/image/load_modules.hpp"
#include "castforge/src/rom/dump.hpp"
#include "velmor-core/src/native_code/native_code.hpp"

namespace castforge::build {
namespace {

// Turns code images into a native library: it collects override sources, discovers functions,
// generates C, writes it to a work folder, then compiles and links it. Both public entry points
// end here once they have a compiler and images, so the steps are the same for a dump and for
// ready-made images. An error at a step returns its text at once and leaves the files written so
// far. Progress goes out as events, and a stop request is looked at only after generation and
// during compilation.
velmor::base::Result<std::filesystem::path, std::string> build_with_compiler(
    const compile::CCompiler& compiler, std::uint64_t title_id,
    std::vector<image::ModuleImage> images, const BuildOptions& options,
    const BuildProgressFn& progress) {
  const auto report = [&](BuildProgress event) {
    if (progress) progress(event);
  };
  const auto stopped = [&] { return options.stop && options.stop->load(); };

  std::vector<overrides::OverrideSource> hand_sources;
  if (options.override_path) {
    auto collected = overrides::collect_override_sources(*options.override_path);
    if (!collected) return std::unexpected(collected.error());
    hand_sources = std::move(*collected);
  }
  const std::vector<overrides::OverrideEntry> entries = flatten_overrides(hand_sources);
  // Has to come before the discovery loop, which reads the images as this call leaves them.
  if (auto seeded = seed_overrides(entries, images); !seeded) {
    return std::unexpected(seeded.error());
  }

  std::vector<discover::Discovery> discoveries;
  for (const image::ModuleImage& image : images) {
    // One discovery per image in the same order: discoveries[i] belongs to images[i], and the
    // pairing by index below relies on it.
    discoveries.push_back(discover::discover_functions(image.image));
  }
  if (const std::size_t n = discover_with_hints(title_id, images, discoveries); n > 0) {
    report(Message{fmt::format("{} of the places Velmor interpreted start new functions", n)});
  }
  // An override without code is reported as a message and does not fail the build.
  for (std::string& text : overrides_without_code(entries, images, discoveries)) {
    report(Message{std::move(text)});
  }

  std::vector<codegen::ImageSource> sources;
  for (std::size_t i = 0; i < images.size(); ++i) {
    sources.push_back({images[i].name, images[i].image, discoveries[i]});
  }
  const std::vector<codegen::SourceFile> files = codegen::generate_c(sources, entries);

  // The caller's folder as it is; our cache folder only when it is ours alone, and so the folder
  // of the override sources inside it.
  std::filesystem::path work;
  const auto create_plain =
      [](const std::filesystem::path& folder) -> velmor::base::Status<std::string> {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return std::unexpected(
          fmt::format("could not create {}, {}", folder.string(), error.message()));
    }
    return {};
  };
  // The caller's folder wins, then the cache folder, and a temporary one is the last resort when
  // there is no cache folder.
  if (options.output_dir) {
    work = *options.output_dir;
    if (auto made = create_plain(work); !made) return std::unexpected(made.error());
  } else if (const auto cache = build_cache_dir(title_id)) {
    work = *cache;
    if (auto made = create_private_folder(work); !made) return std::unexpected(made.error());
  } else {
    auto temporary = create_temporary_work_folder(title_id);
    if (!temporary) return std::unexpected(temporary.error());
    work = *temporary;
  }
  if (!hand_sources.empty()) {
    const std::filesystem::path hand = work / HAND_FOLDER;
    auto made = options.output_dir ? create_plain(hand) : create_private_folder(hand);
    if (!made) return std::unexpected(made.error());
  }

  std::vector<std::string> units;
  std::uint64_t bytes = 0;
  for (const codegen::SourceFile& file : files) {
    if (auto written = write_new_file(work / file.name, file.text); !written) {
      return std::unexpected(written.error());
    }
    // Counts generated text only; the override sources written below are not in the reported size.
    bytes += file.text.size();
    // Other generated files, such as headers, are written to the folder but are not compiled as
    // units of their own.
    if (file.name.ends_with(".c")) units.push_back(file.name);
  }
  // After the generated units: the sources include "overrides.h" from the work folder.
  for (const overrides::OverrideSource& source : hand_sources) {
    std::string unit = hand_unit_name(source.path);
    if (auto written = write_new_file(work / unit, source.text); !written) {
      return std::unexpected(written.error());
    }
    // The name is moved only after the write, which still needs it for the path.
    units.push_back(std::move(unit));
  }
  report(Generated{files.size(), bytes, entries.size()});
  // A stop raised during discovery or generation takes effect here, with the sources on disk but
  // before a compiler has run.
  if (stopped()) return std::unexpected(std::string(compile::STOPPED));

  const std::filesystem::path output = velmor::core::native_code::library_file_in(work, title_id);
  // A steady clock keeps the reported duration right even if the system time is changed during the
  // build.
  const auto began = std::chrono::steady_clock::now();
  compile::CompileMachine machine = compile::this_machine();
  machine.unit_limit = options.unit_time_limit;
  const auto built = compile::compile_and_link(
      compiler, work, units, output,
      [&](std::uint64_t done, std::uint64_t total) {
        report(Compiling{done, total});
        // Returning false is how a stop request reaches compile_and_link while it works, so the
        // flag is read again at each progress call.
        return !stopped();
      },
      options.low_priority, machine);
  if (!built) return std::unexpected(built.error());
  report(Compiled{output, std::chrono::steady_clock::now() - began});
  // With a caller's folder the library stays where it was linked: nothing is installed and no
  // Installed event is sent.
  if (options.output_dir) return output;

  const auto installed = install_library(output, title_id);
  if (!installed) return std::unexpected(installed.error());
  report(Installed{installed->string()});
  return *installed;
}

}  // namespace

// Looks for the compiler before opening the dump, so a missing compiler is reported without
// reading a possibly large file. The title id comes from the dump, and the loaded images are moved
// on because the build changes its own copy.
velmor::base::Result<std::filesystem::path, std::string> build_rurodiriro_library(
    const std::filesystem::path& dump_path, const BuildOptions& options,
    const BuildProgressFn& progress) {
  const auto compiler = compile::find_c_compiler(options.compiler);
  if (!compiler) return std::unexpected(compiler.error());
  const auto dump = rom::open_dump(dump_path);
  if (!dump) {
    return std::unexpected(fmt::format("could not load {}, {}", dump_path.string(), dump.error()));
  }
  auto images = image::load_modules(*dump, options.patched);
  if (!images) return std::unexpected(fmt::format("could not read the code, {}", images.error()));
  return build_with_compiler(*compiler, dump->title_id, std::move(*images), options, progress);
}

// For callers that already hold the images: no dump is opened, so the title id must be passed in,
// and options.patched is not read on this path.
velmor::base::Result<std::filesystem::path, std::string> build_from_images(
    std::uint64_t title_id, std::vector<image::ModuleImage> images, const BuildOptions& options,
    const BuildProgressFn& progress) {
  const auto compiler = compile::find_c_compiler(options.compiler);
  if (!compiler) return std::unexpected(compiler.error());
  return build_with_compiler(*compiler, title_id, std::move(images), options, progress);
}

}  // namespace castforge::build
