// Build-time tool: one guest kernels' image (arm, thumb or vfp) recompiled to C with registers in
// locals and compiled into a shared library, for benchmarks that run it.
//   castforge-guest-kernels <arm|thumb|vfp> <work folder> <library> <C compiler>
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "castforge/src/codegen/generated_sources.hpp"
#include "castforge/src/compile/c_compiler.hpp"
#include "castforge/src/compile/compile_and_link.hpp"
#include "castforge/src/discover/discovery.hpp"
#include "testing/guest/guest_programs.hpp"

namespace {

namespace guest = velmor::testing::guest;
namespace fs = std::filesystem;

// The accepted spellings are whatever guest::isa_name gives for the three kinds, compared exactly,
// so a new kind has to be added to this list as well. An unknown name gives nullopt, which main
// turns into a failure.
std::optional<guest::Isa> isa_named(std::string_view name) {
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
    if (guest::isa_name(isa) == name) return isa;
  }
  return std::nullopt;
}

// The stream buffers its text, so a write error may show only at the flush, which is why the
// result is taken from there. A file that could not be opened also ends in false.
bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int fail(const std::string& message) {
  std::fprintf(stderr, "castforge-guest-kernels: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    return fail(
        "usage: castforge-guest-kernels <arm|thumb|vfp> <work folder> <library> <C compiler>");
  }
  const std::optional<guest::Isa> isa = isa_named(argv[1]);
  if (!isa) return fail(fmt::format("no kernels' image is named {}", argv[1]));
  const fs::path work = argv[2];
  const fs::path library = argv[3];

  const auto bytes = guest::image(*isa);
  // The load address itself is the first call seed. The symbols' addresses are added below, before
  // discovery runs over the list.
  castforge::image::CodeImage code{{bytes.begin(), bytes.end()},
                                   guest::LOAD_ADDRESS,
                                   std::nullopt,
                                   {{guest::LOAD_ADDRESS, castforge::discover::TAG_CALL}}};
  for (const guest::FunctionSymbol& s : guest::function_symbols(*isa)) {
    code.seeds.push_back({s.value, castforge::discover::TAG_CALL});
  }
  const castforge::discover::Discovery discovery = castforge::discover::discover_functions(code);
  const castforge::codegen::ImageSource source{"executable", code, discovery};
  const std::vector<castforge::codegen::SourceFile> files =
      castforge::codegen::generate_c(std::span(&source, 1), {});

  std::error_code error;
  // Whatever the work folder held is deleted first, so it must not be a folder with anything worth
  // keeping.
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  if (error) return fail(fmt::format("could not create {}, {}", work.string(), error.message()));
  // A bare file name such as "kernels.so" has an empty parent path, and there is then no folder to
  // create.
  if (library.has_parent_path()) fs::create_directories(library.parent_path(), error);
  std::vector<std::string> units;
  for (const castforge::codegen::SourceFile& file : files) {
    if (!write_file(work / file.name, file.text)) {
      return fail(fmt::format("could not write {}", (work / file.name).string()));
    }
    // Every generated file is written, but only the .c files become units. They are listed by bare
    // name, since the work folder is passed beside them.
    if (file.name.ends_with(".c")) units.push_back(file.name);
  }
  const castforge::compile::CCompiler compiler{argv[4], {}};
  const auto built = castforge::compile::compile_and_link(
      compiler, work, units, library, [](std::uint64_t, std::uint64_t) { return true; }, false);
  if (!built) return fail(built.error());
  return 0;
}
