// The host record of one loaded module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmor::core::cro {

struct LoadedCro {
  std::string name;
  std::vector<std::uint32_t> indexed_exports;  // 0 for a tag that does not resolve
  std::vector<std::uint32_t> segment_bases;    // by segment index, 0 for a missing entry
  std::map<std::string, std::uint32_t> named_exports;
  std::uint32_t base = 0;
  std::uint32_t size = 0;  // as given with the load request
  bool auto_link = false;
};

}  // namespace velmor::core::cro
