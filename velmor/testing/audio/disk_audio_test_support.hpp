// For the tests of the audio output on SDL's disk driver: the file the driver writes, in a
// scratch folder of its own, and its samples read back.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fixtures/scoped_env.hpp"
#include "velmor/src/audio/sample_format.hpp"

namespace velmor::audio {

// SDL's disk driver pointed at out.raw in a fresh <temp>/<prefix>-XXXXXX while it lives; the
// folder goes with it.
struct DiskAudioFile {
  explicit DiskAudioFile(std::string_view prefix)
      : folder(fresh_folder(prefix)),
        file(folder / "out.raw"),
        driver("SDL_AUDIODRIVER", "disk"),
        disk_file("SDL_DISKAUDIOFILE", file.c_str()) {}
  DiskAudioFile(const DiskAudioFile&) = delete;
  DiskAudioFile& operator=(const DiskAudioFile&) = delete;
  ~DiskAudioFile() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  static std::filesystem::path fresh_folder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
  }

  std::filesystem::path folder;
  std::filesystem::path file;
  velmor::testing::ScopedEnv driver;
  velmor::testing::ScopedEnv disk_file;
};

// The samples of a raw file in the device's format, as f32.
inline std::vector<float> read_samples(const std::filesystem::path& path, SampleFormat format) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out;
  const auto each = [&]<class T>(T /*type*/, auto to_float) {
    for (std::size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
      T v;
      std::memcpy(&v, bytes.data() + at, sizeof(T));
      out.push_back(to_float(v));
    }
  };
  switch (format) {
    case SampleFormat::F32:
      each(0.0F, [](float v) { return v; });
      break;
    case SampleFormat::I32:
      each(std::int32_t{}, [](std::int32_t v) { return static_cast<float>(v) / 2147483648.0F; });
      break;
    case SampleFormat::I16:
      each(std::int16_t{}, [](std::int16_t v) { return static_cast<float>(v) / 32768.0F; });
      break;
    case SampleFormat::U16:
      each(std::uint16_t{}, [](std::uint16_t v) {
        return static_cast<float>(static_cast<std::int16_t>(v ^ 0x8000U)) / 32768.0F;
      });
      break;
  }
  return out;
}

}  // namespace velmor::audio
