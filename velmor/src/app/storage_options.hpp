// The storage screen's copy of the storage location in use.
#pragma once

#include "velmor/src/storage/storage_location.hpp"

namespace velmor::app {

struct StorageOptions {
  storage::OptionalPath data_dir;
  storage::OptionalPath settings_path;
  storage::OptionalPath portable_dir;
  storage::OptionalPath appdata_dir;
  storage::OptionalPath system_dir;
  bool forced = false;
  storage::StorageMode mode = storage::StorageMode::Standard;

  // Takes the location's folders, settings path, forced flag and mode over; the screen never
  // shows the executable's folder or the portable marker, so those are not copied.
  void adopt_location(const storage::StorageLocation& location);

  // The folder a mode switch would move the data to: the portable folder in Standard mode, the
  // user data folder in Portable mode; none in Custom mode or when that folder is not known.
  [[nodiscard]] storage::OptionalPath switch_destination() const;
};

}  // namespace velmor::app
