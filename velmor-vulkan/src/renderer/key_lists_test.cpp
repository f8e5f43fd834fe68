// The title's pipeline lists: the three forms read in order with rejected records and repeats
// left out, and appends that make no empty file and cut a torn record first.
#include "velmor-vulkan/src/renderer/key_lists.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/fixtures/log_lines.hpp"
#include "testing/fixtures/temp_folder.hpp"
#include "velmor-vulkan/src/renderer/key_record.hpp"

namespace velmor::vulkan::renderer {
namespace {

namespace fs = std::filesystem;

// Fragment words start at id * 100, so keys of different ids differ in every word: id 1 gives 100
// to 131, id 2 gives 200 to 231. Logic operation 15 is stored as 16, the highest byte the reader
// accepts.
PipelineKey listed_key(std::uint32_t id, VertexStage vertex = VertexStage::placed()) {
  PipelineKey k;
  k.blend = 0x76540302;
  k.logic_op = 15;
  k.write_mask = 0xB;
  k.depth = true;
  k.vertex = vertex;
  for (std::size_t i = 0; i < FRAGMENT_WORDS; ++i) k.fragment[i] = id * 100 + std::uint32_t(i);
  return k;
}

std::vector<std::uint8_t> key_records_of(const std::vector<PipelineKey>& keys) {
  std::vector<std::uint8_t> out;
  for (const PipelineKey& k : keys) append_key_record(out, k);
  return out;
}

// The key's record in the oldest form: words 30 and 31 left out.
std::vector<std::uint8_t> old_key_record_of(const PipelineKey& k) {
  std::vector<std::uint8_t> r = key_records_of({k});
  // The two words are the last 8 of the 140 bytes, so shortening the record to 132 drops exactly
  // them.
  r.resize(OLD_KEY_RECORD_BYTES);
  return r;
}

void write_key_list_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A missing file counts as 0 bytes, so a size check fails as an ordinary mismatch and throws
// nothing.
std::uintmax_t key_list_size(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

class KeyLists : public ::testing::Test {
 protected:
  // Only the path is needed: these tests write the lists beside it and never the cache file
  // itself.
  void SetUp() override { cache = folder.path() / "0004000000ABCDEF.bin"; }
  velmor::testing::TempFolder folder;
  fs::path cache;
};

TEST_F(KeyLists, OldThenCurrentRecordsWithoutRepeatsOrRejects) {
  const PipelineKey a = listed_key(1);
  const PipelineKey b = listed_key(2, VertexStage::interpreted());
  const PipelineKey c = listed_key(3);
  PipelineKey a_old = a;  // as "keys" holds it
  a_old.fragment[30] = 0;
  a_old.fragment[31] = 0;
  PipelineKey b_old = b;
  b_old.fragment[30] = 0;
  b_old.fragment[31] = 0;

  // "keys": two records (264 bytes).
  std::vector<std::uint8_t> old_list = old_key_record_of(a);
  const auto second = old_key_record_of(b);
  old_list.insert(old_list.end(), second.begin(), second.end());
  write_key_list_file(key_list_path(cache, "keys"), old_list);
  // "keys32": c, b's old form again, a record of vertex byte 3 and one of logic byte 17, and a
  // torn tail.
  std::vector<std::uint8_t> list = key_records_of({c, b_old, listed_key(4), listed_key(5), a});
  // Byte 7 of the third record, listed_key(4): kinds above 1 are refused in this form.
  list[2 * KEY_RECORD_BYTES + 7] = 3;
  // Byte 5 of the fourth record, listed_key(5), one above the highest accepted value of 16.
  list[3 * KEY_RECORD_BYTES + 5] = 17;
  // Five records make 700 bytes; the 10 zero bytes after them are too few for a sixth.
  list.resize(list.size() + 10);
  write_key_list_file(key_list_path(cache, "keys32"), list);

  // "keys" gives a_old and b_old. Of "keys32", c is new, b_old is a repeat, the two altered
  // records are refused, and a is kept: its words 30 and 31 are 130 and 131 where a_old has 0, so
  // the two are different keys.
  EXPECT_EQ(read_key_lists(true, cache), (std::vector<PipelineKey>{a_old, b_old, c, a}));
  // Another stem names other list files, and as none exist the result is empty.
  EXPECT_TRUE(read_key_lists(true, folder.path() / "none.bin").empty());
}

TEST_F(KeyLists, TheCurrentFormAloneAndItsFieldsReadBack) {
  // No blend and no logic operation are set, so this covers the absent forms, stored as 0 and read
  // back as absent. Word 31 fills bytes 136 to 139, the end of the record.
  PipelineKey plain;
  plain.write_mask = 15;
  plain.fragment[31] = 0xDEADBEEF;
  std::vector<std::uint8_t> list = key_records_of({plain});
  // One whole record and 10 bytes of a second, which the reader must leave out.
  list.resize(150);
  write_key_list_file(key_list_path(cache, "keys32"), list);
  EXPECT_EQ(read_key_lists(false, cache), std::vector<PipelineKey>{plain});
}

TEST_F(KeyLists, TranslatedPairsIgnoreTheVertexByte) {
  const ProgramKey p1{.reach_hash = 0x0102030405060708, .entry_point = 0x44, .semantics = {9, 8}};
  // The entry point alone differs, which is enough to make the same key with p2 a pair of its own.
  ProgramKey p2 = p1;
  p2.entry_point = 0x48;
  PipelineKey k = listed_key(1);
  std::vector<std::uint8_t> list;
  append_translated_key_record(list, k, p1);
  append_translated_key_record(list, k, p2);
  append_translated_key_record(list, k, p1);  // a repeat
  append_translated_key_record(list, listed_key(2), p1);
  // The fourth record starts at 3 * 248 = 744, so this is byte 749, its logic-op byte.
  list[3 * TRANSLATED_KEY_RECORD_BYTES + 5] = 17;  // rejected
  append_translated_key_record(list, listed_key(3), p2);
  // The same byte of a "keys32" record would have it refused; here the key must still come back
  // equal to listed_key(3), with its placed vertices.
  list[4 * TRANSLATED_KEY_RECORD_BYTES + 7] = 9;  // not looked at
  write_key_list_file(key_list_path(cache, "keystr"), list);

  const auto pairs = read_translated_key_list(cache);
  PipelineKey k3 = listed_key(3);
  // Five records less one repeat and one refused leave three, in file order.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, k);
  EXPECT_EQ(pairs[0].second, p1);
  EXPECT_EQ(pairs[1].second, p2);
  EXPECT_EQ(pairs[2].first, k3);
  EXPECT_EQ(pairs[2].second, p2);
}

TEST_F(KeyLists, AppendsCutATornRecordAndMakeNoEmptyFile) {
  const fs::path keys32 = key_list_path(cache, "keys32");
  const fs::path keystr = key_list_path(cache, "keystr");
  std::vector<std::uint8_t> list = key_records_of({listed_key(1)});
  list.resize(150);  // a record and a torn one
  write_key_list_file(keys32, list);
  append_key_records(cache, key_records_of({listed_key(2)}), {});
  // The 150 bytes are cut to 140, then one record of 140 is added. Without the cut the size would
  // be 290 and the second key would be read from the wrong offset.
  EXPECT_EQ(key_list_size(keys32), 280u);
  EXPECT_EQ(read_key_lists(false, cache), (std::vector<PipelineKey>{listed_key(1), listed_key(2)}));
  EXPECT_FALSE(fs::exists(keystr));

  // A folder of its own, made on the way; an empty side is never created.
  const fs::path nested = folder.path() / "new" / "0004000000ABCDEF.bin";
  std::vector<std::uint8_t> translated;
  append_translated_key_record(translated, listed_key(3), ProgramKey{});
  // The parent folder "new" does not exist yet, so the append has to create it before it can open
  // the list.
  append_key_records(nested, {}, translated);
  EXPECT_FALSE(fs::exists(key_list_path(nested, "keys32")));
  EXPECT_EQ(key_list_size(key_list_path(nested, "keystr")), TRANSLATED_KEY_RECORD_BYTES);
}

TEST_F(KeyLists, AFailedAppendIsLoggedAndTheOtherListWritten) {
  velmor::testing::keep_log_lines("velmor_gpu::raster::hardware");
  log::set_filter("info");
  (void)velmor::testing::take_log_lines("velmor_gpu::raster::hardware");
  const fs::path keys32 = key_list_path(cache, "keys32");
  // Opening a directory for writing fails, which makes the append to "keys32" fail while its
  // parent folder stays writable for "keystr".
  fs::create_directory(keys32);  // in the way of the file
  std::vector<std::uint8_t> translated;
  append_translated_key_record(translated, listed_key(3), ProgramKey{});
  append_key_records(cache, key_records_of({listed_key(1)}), translated);
  const auto lines = velmor::testing::take_log_lines("velmor_gpu::raster::hardware");
  // One line for the failed list and none for the one that was written.
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, as the rest is the system's own error text.
  EXPECT_TRUE(
      lines[0].starts_with("could not keep the pipelines used in " + keys32.string() + ", "))
      << lines[0];
  // "keystr" comes after "keys32" in the append loop, so its full record shows that the earlier
  // failure did not stop the loop.
  EXPECT_EQ(key_list_size(key_list_path(cache, "keystr")), TRANSLATED_KEY_RECORD_BYTES);
}

}  // namespace
}  // namespace velmor::vulkan::renderer
