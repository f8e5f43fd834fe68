/*
 * Sends supervisor calls through a real System and checks that their effects land in the System's
 * own registers, memory and flags. The steps share one System and must keep their order: the heap
 * committed by one call holds the text that the debug-output call reads later.
 */
#include "velmor-core/src/kernel/svc/system_dispatch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmor-core/src/kernel/result_code.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-core/testing/kernel/svc/svc_test_fixture.hpp"

namespace velmor::core::kernel::svc {
namespace {

TEST(SystemDispatch, CallsReachTheSystemsParts) {
  auto system = System::create(SystemConfig{});
  RecordingHost host;
  host.cpu = &system->cpu;
  Kernel& k = *system->kernel;
  const std::uint32_t main = k.create_thread("main", 0x00100000, 0x10000000, 0, 0x30, 0);
  system->prepare_tls(main);
  k.tick(system->cpu, 0);

  system->cpu.r[15] = 0x00100104;
  dispatch(*system, host, 0x29);
  EXPECT_EQ(system->cpu.r[0], RESULT_NOT_IMPLEMENTED.raw);
  // The number is recorded in the System's own set, which the context only refers to.
  EXPECT_TRUE(system->unimplemented_svcs.contains(0x29));

  // ControlMemory COMMIT of the heap, in the System's guest memory.
  system->cpu.r = {3, 0, 0, 0x1000, 3};
  dispatch(*system, host, 0x01);
  EXPECT_EQ(system->cpu.r[0], 0u);
  EXPECT_TRUE(system->memory->mapping_at(0x08000000));

  const std::string text = "from the guest";
  system->memory->write_bytes(
      0x08000000, base::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  system->cpu.r[0] = 0x08000000;
  system->cpu.r[1] = static_cast<std::uint32_t>(text.size());
  dispatch(*system, host, 0x3D);
  // The line feed comes from the call; the guest's text has none.
  EXPECT_EQ(std::string(system->debug_output.begin(), system->debug_output.end()), text + "\n");

  system->cpu.r[0] = 2;
  dispatch(*system, host, 0x3C);
  EXPECT_TRUE(system->break_called);
  // Process exit comes last, because it ends the threads the earlier calls run on.
  dispatch(*system, host, 0x03);
  EXPECT_TRUE(system->process_exited);
}

}  // namespace
}  // namespace velmor::core::kernel::svc
