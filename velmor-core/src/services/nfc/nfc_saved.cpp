// Writing and reading the saved NFC service.
#include "velmor-core/src/services/nfc/nfc_saved.hpp"

#include <array>
#include <cstdint>

#include "velmor-core/src/services/saved_pair.hpp"

namespace velmor::core::services {

using TagEvents = std::array<std::uint32_t, 2>;

// The order is the format, so read_nfc_state must take the fields in the same sequence. Without
// events, the pair is just a 0 tag.
base::Status<base::WireError> write_nfc_state(base::WireWriter& w, const Nfc& nfc) {
  w.put_varint(nfc.state);
  write_opt_u32_pair(w, nfc.tag_events);
  return {};
}

base::Result<Nfc, base::WireError> read_nfc_state(base::WireReader& r) {
  Nfc nfc;
  // An error returns from here, so a half-read record is not handed out.
  VELMOR_TRY(nfc.state, r.take_u32());
  VELMOR_TRY(nfc.tag_events, read_opt_u32_pair<TagEvents>(r));
  return nfc;
}

}  // namespace velmor::core::services
