// The saved form of the record of commands the dispatcher answered itself: the count of pairs,
// then each pair in key order as its service name, command ID and count.
#pragma once

#include "velmor-base/src/result.hpp"
#include "velmor-base/src/wire.hpp"
#include "velmor-core/src/services/unimplemented_commands.hpp"

namespace velmor::core::services {

void write_logged_requests(base::WireWriter& w, const UnimplementedCommands& record);
// A complete new record, or the first error; a pair given twice keeps its later count.
[[nodiscard]] base::Result<UnimplementedCommands, base::WireError> read_logged_requests(
    base::WireReader& r);

}  // namespace velmor::core::services
