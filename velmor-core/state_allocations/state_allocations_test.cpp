// The save state's readers under a counting allocator: a count that the input cannot hold
// reserves nothing large before the read fails. The allocator replaces the global operator new,
// so this runs as a program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/allocations/counting_allocator.hpp"
#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-core/src/services/cam/camera_saved.hpp"
#include "velmor-core/src/services/dsp/dsp_saved.hpp"
#include "velmor-core/src/services/dsp_mixer/mixer_saved.hpp"
#include "velmor-core/src/services/dsp_voices/voice_saved.hpp"
#include "velmor-core/src/services/gsp/gsp_saved.hpp"
#include "velmor-core/src/services/ldr_ro/ldr_ro_saved.hpp"
#include "velmor-core/src/state/run_state.hpp"

using velmor::testing::allocated_by;

namespace {

// A count of 2^40, then a few zero bytes.
std::vector<std::uint8_t> huge_count_then(std::vector<std::uint8_t> front) {
  velmor::base::WireWriter w(std::move(front));
  w.put_varint(std::uint64_t{1} << 40);
  for (int i = 0; i < 6; ++i) w.put_u8(0);
  return w.take();
}

}  // namespace

namespace velmor::core::kernel {
namespace {

TEST(KernelAllocations, HugeCountsWithAFewBytesLeftFailWithoutALargeReservation) {
  // The object table's count; then, after an empty table and free list, the wait list of one
  // thread is not reached, so the thread list's count stands in.
  const std::vector<std::vector<std::uint8_t>> inputs = {
      huge_count_then({}), huge_count_then({0x00}),                 // free_slots
      huge_count_then({0x00, 0x00, 0x00, 0x80, 0x80, 0x04, 0x00}),  // threads
  };
  for (const auto& input : inputs) {
    bool failed = false;
    const std::size_t allocated = allocated_by([&] {
      base::WireReader r(input);
      failed = read_kernel_state(r).error() == base::WireError::end_of_input;
    });
    EXPECT_TRUE(failed);
    EXPECT_LT(allocated, 4096u);
  }
}

}  // namespace
}  // namespace velmor::core::kernel

namespace velmor::core::state {
namespace {

TEST(RunStateAllocations, HugeCountsWithAFewBytesLeftFailWithoutALargeReservation) {
  // 2^40 fatal reports after the two flags and the debug text; then 2^40 code-change records.
  std::vector<std::uint8_t> records;
  {
    base::WireWriter w;
    ASSERT_TRUE(write_run_state(w, RunState{}));
    records = w.take();
    records.pop_back();  // the record count
  }
  for (const auto& input :
       {huge_count_then({0x00, 0x00, 0x00}), huge_count_then(std::move(records))}) {
    bool failed = false;
    const std::size_t allocated = allocated_by([&] {
      base::WireReader r(input);
      failed = read_run_state(r).error() == base::WireError::end_of_input;
    });
    EXPECT_TRUE(failed);
    EXPECT_LT(allocated, 4096u);
  }
}

}  // namespace
}  // namespace velmor::core::state

namespace velmor::core::services {
namespace {

// The first `size` bytes of a saved record.
template <class Write>
std::vector<std::uint8_t> front_of(Write&& write, std::size_t size) {
  base::WireWriter w;
  EXPECT_TRUE(write(w));
  std::vector<std::uint8_t> bytes = w.take();
  bytes.resize(size);
  return bytes;
}

TEST(DspAllocations, HugeCountsWithAFewBytesLeftFailWithoutALargeReservation) {
  const auto dsp = [](base::WireWriter& w) { return write_saved_dsp(w, Dsp{}); };
  const auto voice = [](base::WireWriter& w) {
    return dsp_voices::write_dsp_voice(w, dsp_voices::Voice{});
  };
  const auto mixer = [](base::WireWriter& w) {
    return dsp_mixer::write_dsp_mixer(w, dsp_mixer::MixerState{});
  };
  // The interrupt events and the first pipe: a new service's 24 voices are already there.
  for (const std::size_t at : {3, 6}) {
    const auto input = huge_count_then(front_of(dsp, at));
    bool failed = false;
    const std::size_t allocated = allocated_by([&] {
      base::WireReader r(input);
      failed = read_saved_dsp(r).error() == base::WireError::end_of_input;
    });
    EXPECT_TRUE(failed) << at;
    EXPECT_LT(allocated, 65536u) << at;
  }
  // A voice's queue, decoded samples and output pairs.
  for (const std::size_t at : {84, 86, 102}) {
    const auto input = huge_count_then(front_of(voice, at));
    bool failed = false;
    const std::size_t allocated = allocated_by([&] {
      base::WireReader r(input);
      failed = dsp_voices::read_dsp_voices(r, 1).error() == base::WireError::end_of_input;
    });
    EXPECT_TRUE(failed) << at;
    EXPECT_LT(allocated, 4096u) << at;
  }
  const auto input = huge_count_then(front_of(mixer, 15));
  bool failed = false;
  const std::size_t allocated = allocated_by([&] {
    base::WireReader r(input);
    failed = dsp_mixer::read_dsp_mixer(r).error() == base::WireError::end_of_input;
  });
  EXPECT_TRUE(failed);
  EXPECT_LT(allocated, 4096u);
}

TEST(GspStateAllocations, AHugeReservedRecordCountFailsWithoutALargeReservation) {
  // The six fields before the reserved records, all zero.
  const std::vector<std::uint8_t> input = huge_count_then(std::vector<std::uint8_t>(6, 0x00));
  bool failed = false;
  const std::size_t allocated = allocated_by([&] {
    base::WireReader r(input);
    failed = read_gsp_state(r).error() == base::WireError::end_of_input;
  });
  EXPECT_TRUE(failed);
  EXPECT_LT(allocated, 4096u);
}

TEST(CameraStateAllocations, AHugeFrameHistoryFailsWithoutALargeReservation) {
  // Port 0's history: after the three cameras and the port's first ten bytes.
  const auto camera = [](base::WireWriter& w) { return write_camera_state(w, Camera{}); };
  const auto input = huge_count_then(front_of(camera, 48 + 11));
  bool failed = false;
  const std::size_t allocated = allocated_by([&] {
    base::WireReader r(input);
    failed = read_camera_state(r).error() == base::WireError::end_of_input;
  });
  EXPECT_TRUE(failed);
  EXPECT_LT(allocated, 4096u);
}

TEST(LdrRoStateAllocations, HugeCountsWithAFewBytesLeftFailWithoutALargeReservation) {
  // The module list, a module's named exports, indexed exports and segment bases, the
  // unresolved names and the copies.
  const std::vector<std::vector<std::uint8_t>> inputs = {
      huge_count_then({0x00}),
      huge_count_then({0x00, 0x01, 0x00, 0x00, 0x00}),
      huge_count_then({0x00, 0x01, 0x00, 0x00, 0x00, 0x00}),
      huge_count_then({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),
      huge_count_then({0x00, 0x00}),
      huge_count_then({0x00, 0x00, 0x00}),
  };
  for (const auto& input : inputs) {
    bool failed = false;
    const std::size_t allocated = allocated_by([&] {
      base::WireReader r(input);
      failed = read_ldr_ro_state(r).error() == base::WireError::end_of_input;
    });
    EXPECT_TRUE(failed) << input.size();
    EXPECT_LT(allocated, 4096u) << input.size();
  }
}

}  // namespace
}  // namespace velmor::core::services
