// Supervisor calls of the System's current guest thread: the calls' context made of the
// System's parts.
#pragma once

#include <cstdint>

#include "velmor-core/src/kernel/svc/svc.hpp"

namespace velmor::core {
class System;
}

namespace velmor::core::kernel::svc {

// The context over the System's CPU, guest memory, kernel and the fields the calls keep
// there. It refers to them: it lives no longer than the call it is made for, since the loader
// replaces the memory and the kernel.
[[nodiscard]] SvcContext context_of(System& system, SvcHost& host);

// The call after a Supervisor exit carrying `number`; the host stands for the service
// dispatcher and the services' shared-memory hooks.
void dispatch(System& system, SvcHost& host, std::uint32_t number);

}  // namespace velmor::core::kernel::svc
