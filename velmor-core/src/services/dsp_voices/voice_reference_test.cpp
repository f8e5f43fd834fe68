// The specialised playback loops, the slice reads and the unchecked mix against a plain
// per-sample reference of the same rules, over seeded random voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "velmor-core/src/services/dsp_voices/voice.hpp"
#include "velmor-core/src/services/dsp_voices/voice_filters.hpp"
#include "velmor-core/src/services/dsp_voices/voice_mix.hpp"
#include "velmor-core/src/services/dsp_voices/voice_playback.hpp"
#include "velmor-core/src/system/system.hpp"
#include "velmor-memory/guest_memory.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

// --- The reference: every sample looked up by itself, every rule spelled out. ---

std::int32_t wrapped(std::int64_t v) {
  // The value is reduced modulo 2^32 and read as signed, so 2147483648 comes back as -2147483648.
  // Going through unsigned types drops the high bits without overflowing a signed type.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Looks up the stereo pair at index i of the current buffer. ADPCM comes from the samples already
// decoded into the voice, PCM straight from physical memory, and whatever can't be had (no buffer,
// an index past the decoded samples, an unreadable address) is silence instead of an error.
StereoSample reference_sample(const Voice& voice, const memory::PhysicalMemory& physical,
                              std::uint32_t i) {
  if (!voice.current) return {0, 0};
  const VoiceBuffer& b = *voice.current;
  if (b.format == SampleFormat::Adpcm) {
    const std::int16_t s = i < voice.decoded.size() ? voice.decoded[i] : std::int16_t{0};
    return {s, s};
  }
  const std::uint64_t size = (b.format == SampleFormat::Pcm8 ? 1 : 2) * (b.stereo ? 2 : 1);
  // The buffer address is rounded down to a multiple of 4 before the index is applied: 0x20000003
  // with 16-bit stereo and i = 2 reads at 0x20000008. The sum is kept in 64 bits so that it can
  // pass 4 GiB without wrapping to a low address.
  const std::uint64_t at = std::uint64_t{b.address & ~3u} + std::uint64_t{i} * size;
  std::array<std::uint8_t, 4> bytes{};
  // The range test comes before the narrowing cast. A sample that ends exactly at 2^32 still
  // passes, and one byte further is silence.
  if (at + size > 0x100000000ull ||
      !physical.read(static_cast<std::uint32_t>(at),
                     {bytes.data(), static_cast<std::size_t>(size)})) {
    return {0, 0};
  }
  std::array<std::int16_t, 2> s{};
  for (std::size_t c = 0; c < (b.stereo ? 2u : 1u); ++c) {
    // 8-bit samples are signed and scaled to 16 bits: 0x80 gives -32768 and 0x7F gives 32512.
    s[c] = b.format == SampleFormat::Pcm8
               ? static_cast<std::int16_t>(static_cast<std::int8_t>(bytes[c]) * 256)
               : static_cast<std::int16_t>(bytes[2 * c] | (bytes[2 * c + 1] << 8));
  }
  return b.stereo ? StereoSample{s[0], s[1]} : StereoSample{s[0], s[0]};
}

// Writes samples into v.frames from index f on and returns the index after the last one written.
// It stops at 160 or when the current buffer is used up. The caller must pass f below 160, since a
// sample is stored before the limit is tested; for the same reason one sample comes out even when
// nothing remains.
std::size_t reference_produce(Voice& v, const memory::PhysicalMemory& physical, std::size_t f) {
  // A length of 0 would wrap to 4294967295 here, so it is mapped to 0. Indices are held to `last`
  // because pos equals the length once remaining is 0.
  const std::uint32_t last = v.length == 0 ? 0 : v.length - 1;
  for (;;) {
    const std::uint32_t pos = v.length - v.remaining;
    const StereoSample s0 = reference_sample(v, physical, std::min(pos, last));
    StereoSample out = s0;
    if (v.interpolation != InterpolationMode::None && v.fraction != 0.0) {
      // At the buffer's last sample the neighbour is that same sample: interpolation doesn't look
      // into the next queued buffer. The addition is done in 64 bits so that it can't wrap.
      const auto i1 =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{pos} + 1, last));
      const StereoSample s1 = reference_sample(v, physical, i1);
      for (std::size_t c = 0; c < 2; ++c) {
        const double x = (static_cast<double>(s1[c]) - static_cast<double>(s0[c])) * v.fraction +
                         static_cast<double>(s0[c]);
        // The clamp matters because fraction can exceed 1 (see the step below), which makes x an
        // extrapolation that may leave the 16-bit range. The result is then cut towards zero, not
        // rounded.
        out[c] = static_cast<std::int16_t>(std::trunc(std::clamp(x, -32768.0, 32767.0)));
      }
    }
    v.frames[f] = out;
    f += 1;
    const double t = v.fraction + v.rate;
    // The clamp comes before the conversion, since converting a double that doesn't fit an
    // unsigned 32-bit integer is undefined; a rate of 1.0e12 becomes a step of 4294967295.
    const double clamped = std::clamp(t, 0.0, 4294967295.0);
    const auto k = static_cast<std::uint32_t>(std::trunc(clamped));
    const std::uint32_t before = v.remaining;
    const std::uint32_t step = std::min(k, before);
    // The step taken is subtracted, not the step wanted, so an overshoot stays in fraction. With
    // fraction 0.5, rate 3.0 and 2 samples left, t is 3.5, k is 3, step is 2, and fraction becomes
    // 1.5 with nothing remaining.
    v.fraction = std::max(t - static_cast<double>(step), 0.0);
    v.remaining -= step;
    if (f == 160 || k >= before) return f;
  }
}

// Plays one frame of 160 samples and returns how many were produced. The frame is cleared first,
// so whatever a short return leaves unwritten is silence.
std::size_t reference_play(Voice& v, memory::GuestMemory& memory) {
  v.frames.fill({0, 0});
  const bool e = v.ended_at_frame_end;
  v.ended_at_frame_end = false;
  // A voice with nothing left normally spends this frame on fetching a buffer and returns 0, with
  // the sound starting in the next call. The exception is a buffer that ended exactly on the
  // previous frame's edge with more queued: that one goes on to the loop below and continues
  // without a gap.
  if (v.remaining == 0 && (!e || v.queue.empty())) {
    if (!v.dequeue_buffer(memory)) {
      v.on = false;
      v.buffer_changed = true;
      v.last_id = v.current_id;
      v.current_id = 0;
      v.play_position = 0;
    }
    return 0;
  }
  v.play_position = v.length - v.remaining;
  std::size_t f = 0;
  for (;;) {
    if (v.remaining == 0) {
      // The queue ran dry within the frame. The voice stays on with remaining at 0, and the next
      // call turns it off if there is still no buffer to take.
      if (!v.dequeue_buffer(memory)) {
        v.ended_at_frame_end = false;
        return f;
      }
    }
    f = reference_produce(v, memory.physical(), f);
    if (f >= 160) {
      // Set when the 160th sample also used up the buffer, as with 160 samples at rate 1.0. The
      // next call reads it to decide whether it may carry on without a silent frame.
      v.ended_at_frame_end = v.remaining == 0;
      return f;
    }
  }
}

std::int16_t clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// Runs the simple filter and then the biquad on the first n frames, left and right with separate
// state. The biquad's input is the simple filter's output when both are present.
void reference_filter(Voice& v, std::size_t n) {
  for (std::size_t f = 0; f < n; ++f) {
    for (std::size_t c = 0; c < 2; ++c) {
      std::int32_t x = v.frames[f][c];
      if (v.simple_filter) {
        SimpleFilter& s = *v.simple_filter;
        // The sum wraps to 32 bits before the shift, and clamping happens after it. Clamping the
        // 64-bit sum instead would give another result once the products overflow. The shift by 15
        // makes 32768 a factor of one.
        const std::int32_t sum = wrapped(std::int64_t{s.b0} * x + std::int64_t{s.a1} * s.state[c]);
        s.state[c] = clamp16(sum >> 15);
        x = s.state[c];
      }
      if (v.biquad_filter) {
        BiquadFilter& q = *v.biquad_filter;
        auto& st = q.state[c];
        const std::int32_t sum = wrapped(std::int64_t{q.b0} * x + std::int64_t{q.b1} * st[0] +
                                         std::int64_t{q.b2} * st[1] + std::int64_t{q.a1} * st[2] +
                                         std::int64_t{q.a2} * st[3]);
        const std::int32_t y = clamp16(sum >> 14);
        // The right side is built from the old state before it is assigned, so st becomes the
        // newest input, the previous input, the newest output and the previous output. The stored
        // output is the clamped one.
        st = {x, st[0], y, st[2]};
        x = y;
      }
      v.frames[f][c] = static_cast<std::int16_t>(x);
    }
  }
}

std::int32_t reference_i32(float value) {
  if (std::isnan(value)) return 0;
  // The largest int32 has no exact float, so the upper test is >= 2^31. Exactly -2^31 does fit and
  // passes on to the cast.
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::trunc(value));
}

// Adds the voice to three buses of four channels with 160 samples apiece. Channels 0 and 2 take
// the left sample, 1 and 3 the right.
void reference_mix(VoiceBuses& buses, const Voice& v, const GainRamps& ramps) {
  for (std::size_t b = 0; b < 3; ++b) {
    for (std::size_t c = 0; c < 4; ++c) {
      const float g = v.gains[b][c];
      for (std::size_t f = 0; f < 160; ++f) {
        const auto x = static_cast<float>(v.frames[f][c % 2]);
        float value = x * g;
        if (ramps[b] && (*ramps[b])[c] != g) {
          const float p = (*ramps[b])[c];
          // The ramp runs from the old gain p at f = 0 to g at f = 159; with p = 0 and g = 1, f =
          // 53 gives a third. The intermediate floats keep the order of the roundings fixed, which
          // matters because the buses are compared for exact equality.
          const float fraction = static_cast<float>(f) / 159.0f;
          const float difference = g - p;
          const float product = fraction * difference;
          value = x * (product + p);
        }
        // Bus 1, channel 2, sample 5 is at 640 + 320 + 5 = 965. The addition wraps at 32 bits and
        // doesn't saturate.
        std::int32_t& to = buses[b * 640 + c * 160 + f];
        to = wrapped(std::int64_t{to} + reference_i32(value));
      }
    }
  }
}

// --- Random voices. ---

class VoiceReference : public ::testing::Test {
 protected:
  static constexpr std::uint32_t DATA = memory::FCRAM_BASE;
  static constexpr std::uint32_t DATA_SIZE = 0x40000;
  static constexpr std::uint32_t EDGE_SIZE = 0x2000;

  std::unique_ptr<System> system = System::create(SystemConfig{});
  memory::GuestMemory& mem() { return *system->memory; }
  // The fixed seed makes a failing voice number repeatable. Adding or removing a draw anywhere
  // changes the voices that follow.
  std::mt19937 rng{0x5EED0D5Eu};

  std::uint32_t fcram_end() {
    return memory::FCRAM_BASE + static_cast<std::uint32_t>(mem().physical().fcram().size());
  }
  std::uint32_t below(std::uint32_t n) {
    return n == 0 ? 0 : static_cast<std::uint32_t>(rng() % n);
  }
  bool one_in(std::uint32_t n) { return below(n) == 0; }
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

  void SetUp() override {
    std::vector<std::uint8_t> bytes(DATA_SIZE);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    ASSERT_TRUE(mem().physical().write(DATA, bytes));
    bytes.resize(EDGE_SIZE);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    ASSERT_TRUE(mem().physical().write(fcram_end() - EDGE_SIZE, bytes));
  }

  double random_rate() {
    switch (below(8)) {
      case 0:
        return 1.0;
      case 1:
        return 2.0;
      case 2:
        return static_cast<double>(uniform(0.99f, 1.01f));
      case 3:
        return static_cast<double>(uniform(1.99f, 2.01f));
      case 4:
        return static_cast<double>(uniform(0.01f, 4.0f));
      case 5:
        return static_cast<double>(below(5) + 1) + 0.5;
      case 6:
        return static_cast<double>(uniform(0.0001f, 0.01f));
      default:
        return one_in(2) ? 3.0e9 : 1.0e12;  // the general step's clamps
    }
  }

  std::uint32_t random_address(std::uint32_t bytes) {
    switch (below(10)) {
      case 0:  // across the end of memory
        // For 100 bytes this starts between 0 and 107 bytes before the end, so a few buffers just
        // fit while the rest run out of memory partway. SetUp fills that edge with random bytes,
        // so the readable part isn't plain silence.
        return fcram_end() - below(std::min(bytes + 8, EDGE_SIZE));
      case 1:
        return 0x10000000 + below(0x1000);  // in no memory
      default:
        return DATA + below(DATA_SIZE - std::min(bytes, DATA_SIZE));
    }
  }

  VoiceBuffer random_buffer(SampleFormat format, bool stereo) {
    VoiceBuffer b;
    // Lengths up to 40 make several buffers end within one frame, and zero lengths test the empty
    // case.
    b.length = one_in(12) ? 0 : 1 + below(one_in(3) ? 40 : 700);
    b.format = format;
    b.stereo = stereo;
    const std::uint32_t frame_bytes =
        format == SampleFormat::Adpcm ? 1
                                      : (format == SampleFormat::Pcm8 ? 1 : 2) * (stereo ? 2 : 1);
    b.address = random_address(b.length * frame_bytes);
    b.id = static_cast<std::uint16_t>(below(6));
    b.looping = one_in(4);
    b.queued = !one_in(5);
    b.start = b.queued ? 0 : below(b.length + 20);
    if (one_in(2)) {
      b.history = AdpcmHistory{static_cast<std::int16_t>(rng()), static_cast<std::int16_t>(rng())};
    }
    return b;
  }

  BusGains random_gains() {
    BusGains g{};
    for (float& x : g) {
      switch (below(6)) {
        case 0:
        case 1:
          x = 0.0f;
          break;
        case 2:
          // Factors above about 65,536 can push a loud sample past 32 bits: 32767 * 200000 is
          // about 6.6e9.
          x = uniform(20000.0f, 200000.0f) * (one_in(2) ? 1.0f : -1.0f);  // checked conversions
          break;
        case 3:
          x = 1.0f;
          break;
        default:
          x = uniform(-2.0f, 2.0f);
          break;
      }
    }
    return g;
  }

  Voice random_voice() {
    Voice v;
    v.on = true;
    v.rate = random_rate();
    v.interpolation = static_cast<InterpolationMode>(below(3));
    const auto format = static_cast<SampleFormat>(below(3));
    const bool stereo = one_in(2);
    for (std::uint32_t n = below(5); n > 0; --n) v.queue.push_back(random_buffer(format, stereo));
    for (auto& c : v.adpcm_coefficients) c = static_cast<std::int16_t>(rng() % 4096) - 2048;
    v.adpcm_history = {static_cast<std::int16_t>(rng()), static_cast<std::int16_t>(rng())};
    v.ended_at_frame_end = one_in(3);
    if (one_in(10)) {  // a length given to a voice without a buffer
      v.length = 300;
      // Kept between 1 and the length of 300, because the read position is length - remaining.
      v.remaining = 1 + below(300);
    }
    if (one_in(2)) {
      v.simple_filter = SimpleFilter{};
      if (one_in(2)) {
        v.simple_filter->b0 = static_cast<std::int16_t>(rng());
        v.simple_filter->a1 = static_cast<std::int16_t>(rng());
      }
    }
    if (one_in(2)) {
      v.biquad_filter = BiquadFilter{};
      if (one_in(2)) {
        BiquadFilter& q = *v.biquad_filter;
        // With full 16-bit factors five products can reach 5 * 2^30 and wrap; divided by 8 they
        // stay within 32 bits.
        for (std::int32_t* c : {&q.a1, &q.a2, &q.b0, &q.b1, &q.b2}) {
          *c = static_cast<std::int16_t>(rng()) / (one_in(2) ? 1 : 8);
        }
      }
    }
    for (std::size_t b = 0; b < 3; ++b) {
      v.gains[b] = random_gains();
      // A ramp equal to the gains tests the case in which the mix must act as if there were none.
      if (one_in(2)) v.gain_ramps[b] = one_in(3) ? v.gains[b] : random_gains();
    }
    return v;
  }
};

// Two copies of one voice go through the two implementations frame by frame. The buses and the
// complete voice are compared after each frame, so a difference in state shows up even while the
// sound still agrees.
TEST_F(VoiceReference, SpecialisedPathsEqualThePerSampleRules) {
  constexpr int VOICES = 2000;
  constexpr int FRAMES_EACH = 6;
  for (int n = 0; n < VOICES; ++n) {
    Voice fast = random_voice();
    Voice plain = fast;
    for (int frame = 0; frame < FRAMES_EACH; ++frame) {
      VoiceBuses fast_buses{};
      VoiceBuses plain_buses{};
      if (fast.on) {
        const std::size_t produced = play_voice_frame(fast, mem());
        if (produced > 0) filter_voice_frames(fast, produced);
      }
      // The ramps are taken out before mixing, so they act on one frame, and they are dropped even
      // if playback has just turned the voice off. `on` is tested again below for that same
      // reason.
      const GainRamps fast_ramps = fast.gain_ramps;
      fast.gain_ramps.fill(std::nullopt);
      if (fast.on) mix_voice(fast_buses, fast, fast_ramps);

      if (plain.on) {
        const std::size_t produced = reference_play(plain, mem());
        if (produced > 0) reference_filter(plain, produced);
      }
      const GainRamps plain_ramps = plain.gain_ramps;
      plain.gain_ramps.fill(std::nullopt);
      if (plain.on) reference_mix(plain_buses, plain, plain_ramps);

      ASSERT_EQ(fast_buses, plain_buses) << "voice " << n << " frame " << frame;
      ASSERT_EQ(fast, plain) << "voice " << n << " frame " << frame;
      // A looping buffer keeps a voice going: add one now and then so queues also run dry.
      if (one_in(4) && !fast.queue.empty()) {
        const VoiceBuffer extra = random_buffer(fast.queue[0].format, fast.queue[0].stereo);
        fast.queue.push_back(extra);
        plain.queue.push_back(extra);
      }
    }
  }
}

}  // namespace
}  // namespace velmor::core::services::dsp_voices
