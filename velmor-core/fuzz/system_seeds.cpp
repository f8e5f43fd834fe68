// Writes the seed of the save-state fuzz target: the record in the first block of a new
// console's state. It boots a whole System, so the test build makes it from the libraries it
// has already built, and the fuzz build makes it only when it is not handed that program.
#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/fixtures/fuzz_seed_files.hpp"
#include "velmor-core/src/state/state_file.hpp"
#include "velmor-core/src/system/system.hpp"

int main(int argc, char** argv) {
  namespace st = velmor::core::state;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  const auto system = velmor::core::System::create(velmor::core::SystemConfig{});
  std::string problem;
  if (auto file = system->save_state(); !file) {
    problem = file.error();
  } else if (auto cursor = st::read_state_header(*file, 0); !cursor) {
    problem = cursor.error();
  } else if (auto record = st::read_compressed_block(*cursor); !record) {
    problem = record.error();
  } else {
    // The name it had when the core's other seeds were written with it, so that a corpus kept
    // from then does not hold it twice.
    return velmor::testing::write_fuzz_seed(corpus, "save_state_fuzz", "33", *record) ? 0 : 1;
  }
  std::fprintf(stderr, "no save-state seed: %s\n", problem.c_str());
  return 1;
}
