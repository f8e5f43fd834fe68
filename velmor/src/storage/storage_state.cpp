// The process-wide settings-file path and active storage mode.
#include "velmor/src/storage/storage_state.hpp"

#include <mutex>
#include <shared_mutex>
#include <system_error>

namespace velmor::storage {
namespace {

// Writers replace the whole value; readers take a copy.
template <class T>
class Cell {
 public:
  explicit Cell(T initial) : value_(std::move(initial)) {}
  void set(T value) {
    // Exclusive, so no reader can copy a half-replaced value.
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  [[nodiscard]] T get() const {
    std::shared_lock lock(mutex_);
    // The copy is made before the lock is released, so the caller's value is unaffected by later
    // writes.
    return value_;
  }

 private:
  // Mutable because the const get() must lock it.
  mutable std::shared_mutex mutex_;
  T value_;
};

Cell<OptionalPath>& settings_path_cell() {
  // Built on first use, with initialisation guarded by the language, so calls from any thread or
  // static initialiser find it ready.
  static Cell<OptionalPath> cell(std::nullopt);
  return cell;
}

Cell<StorageMode>& active_mode_cell() {
  static Cell<StorageMode> cell(StorageMode::Standard);
  return cell;
}

}  // namespace

void set_settings_path(OptionalPath path) {
  settings_path_cell().set(std::move(path));
}

void set_active_mode(StorageMode mode) {
  active_mode_cell().set(mode);
}

OptionalPath settings_path() {
  if (auto stored = settings_path_cell().get()) return stored;
  // Worked out anew on each call and not stored.
  if (auto dir = standard_data_dir()) return *dir / SETTINGS_FILE;
  return std::nullopt;
}

StorageMode active_mode() {
  return active_mode_cell().get();
}

bool settings_file_exists() {
  // One copy serves both the test and the lookup.
  const auto p = settings_path();
  if (!p) return false;
  std::error_code ec;
  return std::filesystem::exists(*p, ec) && !ec;
}

}  // namespace velmor::storage
