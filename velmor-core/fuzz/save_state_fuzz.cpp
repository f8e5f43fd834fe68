// Fuzz target: the save-state record decoded whole. A record that decodes is written again, and
// what was written decodes and writes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "velmor-core/src/state/save_state.hpp"

namespace {

const std::filesystem::path FUZZ_STORAGE_ROOT = "user";

std::vector<std::uint8_t> written(const velmor::core::state::SaveState& state) {
  velmor::base::WireWriter w;
  if (!velmor::core::state::write_save_state(w, state.view())) std::abort();
  return w.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::core::state;
  velmor::base::WireReader r(velmor::base::Bytes(data, size));
  const auto decoded = read_save_state(r, FUZZ_STORAGE_ROOT);
  if (!decoded) return 0;
  const std::vector<std::uint8_t> once = written(*decoded);
  velmor::base::WireReader again(once);
  const auto back = read_save_state(again, FUZZ_STORAGE_ROOT);
  if (!back || again.remaining() != 0 || written(*back) != once) std::abort();
  return 0;
}
