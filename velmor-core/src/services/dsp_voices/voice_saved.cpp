// The saved form of the DSP voices: the fields in their fixed order, which is not the records'
// member order, and the checks a loaded voice passes before playback may index with it.
#include "velmor-core/src/services/dsp_voices/voice_saved.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "velmor-base/src/log.hpp"
#include "velmor-core/src/services/dsp_voices/adpcm.hpp"
#include "velmor-core/src/services/dsp_voices/voices_log.hpp"

namespace velmor::core::services::dsp_voices {
namespace {

using base::WireError;
using base::WireReader;
using base::WireWriter;

// The voice and buffer formats and the interpolation modes: indices 0 to 2.
constexpr std::uint32_t VOICE_ENUM_VARIANTS = 3;

// Returns bad_value and warns once per field name. The set is static and is keyed by views, so
// `field` must be text that lives as long as the program, as the literals passed here do.
std::unexpected<WireError> refuse_voice(std::string_view field) {
  static log::OnceSet<std::string_view> once;
  if (once.first(field)) voices_log().warn("dsp: a saved voice was refused at its field {}", field);
  return std::unexpected(WireError::bad_value);
}

// Signed values are zigzag coded, which keeps small magnitudes short: -1 is written as 1 and 2 as
// 4.
void write_adpcm_history(WireWriter& w, const AdpcmHistory& history) {
  w.put_zigzag(history.sample1);
  w.put_zigzag(history.sample2);
}

base::Result<AdpcmHistory, WireError> read_adpcm_history(WireReader& r) {
  AdpcmHistory history;
  VELMOR_TRY(history.sample1, r.take_i16());
  VELMOR_TRY(history.sample2, r.take_i16());
  return history;
}

void write_adpcm_coefficients(WireWriter& w, const std::array<std::int16_t, 16>& coefficients) {
  for (const std::int16_t c : coefficients) w.put_zigzag(c);
}

// Fills `out` in place. After an error the entries read so far remain in it, so the caller has to
// drop the record, as the readers below do by returning at once.
base::Status<WireError> read_adpcm_coefficients(WireReader& r, std::array<std::int16_t, 16>& out) {
  for (std::int16_t& c : out) {
    VELMOR_TRY(c, r.take_i16());
  }
  return {};
}

void write_bus_gains(WireWriter& w, const BusGains& gains) {
  for (const float g : gains) w.put_f32(g);
}

base::Result<BusGains, WireError> read_bus_gains(WireReader& r) {
  BusGains gains{};
  for (float& g : gains) {
    VELMOR_TRY(g, r.take_f32());
  }
  return gains;
}

base::Result<SampleFormat, WireError> read_sample_format(WireReader& r) {
  // The index is checked against the three variants before the cast, so 3 is refused and can't
  // become an enum value without a name. The cast relies on the enumerators being numbered 0 to 2,
  // and renumbering them would change the meaning of existing saves.
  VELMOR_TRY(const std::uint32_t index, r.take_variant(VOICE_ENUM_VARIANTS));
  return static_cast<SampleFormat>(index);
}

base::Result<InterpolationMode, WireError> read_interpolation_mode(WireReader& r) {
  VELMOR_TRY(const std::uint32_t index, r.take_variant(VOICE_ENUM_VARIANTS));
  return static_cast<InterpolationMode>(index);
}

// The coefficients go first although the record holds its state first. The reader has to follow
// this order, not the struct's.
void write_simple_filter(WireWriter& w, const SimpleFilter& filter) {
  w.put_zigzag(filter.b0);
  w.put_zigzag(filter.a1);
  w.put_zigzag(filter.state[0]);
  w.put_zigzag(filter.state[1]);
}

base::Result<SimpleFilter, WireError> read_simple_filter(WireReader& r) {
  SimpleFilter filter;
  VELMOR_TRY(filter.b0, r.take_i32());
  VELMOR_TRY(filter.a1, r.take_i32());
  VELMOR_TRY(filter.state[0], r.take_i32());
  VELMOR_TRY(filter.state[1], r.take_i32());
  return filter;
}

// The coefficients, then x1, x2, y1, y2 (each left, right): state[channel][k] in k order.
void write_biquad_filter(WireWriter& w, const BiquadFilter& filter) {
  for (const std::int32_t c : {filter.b0, filter.b1, filter.b2, filter.a1, filter.a2}) {
    w.put_zigzag(c);
  }
  // The outer loop is over k, so left and right alternate: x1 left, x1 right, x2 left and so on.
  // Writing one whole channel after the other would produce the same number of values in the wrong
  // places.
  for (std::size_t k = 0; k < 4; ++k) {
    w.put_zigzag(filter.state[0][k]);
    w.put_zigzag(filter.state[1][k]);
  }
}

base::Result<BiquadFilter, WireError> read_biquad_filter(WireReader& r) {
  BiquadFilter filter;
  for (std::int32_t* c : {&filter.b0, &filter.b1, &filter.b2, &filter.a1, &filter.a2}) {
    VELMOR_TRY(*c, r.take_i32());
  }
  for (std::size_t k = 0; k < 4; ++k) {
    VELMOR_TRY(filter.state[0][k], r.take_i32());
    VELMOR_TRY(filter.state[1][k], r.take_i32());
  }
  return filter;
}

// An option: its tag, then the value through `read`.
template <class Read>
auto read_voice_option(WireReader& r, Read&& read)
    -> base::Result<std::optional<typename decltype(read(r))::value_type>, WireError> {
  using Value = typename decltype(read(r))::value_type;
  // A tag of absent gives a successful result holding an empty optional, which is different from
  // an error, and `read` isn't run then. The value's type is taken from what `read` returns, so
  // one helper serves filters, gains, histories, buffers and the cache.
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<Value>();
  VELMOR_TRY(Value value, read(r));
  return std::optional<Value>(std::move(value));
}

// Mirrors write_voice_buffer field by field. The encoding carries no field names, so a change of
// order or width in one of the two shifts everything read after it.
base::Result<VoiceBuffer, WireError> read_voice_buffer(WireReader& r) {
  VoiceBuffer b;
  VELMOR_TRY(b.address, r.take_u32());
  VELMOR_TRY(b.length, r.take_u32());
  VELMOR_TRY(b.format, read_sample_format(r));
  VELMOR_TRY(b.stereo, r.take_bool());
  VELMOR_TRY(b.looping, r.take_bool());
  VELMOR_TRY(b.id, r.take_u16());
  VELMOR_TRY(b.history, read_voice_option(r, read_adpcm_history));
  VELMOR_TRY(b.queued, r.take_bool());
  VELMOR_TRY(b.start, r.take_u32());
  VELMOR_TRY(b.played_once, r.take_bool());
  return b;
}

void write_decode_cache(WireWriter& w, const AdpcmCache& cache) {
  w.put_bytes(cache.bytes);
  w.put_varint(cache.samples);
  write_adpcm_coefficients(w, cache.coefficients);
  write_adpcm_history(w, cache.start_history);
  write_adpcm_history(w, cache.end_history);
}

base::Result<AdpcmCache, WireError> read_decode_cache(WireReader& r) {
  AdpcmCache cache;
  VELMOR_TRY(cache.bytes, r.take_bytes());
  VELMOR_TRY(const std::uint64_t samples, r.take_varint());
  // The count is read as 64 bits and checked before it is narrowed; without the check 2^32 would
  // turn into 0 samples.
  if (samples > std::numeric_limits<std::uint32_t>::max()) {
    return refuse_voice("decode_cache samples");
  }
  cache.samples = static_cast<std::uint32_t>(samples);
  VELMOR_TRY_STATUS(read_adpcm_coefficients(r, cache.coefficients));
  VELMOR_TRY(cache.start_history, read_adpcm_history(r));
  VELMOR_TRY(cache.end_history, read_adpcm_history(r));
  return cache;
}

base::Status<WireError> read_voice_queue(WireReader& r, std::vector<VoiceBuffer>& queue) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  // The count comes from the input and can't be trusted for an allocation, so the reservation is
  // bounded. A count of 2^40 followed by a few bytes then fails with end_of_input in the loop and
  // doesn't ask for that much memory.
  queue.reserve(r.list_reservation(count, BUFFER_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(VoiceBuffer b, read_voice_buffer(r));
    queue.push_back(b);
  }
  // Judged after the buffers were read, so a list that is both too long and cut short reports the
  // end of input, not bad_value. Exactly VOICE_QUEUE_LIMIT buffers are accepted.
  if (queue.size() > VOICE_QUEUE_LIMIT) return refuse_voice("queue");
  return {};
}

// The number of samples has no limit of its own here; the loop ends with an error as soon as the
// input runs out.
base::Status<WireError> read_decoded_samples(WireReader& r, std::vector<std::int16_t>& decoded) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  decoded.reserve(r.list_reservation(count, DECODED_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::int16_t sample, r.take_i16());
    decoded.push_back(sample);
  }
  return {};
}

// The count, then the pairs into the fixed frame buffer; the count must be the buffer's, and
// is judged after the pairs it announces were read.
base::Status<WireError> read_voice_output(WireReader& r,
                                          std::array<StereoSample, DSP_FRAME_SAMPLES>& out) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(const std::int16_t left, r.take_i16());
    VELMOR_TRY(const std::int16_t right, r.take_i16());
    // Pairs past the end of the fixed array are read but not stored. With a count of 161 the last
    // pair is dropped here and the voice is refused after the loop.
    if (i < out.size()) out[i] = StereoSample{left, right};
  }
  if (count != out.size()) return refuse_voice("output");
  return {};
}

// Reads one voice in the order of write_dsp_voice and returns at the first error. The checks that
// compare fields with one another come at the end, once the fields they need have been read.
base::Result<Voice, WireError> read_dsp_voice(WireReader& r) {
  Voice v;
  VELMOR_TRY(v.on, r.take_bool());
  VELMOR_TRY(v.sync_count, r.take_u16());
  VELMOR_TRY(v.rate, r.take_f64());
  VELMOR_TRY(v.format, read_sample_format(r));
  VELMOR_TRY(v.stereo, r.take_bool());
  VELMOR_TRY(v.interpolation, read_interpolation_mode(r));
  VELMOR_TRY(v.simple_filter, read_voice_option(r, read_simple_filter));
  VELMOR_TRY(v.biquad_filter, read_voice_option(r, read_biquad_filter));
  for (BusGains& gains : v.gains) {
    VELMOR_TRY(gains, read_bus_gains(r));
  }
  // Three separate tags, one per bus, so a voice can have a ramp on one bus and none on the
  // others.
  for (std::optional<BusGains>& ramp : v.gain_ramps) {
    VELMOR_TRY(ramp, read_voice_option(r, read_bus_gains));
  }
  VELMOR_TRY_STATUS(read_adpcm_coefficients(r, v.adpcm_coefficients));
  VELMOR_TRY(v.adpcm_history, read_adpcm_history(r));
  VELMOR_TRY_STATUS(read_voice_queue(r, v.queue));
  VELMOR_TRY(v.current, read_voice_option(r, read_voice_buffer));
  VELMOR_TRY_STATUS(read_decoded_samples(r, v.decoded));
  VELMOR_TRY(v.adpcm_cache, read_voice_option(r, read_decode_cache));
  VELMOR_TRY(v.remaining, r.take_u32());
  VELMOR_TRY(v.length, r.take_u32());
  VELMOR_TRY(v.fraction, r.take_f64());
  VELMOR_TRY(v.current_id, r.take_u16());
  VELMOR_TRY(v.last_id, r.take_u16());
  VELMOR_TRY(v.buffer_changed, r.take_bool());
  VELMOR_TRY(v.play_position, r.take_u32());
  VELMOR_TRY_STATUS(read_voice_output(r, v.frames));
  VELMOR_TRY(v.ended_at_frame_end, r.take_bool());

  // Playback reads at length - remaining, within the current buffer of `length` samples.
  if (v.remaining > v.length) return refuse_voice("samples_left");
  // The position is computed from the voice's length but used to index the current buffer, so the
  // two lengths must agree. A voice without a current buffer may have any length.
  if (v.current && v.current->length != v.length) return refuse_voice("buffer_length");
  // Comes last because it works on the finished voice: it needs the buffer, the decoded samples
  // and the positions in place and checked.
  resume_adpcm_stream(v);
  return v;
}

}  // namespace

base::Status<WireError> write_voice_buffer(WireWriter& w, const VoiceBuffer& buffer) {
  w.put_varint(buffer.address);
  w.put_varint(buffer.length);
  w.put_u8(static_cast<std::uint8_t>(buffer.format));
  w.put_bool(buffer.stereo);
  w.put_bool(buffer.looping);
  w.put_varint(buffer.id);
  // The tag byte is what read_voice_option expects: 1 with the history after it, or 0 with nothing
  // after it.
  w.put_u8(buffer.history ? 1 : 0);
  if (buffer.history) write_adpcm_history(w, *buffer.history);
  w.put_bool(buffer.queued);
  w.put_varint(buffer.start);
  w.put_bool(buffer.played_once);
  return {};
}

// Writes the voice without its adpcm_stream and queue_overflow_logged. The stream is rebuilt on
// load by resume_adpcm_stream, and the logged flag starts again as false. A new field in Voice has
// to be added here and at the same place in read_dsp_voice.
base::Status<WireError> write_dsp_voice(WireWriter& w, const Voice& voice) {
  w.put_bool(voice.on);
  w.put_varint(voice.sync_count);
  w.put_f64(voice.rate);
  w.put_u8(static_cast<std::uint8_t>(voice.format));
  w.put_bool(voice.stereo);
  w.put_u8(static_cast<std::uint8_t>(voice.interpolation));
  w.put_u8(voice.simple_filter ? 1 : 0);
  if (voice.simple_filter) write_simple_filter(w, *voice.simple_filter);
  w.put_u8(voice.biquad_filter ? 1 : 0);
  if (voice.biquad_filter) write_biquad_filter(w, *voice.biquad_filter);
  for (const BusGains& gains : voice.gains) write_bus_gains(w, gains);
  for (const std::optional<BusGains>& ramp : voice.gain_ramps) {
    w.put_u8(ramp ? 1 : 0);
    if (ramp) write_bus_gains(w, *ramp);
  }
  write_adpcm_coefficients(w, voice.adpcm_coefficients);
  write_adpcm_history(w, voice.adpcm_history);
  // The count goes before the buffers because the reader has no other sign of where the list ends.
  w.put_varint(voice.queue.size());
  for (const VoiceBuffer& b : voice.queue) VELMOR_TRY_STATUS(write_voice_buffer(w, b));
  w.put_u8(voice.current ? 1 : 0);
  if (voice.current) VELMOR_TRY_STATUS(write_voice_buffer(w, *voice.current));
  w.put_varint(voice.decoded.size());
  for (const std::int16_t sample : voice.decoded) w.put_zigzag(sample);
  w.put_u8(voice.adpcm_cache ? 1 : 0);
  if (voice.adpcm_cache) write_decode_cache(w, *voice.adpcm_cache);
  w.put_varint(voice.remaining);
  w.put_varint(voice.length);
  w.put_f64(voice.fraction);
  w.put_varint(voice.current_id);
  w.put_varint(voice.last_id);
  w.put_bool(voice.buffer_changed);
  w.put_varint(voice.play_position);
  // The array has a fixed size, yet its count is written too; 160 takes the two bytes 0xA0 0x01.
  // The reader refuses any other count.
  w.put_varint(voice.frames.size());
  for (const StereoSample& frame : voice.frames) {
    w.put_zigzag(frame[0]);
    w.put_zigzag(frame[1]);
  }
  w.put_bool(voice.ended_at_frame_end);
  return {};
}

// Reads the voices one after another. If one fails, its error is returned and the voices read
// before it are discarded, so the caller gets the whole list or none of it. A count of 0 gives an
// empty list.
base::Result<std::vector<Voice>, WireError> read_dsp_voices(WireReader& r, std::uint64_t count) {
  std::vector<Voice> voices;
  voices.reserve(r.list_reservation(count, VOICE_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    VELMOR_TRY(Voice voice, read_dsp_voice(r));
    voices.push_back(std::move(voice));
  }
  return voices;
}

}  // namespace velmor::core::services::dsp_voices
