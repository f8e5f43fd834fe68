// The GPU's memory engines: fills, display transfers, texture copies and DMA copies, each run
// from one GpuCommand on the Gpu's thread.
#pragma once

namespace velmor::gpu {

class Gpu;
struct GpuCommand;
struct MemoryContext;

void memory_fill(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command);
void display_transfer(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command);
void texture_copy(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command);
void dma_copy(Gpu& gpu, const MemoryContext& memory, const GpuCommand& command);

}  // namespace velmor::gpu
