// The process-wide settings-file path and active storage mode, readable from any thread.
#pragma once

#include "velmor/src/storage/storage_location.hpp"

namespace velmor::storage {

// Replaces the stored settings-file path (absent clears it).
void set_settings_path(OptionalPath path);
void set_active_mode(StorageMode mode);

// The stored settings-file path; when none is stored, settings.toml in the Standard folder.
[[nodiscard]] OptionalPath settings_path();
[[nodiscard]] StorageMode active_mode();

// Whether settings_path() names something whose metadata can be read.
[[nodiscard]] bool settings_file_exists();

}  // namespace velmor::storage
