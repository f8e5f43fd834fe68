// Save-state slot files: where each slot of the running title lives, and the current slot
// saved from and loaded into the running System.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::core {
class System;
}

namespace velmor::app {

struct App;

// <data>/states/<TITLE ID>/<slot>.state; none without a session, a game image or a data
// folder. The file system is not touched.
[[nodiscard]] std::optional<std::filesystem::path> state_slot_path(const App& app,
                                                                   std::uint8_t slot);

// The snapshot operations the slots go through: the System's own in the application.
struct Snapshots {
  std::function<base::Result<std::vector<std::uint8_t>, std::string>(core::System&)> save;
  std::function<base::Status<std::string>(core::System&, base::Bytes)> load;
};
[[nodiscard]] Snapshots system_snapshots();

// The current slot written through a flushed temporary beside it, so the slot file is the old
// one or the new one, never a part of either. Failures go to the notice.
void save_state_slot(App& app, const Snapshots& snapshots);
// The current slot read back into the running System.
void load_state_slot(App& app, const Snapshots& snapshots);

}  // namespace velmor::app
