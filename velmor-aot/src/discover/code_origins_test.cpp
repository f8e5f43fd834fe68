// Code origins over a table of functions: shared tails, touching and empty ranges, ranges off the
// text; every piece's hash is the FNV-1a of its bytes or, off the text, the offset basis.
#include "velmor-aot/src/discover/code_origins.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmor-base/src/fnv.hpp"

namespace velmor::aot::discover {
namespace {

// Text [0x100, 0x200).
CodeSegment origin_text() {
  CodeSegment text;
  text.base = 0x100;
  // Since 7 is odd, i * 7 modulo 256 takes a different value for each of the 256 bytes, so a piece
  // hashed at a wrong offset doesn't go unnoticed: byte 0x25 is 0x103 cut to 0x03.
  for (std::uint32_t i = 0; i < 0x100; ++i) text.bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return text;
}

std::string pieces_text(const CodeOrigins& o) {
  std::string s;
  for (const auto& p : o.pieces) s += fmt::format("[{:#x},{:#x}) ", p.start, p.end);
  return s;
}
std::string origins_text(const CodeOrigins& o) {
  std::string s;
  // Each origin prints as {first run, number of runs, start}, and each run as a half-open range of
  // piece indices. So {1,2,0x80} owns runs 1 and 2, which in the last case are [0,1) and [1,2),
  // pieces 0 and 1.
  for (const auto& f : o.origins) s += fmt::format("{{{},{},{:#x}}} ", f.first, f.count, f.start);
  for (const auto& r : o.runs) s += fmt::format("[{},{}) ", r.first, r.end);
  return s;
}

struct OriginsCase {
  const char* name;
  std::vector<OriginFunction> functions;
  const char* pieces;
  const char* origins;  // then the runs
};

// In the shared tail, the bounds 0x100, 0x120, 0x140 and 0x160 cut three pieces. The first
// function covers pieces 0 and 1, the second pieces 1 and 2, so the middle piece is hashed once
// yet belongs to both runs.
TEST(CodeOrigins, PiecesRunsAndHashes) {
  const OriginsCase cases[] = {
      {"a shared tail",
       {{0x100, {{0x100, 0x140}}}, {0x120, {{0x120, 0x160}}}},
       "[0x100,0x120) [0x120,0x140) [0x140,0x160) ",
       "{0,1,0x100} {1,1,0x120} [0,2) [1,3) "},
      {"touching ranges of one function merge",
       {{0x180, {{0x190, 0x1A0}, {0x180, 0x190}, {0x185, 0x186}}}},
       "[0x180,0x1a0) ",
       "{0,1,0x180} [0,1) "},
      {"touching functions form one span cut between them",
       {{0x100, {{0x100, 0x110}}}, {0x110, {{0x110, 0x120}}}},
       "[0x100,0x110) [0x110,0x120) ",
       "{0,1,0x100} {1,1,0x110} [0,1) [1,2) "},
      {"empty ranges are dropped",
       {{0x100, {{0x140, 0x140}, {0x150, 0x148}}}, {0x160, {{0x160, 0x170}}}},
       "[0x160,0x170) ",
       "{0,0,0x100} {0,1,0x160} [0,1) "},
      {"no ranges at all",
       {{0x100, {}}, {0x104, {{0x104, 0x104}}}},
       "",
       "{0,0,0x100} {0,0,0x104} "},
      {"ranges off the text",
       {{0x1F0, {{0x1F0, 0x210}}}, {0x80, {{0x80, 0x90}, {0x100, 0x104}}}},
       "[0x80,0x90) [0x100,0x104) [0x1f0,0x210) ",
       "{0,1,0x1f0} {1,2,0x80} [2,3) [0,1) [1,2) "},
  };
  const CodeSegment text = origin_text();
  for (const OriginsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CodeOrigins o = build_code_origins(text, c.functions, {7, 8});
    EXPECT_EQ(pieces_text(o), c.pieces);
    EXPECT_EQ(origins_text(o), c.origins);
    EXPECT_EQ(o.owners, (std::vector<std::uint32_t>{7, 8}));
    for (const auto& p : o.pieces) {
      // One byte off the text is enough to lose the hash: [0x1f0,0x210) starts inside but ends
      // past 0x200, so the basis is expected for the whole piece.
      const bool inside = p.start >= 0x100 && p.end <= 0x200;
      const std::span<const std::uint8_t> bytes(text.bytes);
      EXPECT_EQ(p.hash, inside ? base::fnv1a64(bytes.subspan(p.start - 0x100, p.end - p.start))
                               : base::FNV_OFFSET_BASIS)
          << std::hex << p.start;
    }
  }
}

}  // namespace
}  // namespace velmor::aot::discover
