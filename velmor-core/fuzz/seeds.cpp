// Writes the seed corpus of the velmor-core fuzz targets: one encoded message of every variant,
// input recordings, state files and LZ4 blocks. The save-state record of a new console comes
// from system_seeds.cpp, which needs the whole System.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fixtures/fuzz_seed_files.hpp"
#include "velmor-core/src/room/room_messages.hpp"
#include "velmor-core/src/state/lz4_block.hpp"
#include "velmor-core/src/state/state_file.hpp"

namespace {

// A state file of the fuzz target's title whose five blocks hold these.
std::vector<std::uint8_t> state_file_seed(const std::vector<std::vector<std::uint8_t>>& blocks) {
  using namespace velmor::core::state;
  std::vector<std::uint8_t> file;
  // The fuzz target hands the same title to read_state_header and goes no further when the header
  // is refused, so the two values must stay equal for the blocks to be reached.
  put_state_header(file, 0x0004000000055D00);
  for (const auto& b : blocks) {
    if (!put_compressed(file, b)) return {};
  }
  return file;
}

// A declared size, then the LZ4 block of `data`.
std::vector<std::uint8_t> lz4_seed(std::uint32_t size, const std::vector<std::uint8_t>& data) {
  // The size is stored in host byte order, as the target reads it back with memcpy. It is
  // independent of data.size(), so a caller can declare a size the block does not match. If
  // compression fails, only these four bytes are returned.
  std::vector<std::uint8_t> out(4);
  std::memcpy(out.data(), &size, 4);
  const auto block = velmor::core::state::lz4_compress_block(data);
  if (block) out.insert(out.end(), block->begin(), block->end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmor::core::room;
  using M = WirelessMessage;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  const Mac mac{2, 0x56, 0x4D, 0, 0, 1};
  const ByteList leave = encode_wireless_message(M{M::Leave{}});
  bool ok = true;
  int n = 0;
  // One counter names the seeds of all targets, so a seed added in the middle renames those after
  // it. The 7 room, 17 wireless, 3 recording and 6 state seeds take 0 to 32, and system_seeds.cpp
  // uses 33. The write stands before `&& ok`, so one failure does not keep the remaining seeds
  // from being written.
  auto seed = [&](const char* target, const ByteList& bytes) {
    ok = velmor::testing::write_fuzz_seed(corpus, target, std::to_string(n++), bytes) && ok;
  };
  seed("room_message_fuzz", encode_to_room(ToRoom{ToRoom::Hello{1, "ab", "pw"}}));
  seed("room_message_fuzz", encode_to_room(ToRoom{ToRoom::Text{"text"}}));
  seed("room_message_fuzz", encode_to_room(ToRoom{ToRoom::Send{BROADCAST_MAC, leave}}));
  seed("room_message_fuzz", encode_from_room(FromRoom{FromRoom::Welcome{mac, "room"}}));
  seed("room_message_fuzz", encode_from_room(FromRoom{FromRoom::Refused{"the room is full"}}));
  seed("room_message_fuzz",
       encode_from_room(FromRoom{FromRoom::Members{{{"a", mac, ""}, {"b", mac, "x"}}}}));
  seed("room_message_fuzz", encode_from_room(FromRoom{FromRoom::Data{mac, leave}}));
  const std::vector<Peer> peers{{1, mac, {1, 2, 3}}, {2, mac, {}}};
  const M wireless[] = {
      {M::Beacon{1, {1, 2}}},
      {M::Join{7, true, {1}, {2}}},
      {M::Welcome{2, {3}, peers}},
      {M::Refused{}},
      {M::Peers{peers}},
      {M::Leave{}},
      {M::Data{1, 3, 1, 2, {1, 2, 3}}},
      {M::DlpOffer{Offer{0x0004000000123400, {1, 2}, 4096, 0, 3, true}}},
      {M::DlpJoin{{1, 2}}},
      {M::DlpTaken{2}},
      {M::DlpRefused{}},
      {M::DlpStart{}},
      {M::DlpNeed{true}},
      {M::DlpPiece{0, 4096, {1, 2, 3}}},
      {M::DlpReady{}},
      {M::DlpBegin{{1, 2, 3}}},
      {M::DlpLeave{}},
  };
  for (const auto& m : wireless) seed("wireless_message_fuzz", encode_wireless_message(m));
  // The lines differ in what a parser has to tell apart: 6, 8 or 10 fields, LF or CRLF, upper or
  // lower case hex digits, a signed clock, exponents, NaN and infinities.
  const std::string_view recordings[] = {
      "clock 3912345678901\n",
      "clock +5\r\n0 0 0.0 0.0 -1 -1\r\n7 FFFFFFFF -0.5 1 5 -1 0.25 1e-2\r\n",
      "clock 1\n0 4a1 0.5 -1.0 319 0 2.0 1e-5 0.25 -0.125\n100 0 NaN inf -1 -1 -inf 1e16 0 0\n",
  };
  for (const std::string_view text : recordings) {
    seed("replay_fuzz", ByteList(text.begin(), text.end()));
  }

  std::vector<std::uint8_t> text(300);
  // The index stays within the six characters, so the literal's closing zero is never copied; 300
  // bytes hold the word and its space 50 times.
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<std::uint8_t>("state "[i % 6]);
  const std::vector<std::uint8_t> zeros(4096, 0);
  std::vector<std::uint8_t> counting(2000);
  // The cast wraps modulo 256: i = 37 gives 259, stored as 3. The bytes repeat only after 256
  // positions.
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 7);
  seed("state_file_fuzz", state_file_seed({text, zeros, counting, {1, 2, 3}, {}}));
  seed("state_file_fuzz", state_file_seed({{}, {}, {}, {}, {}}));
  seed("state_file_fuzz", lz4_seed(static_cast<std::uint32_t>(text.size()), text));
  seed("state_file_fuzz", lz4_seed(4096, zeros));
  // The block holds 2000 bytes but declares 100, which leads the decoder to its output limit.
  seed("state_file_fuzz", lz4_seed(100, counting));
  // Written by hand: declared size 10, then token 0x10 with one literal 'a' and a match of 4 at
  // offset 1, then token 0x40 with four literals. That makes "aaaaabcde", 9 bytes, and ends in
  // fewer literals than the five the LZ4 format asks for.
  seed("state_file_fuzz", {10, 0, 0, 0, 0x10, 'a', 0x01, 0x00, 0x40, 'b', 'c', 'd', 'e'});
  return ok ? 0 : 1;
}
