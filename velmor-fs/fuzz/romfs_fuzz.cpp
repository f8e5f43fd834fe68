// Fuzz target: opening a RomFS, walking its whole tree and looking paths up.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "velmor-base/src/log.hpp"
#include "velmor-fs/src/romfs.hpp"

// The readers log what they accept and reject; at millions of inputs that is noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmor::log::set_filter("off");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor;
  const base::Bytes image(data, size);
  auto romfs = fs::RomFs::open(image, 0);
  if (!romfs) return 0;
  auto root = romfs->root();
  if (!root) return 0;

  // Breadth first over the tree, with paths, as a tool listing the RomFS would go: each
  // directory is visited as it is queued, as the readers' own walks do, so the queue stays
  // within the table.
  auto visits = fs::RomfsVisits::directories(*romfs);
  if (!visits.visit(root->offset)) return 0;
  std::deque<std::pair<fs::RomfsDirEntry, std::string>> queue{{*root, ""}};
  std::size_t looked_up = 0;
  bool malformed = false;
  while (!queue.empty() && !malformed) {
    auto [dir, path] = std::move(queue.front());
    queue.pop_front();
    if (auto files = romfs->files_in(dir)) {
      for (const auto& f : *files) {
        (void)romfs->file_data(image, f);
        if (looked_up++ < 64) (void)romfs->find_file(path + f.name);
      }
    }
    if (auto dirs = romfs->dirs_in(dir)) {
      for (auto& d : *dirs) {
        if (!visits.visit(d.offset)) {
          malformed = true;
          break;
        }
        queue.emplace_back(d, path + d.name + "/");
      }
    }
  }
  (void)romfs->find_file("a/b.bin");
  (void)romfs->find_file("/");
  return 0;
}
