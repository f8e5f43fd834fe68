// The audio output over SDL's audio: opening the default device, the data callback, and the
// push side under the queue's lock.
#include "velmor/src/audio/audio_output.hpp"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "velmor/src/audio/fill_output.hpp"

namespace velmor::audio {
namespace {

// What an output opens with when the driver has no default configuration to give (the dummy
// and disk drivers): SDL may change any of it, and the output plays what it got.
constexpr int FALLBACK_RATE = 48000;
constexpr Uint8 FALLBACK_CHANNELS = 2;

constexpr const char* NO_DEVICE = "there is no sound output device";

// The audio subsystem for the time of an open; kept once the output owns the device.
class AudioSubsystem {
 public:
  AudioSubsystem() : started_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {}
  ~AudioSubsystem() {
    if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  AudioSubsystem(const AudioSubsystem&) = delete;
  AudioSubsystem& operator=(const AudioSubsystem&) = delete;
  [[nodiscard]] bool started() const { return started_; }
  void keep() { started_ = false; }

 private:
  bool started_;
};

}  // namespace

AudioOutput::AudioOutput(double source_rate, const DeviceFormat& device)
    : device_(device),
      shared_(std::make_unique<SharedQueue>(source_rate / static_cast<double>(device.rate))) {}

AudioOutput::~AudioOutput() {
  // The device goes first: closing it waits for a running callback, which reads the queue.
  if (device_id_ != 0) {
    SDL_CloseAudioDevice(device_id_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

base::Result<std::unique_ptr<AudioOutput>, std::string> AudioOutput::open(double source_rate) {
  AudioSubsystem subsystem;
  if (!subsystem.started()) return std::unexpected(std::string(SDL_GetError()));

  SDL_AudioSpec want{};
  int allowed_changes = 0;
  char* default_name = nullptr;
  if (SDL_GetDefaultAudioInfo(&default_name, &want, 0) == 0) {
    SDL_free(default_name);
    if (auto format = sample_format_of(want.format); !format) {
      return std::unexpected(std::move(format.error()));
    }
  } else {
    want = SDL_AudioSpec{};
    want.freq = FALLBACK_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = FALLBACK_CHANNELS;
    allowed_changes = SDL_AUDIO_ALLOW_ANY_CHANGE;
  }
  // 0: the library's default buffer for the rate.
  want.samples = 0;
  want.callback = &AudioOutput::data_callback;

  // The device starts paused, so its callback does not run before the output is complete.
  auto output = std::make_unique<AudioOutput>(source_rate, DeviceFormat{});
  want.userdata = output.get();
  SDL_AudioSpec got{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &got, allowed_changes);
  if (id == 0) {
    std::string error = SDL_GetError();
    if (SDL_GetNumAudioDevices(0) == 0 || error.empty()) error = NO_DEVICE;
    return std::unexpected(std::move(error));
  }
  auto format = sample_format_of(got.format);
  if (!format) {
    SDL_CloseAudioDevice(id);
    return std::unexpected(std::move(format.error()));
  }
  output->device_ = DeviceFormat{
      .rate = got.freq, .channels = std::max<std::size_t>(got.channels, 1), .format = *format};
  output->shared_->queue.step = source_rate / static_cast<double>(got.freq);
  output->device_id_ = id;
  subsystem.keep();
  SDL_PauseAudioDevice(id, 0);
  return output;
}

void AudioOutput::data_callback(void* self, std::uint8_t* stream, int length) {
  auto& output = *static_cast<AudioOutput*>(self);
  const auto bytes = static_cast<std::size_t>(length);
  const std::size_t channels = output.device_.channels;
  // SDL's buffers are allocated for the device's sample type.
  switch (output.device_.format) {
    case SampleFormat::F32:
      fill_output_f32(*output.shared_,
                      std::span(reinterpret_cast<float*>(stream), bytes / sizeof(float)), channels);
      break;
    case SampleFormat::I32:
      fill_output_i32(
          *output.shared_,
          std::span(reinterpret_cast<std::int32_t*>(stream), bytes / sizeof(std::int32_t)),
          channels);
      break;
    case SampleFormat::I16:
      fill_output_i16(
          *output.shared_,
          std::span(reinterpret_cast<std::int16_t*>(stream), bytes / sizeof(std::int16_t)),
          channels);
      break;
    case SampleFormat::U16:
      fill_output_u16(
          *output.shared_,
          std::span(reinterpret_cast<std::uint16_t*>(stream), bytes / sizeof(std::uint16_t)),
          channels);
      break;
  }
}

void AudioOutput::push_frame(std::span<const std::int16_t> samples) {
  // Converted before the lock, so the callback waits only for the stretch.
  const float g = volume_ * (1.0F / 32768.0F);
  converted_.resize(samples.size() / 2);
  for (std::size_t i = 0; i < converted_.size(); ++i) {
    converted_[i] = {static_cast<float>(samples[2 * i]) * g,
                     static_cast<float>(samples[2 * i + 1]) * g};
  }

  const std::scoped_lock lock(shared_->mutex);
  base::check(!stretcher_in_use_, "the audio stretcher is already in use");
  stretcher_in_use_ = true;
  stretcher_.stretch(converted_, shared_->queue);
  stretcher_in_use_ = false;
}

void AudioOutput::clear() {
  {
    const std::scoped_lock lock(shared_->mutex);
    shared_->queue.clear();
  }
  stretcher_.reset();
}

void AudioOutput::rebuffer() {
  const std::scoped_lock lock(shared_->mutex);
  shared_->queue.rebuffer();
}

std::uint64_t AudioOutput::take_underruns() {
  const std::scoped_lock lock(shared_->mutex);
  return std::exchange(shared_->queue.underruns, 0);
}

}  // namespace velmor::audio
