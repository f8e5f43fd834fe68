// Writing and reading the saved cecd service.
#include "velmor-core/src/services/cecd/cecd_saved.hpp"

#include <array>
#include <cstdint>

#include "velmor-core/src/services/saved_pair.hpp"

namespace velmor::core::services {

using CecdEvents = std::array<std::uint32_t, 2>;

base::Status<base::WireError> write_cecd_state(base::WireWriter& w, const Cecd& cecd) {
  // The order is the format: read_cecd_state takes the state first, then the pair, so both
  // functions must change together.
  w.put_varint(cecd.state);
  write_opt_u32_pair(w, cecd.events);
  return {};
}

base::Result<Cecd, base::WireError> read_cecd_state(base::WireReader& r) {
  Cecd cecd;
  // A failed read returns at once, so the caller gets no half-filled record.
  VELMOR_TRY(cecd.state, r.take_u32());
  VELMOR_TRY(cecd.events, read_opt_u32_pair<CecdEvents>(r));
  return cecd;
}

}  // namespace velmor::core::services
