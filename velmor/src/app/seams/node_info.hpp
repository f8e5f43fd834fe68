// This console's local-wireless node record, as a Download Play host receives it: the core's
// one record.
#pragma once

#include "velmor-core/src/services/uds/uds_formats.hpp"

namespace velmor::app::seams {

using NodeInfo = core::services::NodeInfo;

}  // namespace velmor::app::seams
