// The executors over the flat test bus, instantiated once for every test of the component.
#include "velmor-cpu/testing/flat_bus.hpp"

#include "velmor-cpu/src/step.hpp"

namespace velmor::cpu {

template StepOutcome execute_arm(Cpu&, testing::FlatBus&, std::uint32_t);
template StepOutcome execute_thumb(Cpu&, testing::FlatBus&, std::uint32_t);
template StepOutcome step_instruction(Cpu&, testing::FlatBus&, std::uint32_t);
template StepOutcome step(Cpu&, testing::FlatBus&);

}  // namespace velmor::cpu
