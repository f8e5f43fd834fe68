// The recompiled library's code source: cached lookups, stale functions, loaded modules.
#include "velmor-core/src/native_code/library_code_source.hpp"

#include <cstring>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-base/src/text.hpp"

namespace velmor::core::native_code {

namespace {

log::Logger& native_log() {
  static auto& log = log::logger("velmor_core::rurodiriro");
  return log;
}

}  // namespace

LibraryCodeSource::LibraryCodeSource(castforge::abi::RurodiriroLibrary library)
    : library_(std::move(library)) {
  renew_cache();
}

// Every slot starts with LOOKUP_EMPTY as its address and null as its code, so a lookup of that
// very key matches an empty slot and yields null without a search.
void LibraryCodeSource::renew_cache() {
  auto cache = std::make_unique<LookupCache>();
  cache->fill(LookupEntry{LOOKUP_EMPTY, nullptr});
  cache_ = std::move(cache);
}

castforge::abi::Code LibraryCodeSource::library_lookup(std::uint32_t key) {
  // The slot is the top 16 bits of the key's product: key 1 goes to slot 0x9E37. Two keys with the
  // same slot displace each other, which costs a new search but never gives wrong code, since the
  // whole key is compared.
  LookupEntry& entry = (*cache_)[lookup_slot(key)];
  if (entry.address == key) return entry.code;
  const castforge::abi::Code code = library_.lookup(key);
  entry = {key, code};
  return code;
}

const void* LibraryCodeSource::lookup(std::uint32_t key) {
  return reinterpret_cast<const void*>(library_lookup(key));
}

std::uint64_t LibraryCodeSource::refresh_after_code_change(memory::GuestMemory& memory) {
  const std::uint32_t stale = library_.refresh_stale(0, 0, memory);
  // Must follow the refresh: cached entries would otherwise keep handing out functions that were
  // just found stale.
  renew_cache();
  return stale;
}

bool LibraryCodeSource::sees_code_changes() const {
  return !library_.origins().empty();
}

void LibraryCodeSource::find_changed_functions(std::string_view module_name, std::uint32_t base,
                                               memory::GuestMemory& memory) {
  const auto modules = library_.modules();
  std::uint32_t index = 0;
  for (; index < modules.size(); ++index) {
    const char* name = modules[index].name;
    const std::string_view text = name == nullptr ? std::string_view{} : std::string_view{name};
    // A name that is not UTF-8 compares as the empty text.
    if ((base::is_valid_utf8(text) ? text : std::string_view{}) == module_name) break;
  }
  if (index == modules.size()) return;
  library_.set_module_base(index, base);
  // Moving the base changes which addresses have code, so earlier hits and misses no longer hold.
  // No lookup happens in this method afterwards, so the table is still empty when refresh_stale is
  // done.
  renew_cache();
  // With base 0 only the base is recorded; there is no code to compare.
  if (base == 0) return;
  native_log().info("rurodiriro code for {} runs at 0x{:08X}", module_name, base);
  // Module numbers start at 1 here; refresh_after_code_change passes 0 instead of one module's
  // number.
  const std::uint32_t stale = library_.refresh_stale(index + 1, base, memory);
  if (stale > 0) {
    native_log().warn(
        "{} functions of {} changed since it was recompiled, they run in the "
        "interpreter",
        stale, module_name);
  }
}

std::string LibraryCodeSource::describe() const {
  return library_.summary();
}

}  // namespace velmor::core::native_code
