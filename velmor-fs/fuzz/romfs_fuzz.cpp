// Fuzz target: opening a RomFS, walking its whole tree and looking paths up.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "velmor-fs/src/romfs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor;
  const base::Bytes image(data, size);
  auto romfs = fs::RomFs::open(image, 0);
  if (!romfs) return 0;
  auto root = romfs->root();
  if (!root) return 0;

  // Breadth first over the tree, with paths, as a tool listing the RomFS would go.
  auto visits = fs::RomfsVisits::directories(*romfs);
  std::deque<std::pair<fs::RomfsDirEntry, std::string>> queue{{*root, ""}};
  std::size_t looked_up = 0;
  while (!queue.empty()) {
    auto [dir, path] = std::move(queue.front());
    queue.pop_front();
    if (!visits.visit(dir.offset)) break;
    if (auto files = romfs->files_in(dir)) {
      for (const auto& f : *files) {
        (void)romfs->file_data(image, f);
        if (looked_up++ < 64) (void)romfs->find_file(path + f.name);
      }
    }
    if (auto dirs = romfs->dirs_in(dir)) {
      for (auto& d : *dirs) queue.emplace_back(d, path + d.name + "/");
    }
  }
  (void)romfs->find_file("a/b.bin");
  (void)romfs->find_file("/");
  return 0;
}
