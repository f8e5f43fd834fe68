// Writing and reading the record of commands the dispatcher answered itself.
#include "velmor-core/src/services/unimplemented_commands_saved.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace velmor::core::services {

void write_logged_requests(base::WireWriter& w, const UnimplementedCommands& record) {
  w.put_varint(record.size());
  for (const auto& [key, count] : record) {
    w.put_str(key.first);
    w.put_varint(key.second);
    w.put_varint(count);
  }
}

base::Result<UnimplementedCommands, base::WireError> read_logged_requests(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t entries, r.take_varint());
  // Nothing is reserved: the map grows by node as entries arrive.
  UnimplementedCommands record;
  for (std::uint64_t i = 0; i < entries; ++i) {
    VELMOR_TRY(std::string service, r.take_string());
    VELMOR_TRY(const std::uint16_t command, r.take_u16());
    VELMOR_TRY(const std::uint32_t count, r.take_u32());
    record.insert_or_assign({std::move(service), command}, count);
  }
  return record;
}

}  // namespace velmor::core::services
