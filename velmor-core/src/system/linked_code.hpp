// Recompiled code linked into the program for one title: the tables of a recompiled library's
// exports, built in.
#pragma once

#include <cstdint>

namespace castforge::abi {
struct Entry;
struct Module;
}  // namespace castforge::abi

namespace velmor::core {

struct LinkedCode {
  std::uint64_t title_id = 0;
  const castforge::abi::Entry* entries = nullptr;   // the executable's entry table
  const castforge::abi::Module* modules = nullptr;  // the module table
  std::uint32_t interface_version = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t module_count = 0;
};

}  // namespace velmor::core
