// The storage screen's copy of the storage location in use.
#include "velmor/src/app/storage_options.hpp"

namespace velmor::app {

// Every member is assigned by name, so a field added to both structs keeps its old value here
// until it joins this list.
void StorageOptions::adopt_location(const storage::StorageLocation& location) {
  data_dir = location.data_dir;
  settings_path = location.settings_path;
  portable_dir = location.portable_dir;
  appdata_dir = location.appdata_dir;
  system_dir = location.system_dir;
  forced = location.forced;
  mode = location.mode;
}

storage::OptionalPath StorageOptions::switch_destination() const {
  switch (mode) {
    case storage::StorageMode::Standard:
      return portable_dir;
    case storage::StorageMode::Portable:
      return appdata_dir;
    case storage::StorageMode::Custom:
      break;
  }
  // Custom lands here with no destination, the same empty result that an unknown folder gives in
  // the other two modes.
  return std::nullopt;
}

}  // namespace velmor::app
