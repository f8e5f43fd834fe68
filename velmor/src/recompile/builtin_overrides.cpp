// The override folder of a build of the ported title. Without a data folder the sources go to a
// mkdtemp folder (0700) rather than a fixed name in the shared temporary folder, where anyone
// could plant ".c" files that the build would compile into the library.
#include "velmor/src/recompile/builtin_overrides.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qel-common/src/release.hpp"
#include "velmor/src/recompile/recompile_log.hpp"

namespace velmor::recompile {
namespace {

void warn_not_written(const std::filesystem::path& folder, const std::string& why) {
  recompile_log().warn("could not write QEL overrides to {}, {}", folder.string(), why);
}

}  // namespace

BuiltinOverrides::BuiltinOverrides(const RecompileInputs& inputs) {
  if (inputs.title_id != qel::PORT_TITLE_ID || !inputs.write_overrides) return;
  const std::string tid = fmt::format("{:016X}", inputs.title_id);
  std::filesystem::path folder;
  if (inputs.data_dir) {
    folder = *inputs.data_dir / OVERRIDES_DIR / tid;
  } else {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    std::string pattern = (temp / fmt::format("velmor-overrides-{}-XXXXXX", tid)).string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
      warn_not_written(pattern, error ? error.message() : std::strerror(errno));
      return;
    }
    folder = pattern;
    scratch_ = folder;
  }
  if (auto written = inputs.write_overrides(folder); !written) {
    warn_not_written(folder, written.error().message());
    return;
  }
  recompile_log().info("applying built-in Cinderwing: Vigilant PC mouse/gamepad overrides from {}",
                       folder.string());
  folder_ = std::move(folder);
}

BuiltinOverrides::~BuiltinOverrides() {
  std::error_code ignored;
  if (scratch_) std::filesystem::remove_all(*scratch_, ignored);
}

}  // namespace velmor::recompile
