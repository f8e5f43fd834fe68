// Until the engines land, the commands are accepted and do nothing.
#include "velmor-gpu/src/transfer_engine.hpp"

namespace velmor::gpu {

void memory_fill(Gpu&, const MemoryContext&, const GpuCommand&) {}
void display_transfer(Gpu&, const MemoryContext&, const GpuCommand&) {}
void texture_copy(Gpu&, const MemoryContext&, const GpuCommand&) {}
void dma_copy(Gpu&, const MemoryContext&, const GpuCommand&) {}

}  // namespace velmor::gpu
