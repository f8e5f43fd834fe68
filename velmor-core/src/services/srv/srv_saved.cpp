// Writing and reading the saved service manager.
#include "velmor-core/src/services/srv/srv_saved.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

namespace {

// The ids as their count and one varint each, first entry first.
void write_notification_ids(base::WireWriter& w, const std::vector<std::uint32_t>& ids) {
  w.put_varint(ids.size());
  for (const std::uint32_t id : ids) w.put_varint(id);
}

base::Result<std::vector<std::uint32_t>, base::WireError> read_notification_ids(
    base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::uint32_t> ids;
  // At most 1 MiB of ids ahead of them.
  ids.reserve(r.reservation(count, sizeof(std::uint32_t)));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::uint32_t id, r.take_u32());
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

base::Status<base::WireError> write_srv_state(base::WireWriter& w, const Srv& srv) {
  cpu::write_opt_u32(w, srv.notification_semaphore);
  write_notification_ids(w, srv.notifications);
  return {};
}

base::Result<Srv, base::WireError> read_srv_state(base::WireReader& r) {
  Srv srv;
  VELMOR_TRY(srv.notification_semaphore, cpu::read_opt_u32(r));
  VELMOR_TRY(srv.notifications, read_notification_ids(r));
  return srv;
}

}  // namespace velmor::core::services
