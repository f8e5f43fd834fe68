// AAC test streams made by the ffmpeg program (its native encoder, ADTS framing), the reference
// decoding of a stream by the same program, and the frames of a stream.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): posix_spawnp's environment

namespace velmor::core::services::dsp_aac::aac_streams {

// A folder of the test's own, removed with it.
class StreamFolder {
 public:
  StreamFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-aac-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~StreamFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  StreamFolder(const StreamFolder&) = delete;
  StreamFolder& operator=(const StreamFolder&) = delete;
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_stream_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs ffmpeg quietly with the arguments; true when it ended with status 0.
inline bool run_ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An ADTS stream of sines: one per channel (440 Hz, 660 Hz, ...), or one sine on all of them.
inline std::vector<std::uint8_t> encode_sine(unsigned rate, unsigned channels, double seconds,
                                             bool distinct_channels = false) {
  StreamFolder folder;
  const std::string out = folder.file("sine.aac").string();
  std::vector<std::string> args;
  const bool merged = distinct_channels && channels > 1;
  const unsigned sources = merged ? channels : 1;
  for (unsigned i = 0; i < sources; ++i) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(440 + 220 * i) + ":sample_rate=" +
                                 std::to_string(rate) + ":duration=" + std::to_string(seconds)});
  }
  if (merged) {
    args.insert(args.end(), {"-filter_complex", "amerge=inputs=" + std::to_string(channels)});
  } else {
    args.insert(args.end(), {"-ac", std::to_string(channels)});
  }
  args.insert(args.end(), {"-c:a", "aac", "-f", "adts", out});
  EXPECT_TRUE(run_ffmpeg(args)) << "ffmpeg could not encode the test stream";
  return read_stream_file(out);
}

// The stream decoded by ffmpeg's own decoder: interleaved i16 samples.
inline std::vector<std::int16_t> ffmpeg_decode(const std::vector<std::uint8_t>& stream) {
  StreamFolder folder;
  const std::string in = folder.file("in.aac").string();
  const std::string out = folder.file("out.raw").string();
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
  }
  EXPECT_TRUE(run_ffmpeg({"-i", in, "-f", "s16le", out})) << "ffmpeg could not decode";
  const std::vector<std::uint8_t> bytes = read_stream_file(out);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

// Where each ADTS frame of a well-formed stream starts, and the stream's end last.
inline std::vector<std::size_t> frame_offsets(const std::vector<std::uint8_t>& stream) {
  std::vector<std::size_t> offsets;
  std::size_t p = 0;
  while (p + 7 <= stream.size()) {
    offsets.push_back(p);
    const std::size_t length =
        ((stream[p + 3] & 3U) << 11) | (std::size_t{stream[p + 4]} << 3) | (stream[p + 5] >> 5);
    if (length == 0) break;
    p += length;
  }
  offsets.push_back(std::min(p, stream.size()));
  return offsets;
}

// Frames [first, last) of a stream.
inline std::vector<std::uint8_t> frames_of(const std::vector<std::uint8_t>& stream,
                                           std::size_t first, std::size_t last) {
  const std::vector<std::size_t> offsets = frame_offsets(stream);
  return {stream.begin() + static_cast<std::ptrdiff_t>(offsets.at(first)),
          stream.begin() + static_cast<std::ptrdiff_t>(offsets.at(last))};
}

}  // namespace velmor::core::services::dsp_aac::aac_streams
