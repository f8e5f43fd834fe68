// A compiled image: the code bytes with the tables that map guest addresses to code, its two
// keys, and the image file ("VNXAOTX2", version 4, little-endian, ending in a SHA-256 of all
// bytes before it).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "castforge/abi/src/kestle.hpp"
#include "velmor-base/src/result.hpp"

namespace velmor::aot::runtime {

class AotRuntime;
class ByteSink;
class FileReader;

inline constexpr std::array<std::uint8_t, 8> IMAGE_MAGIC = {'V', 'N', 'X', 'A', 'O', 'T', 'X', '2'};
inline constexpr std::uint32_t IMAGE_VERSION = 4;
inline constexpr std::uint64_t IMAGE_HEADER_SIZE = 52;
inline constexpr std::uint64_t IMAGE_DIGEST_SIZE = 32;
// The runtime hashes the whole origin span in one buffer.
inline constexpr std::uint64_t MAX_ORIGIN_SPAN = 0x8000000;

struct AotEntry {
  std::uint32_t address = 0;  // bit 0: Thumb
  std::uint32_t offset = 0;   // into the code
  friend bool operator==(const AotEntry&, const AotEntry&) = default;
};

using castforge::abi::NO_ORIGIN;
using castforge::abi::Origin;
using castforge::abi::Piece;
using castforge::abi::Run;

struct AotImage {
  std::vector<std::uint8_t> code;
  std::vector<AotEntry> entries;  // strictly ascending by address
  std::vector<Piece> pieces;
  std::vector<Origin> functions;
  std::vector<Run> runs;
  std::vector<std::uint32_t> owners;  // per entry: a function index or NO_ORIGIN
  std::uint64_t title_id = 0;
  std::uint64_t text_hash = 0;
  std::uint32_t enter_offset = 0;

  // Writes the file and flushes the sink; the image is not checked.
  [[nodiscard]] base::Status<std::string> write_to(ByteSink& sink) const;

  // Reads and checks a file and makes its runtime; the reader (and its file) goes in every case.
  [[nodiscard]] static base::Result<AotRuntime, std::string> read_from(FileReader reader);
};

}  // namespace velmor::aot::runtime
