// Tests of the saved file-system service and its open files as bytes: golden forms, round
// trips, the refusals of both readers and the host paths that must stay inside the storage
// folder.
#include "velmor-core/src/services/fs/fs_saved.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/fixtures/temp_folder.hpp"
#include "velmor-core/src/services/fs/open_files_saved.hpp"

namespace velmor::core::services {
namespace {

using Buffer = std::vector<std::uint8_t>;
using base::WireError;
using base::WireReader;
using base::WireWriter;
namespace fsys = std::filesystem;

const fsys::path SAVED_ROOT = "/data/a/user";
const fsys::path LOADING_ROOT = "/data/b/user";

// The check is an EXPECT because an ASSERT can only stand in a function that returns void. A
// failed write is reported and the bytes written so far are still returned.
Buffer fs_bytes(const Fs& fs) {
  WireWriter w;
  EXPECT_TRUE(write_fs_state(w, fs));
  return w.take();
}

// Compares the parts of the state that are saved; `files` and `dlc` are left out. Equal sizes plus
// every key of `a` being found in `b` prove that the two key sets match. A failed ASSERT leaves
// only this helper, so the calling test goes on.
void expect_same_fs(const Fs& a, const Fs& b) {
  EXPECT_EQ(a.storage_root, b.storage_root);
  EXPECT_EQ(a.read_buffer, b.read_buffer);
  ASSERT_EQ(a.archives.size(), b.archives.size());
  for (const auto& [handle, archive] : a.archives) {
    // This must come before `at`, which throws on a missing key.
    ASSERT_TRUE(b.archives.contains(handle)) << handle;
    const fs::Archive& other = b.archives.at(handle);
    EXPECT_EQ(archive.id, other.id);
    EXPECT_EQ(archive.binary_path, other.binary_path);
    EXPECT_EQ(archive.host_folder, other.host_folder);
  }
  ASSERT_EQ(a.directories.size(), b.directories.size());
  for (const auto& [id, directory] : a.directories) {
    ASSERT_TRUE(b.directories.contains(id)) << id;
    EXPECT_EQ(directory.entries, b.directories.at(id).entries);
    EXPECT_EQ(directory.position, b.directories.at(id).position);
  }
  EXPECT_EQ(a.next_archive_handle, b.next_archive_handle);
  EXPECT_EQ(a.busy_until, b.busy_until);
  EXPECT_EQ(a.next_file_id, b.next_file_id);
  EXPECT_EQ(a.next_directory_id, b.next_directory_id);
  EXPECT_EQ(a.priority, b.priority);
}

TEST(FsSaved, AFreshServiceIsNineZeroBytesAndReadsBackEqual) {
  const Fs fresh = new_fs_state(fsys::path("/data/a"));
  const Buffer bytes = fs_bytes(fresh);
  // The parentheses matter: `Buffer(9, 0)` is nine zero bytes, while braces would make the two
  // bytes 9 and 0. Empty maps and zero counters take one byte each, and the storage root is not
  // among them, although `fresh` has one.
  EXPECT_EQ(bytes, Buffer(9, 0));
  WireReader r(bytes);
  auto back = read_fs_state(r, LOADING_ROOT);
  ASSERT_TRUE(back);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(back->storage_root.empty());
  // The load then moves the running storage folder in.
  back->storage_root = fresh.storage_root;
  expect_same_fs(*back, fresh);
}

TEST(FsSaved, EveryFieldRoundTripsInItsWireOrderAndFoldersFollowTheRunningRoot) {
  Fs fs;
  fs.storage_root = SAVED_ROOT;
  // The four archives cover the combinations that differ on the wire: a folder below the root, a
  // binary path without a folder, neither of the two, and the root itself, whose relative path has
  // no components.
  fs.archives[3] = fs::Archive{SAVED_ROOT / "sdmc", std::nullopt, 9};
  fs.archives[7] =
      fs::Archive{std::nullopt, fs::BinaryPath12{0x000F7E00, 0x00040000, 255}, 0x2345678A};
  fs.archives[8] = fs::Archive{std::nullopt, std::nullopt, 3};
  fs.archives[9] = fs::Archive{SAVED_ROOT, std::nullopt, 9};
  // The initializer gives name, size, is_directory, which is not the wire order. Position 2 of two
  // entries is a listing read to its end, the highest position the reader accepts.
  fs.directories[2] = fs::OpenDirectory{{{"b", 0, true}, {"a.bin", 300, false}}, 2};
  fs.next_archive_handle = 9;
  fs.next_file_id = 0x11;
  fs.next_directory_id = 2;
  fs.priority = 5;
  // The first tick needs more than 32 bits, so a writer or reader that cut it to a u32 would fail
  // the comparison at the end.
  fs.busy_until = {0x123456789A, 1};
  fs.read_buffer = {1, 2, 3};

  // Archives are kept in a map ordered by handle, so handle 3 follows the count byte 04 whatever
  // order they were inserted in.
  const Buffer bytes = fs_bytes(fs);
  // The first archive: handle 3, id 9, no binary path, the folder "sdmc" relative to the root.
  EXPECT_EQ(Buffer(bytes.begin(), bytes.begin() + 10),
            (Buffer{0x04, 0x03, 0x09, 0x00, 0x01, 0x04, 's', 'd', 'm', 'c'}));
  // The binary path: low word, high word, then the media byte raw.
  const Buffer binary = {0x07, 0x8A, 0xCF, 0x95, 0x9A, 0x02, 0x01, 0x80,
                         0xFC, 0x3D, 0x80, 0x80, 0x10, 0xFF, 0x00};
  // Numbers are split into groups of seven bits, lowest first, with the top bit set on each byte
  // but the last. The id 0x2345678A becomes 8A CF 95 9A 02, 0x000F7E00 becomes 80 FC 3D and
  // 0x00040000 becomes 80 80 10. The media value 255 stays one byte FF, where a varint would need
  // two. The closing 00 says that there is no host folder.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), binary.begin(), binary.end()), bytes.end());
  // A listing record is name, is_directory, size.
  const Buffer record = {0x05, 'a', '.', 'b', 'i', 'n', 0x00, 0xAC, 0x02};
  // The size 300 is 2 * 128 + 44, so it is written as AC (44 with the top bit set) and then 02.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), record.begin(), record.end()), bytes.end());

  WireReader r(bytes);
  auto back = read_fs_state(r, LOADING_ROOT);
  ASSERT_TRUE(back) << static_cast<int>(back.error());
  EXPECT_EQ(r.remaining(), 0u);
  // The bytes hold only "sdmc", so the folder comes back below the root handed to the reader and
  // not below the one it was saved from.
  EXPECT_EQ(back->archives.at(3).host_folder, LOADING_ROOT / "sdmc");
  EXPECT_EQ(back->archives.at(9).host_folder, LOADING_ROOT);
  // The folders under the loading root have been checked above. They are set back to the saved
  // root here so that the remaining fields can be compared in one call.
  back->storage_root = SAVED_ROOT;
  back->archives.at(3).host_folder = SAVED_ROOT / "sdmc";
  back->archives.at(9).host_folder = SAVED_ROOT;
  expect_same_fs(*back, fs);
}

// Field 1 holding one archive pair (handle 1, id 9, no binary path, the tag byte given), then
// the other eight fields zero.
Buffer one_archive(std::uint8_t host_tag, const std::string& folder = "sdmc") {
  Buffer b = {0x01, 0x01, 0x09, 0x00, host_tag};
  if (host_tag == 1) {
    // One byte is a whole varint only for lengths below 128, so callers must keep the folder
    // shorter than that.
    b.push_back(static_cast<std::uint8_t>(folder.size()));
    b.insert(b.end(), folder.begin(), folder.end());
  }
  b.insert(b.end(), 8, 0x00);
  return b;
}

// Field 4 holding directory 1 with the records "a" and "b" (b's is_directory byte given) and
// the read position given.
Buffer one_directory(std::uint8_t second_is_directory, std::uint8_t next_entry) {
  Buffer b = {0x00,
              0x00,
              0x00,
              0x01,
              0x01,
              0x02,
              0x01,
              'a',
              0x00,
              0x00,
              0x01,
              'b',
              second_is_directory,
              0x00,
              next_entry};
  // Three zero fields stand before the directories and five after them, which makes nine fields in
  // all.
  b.insert(b.end(), 5, 0x00);
  return b;
}

// An open-file list of one entry: id 1, name "f", the variant index and its payload.
Buffer one_open_file(std::uint8_t variant, const Buffer& payload) {
  // The bytes are the count 1, the id 1, the name length 1, the name and the variant index. The
  // payload ends the input, so a payload that is too short makes the reader run out of bytes.
  Buffer b = {0x01, 0x01, 0x01, 'f', variant};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Buffer host_file_payload(const std::string& path) {
  // The single length byte is valid only for paths under 128 bytes; the test that passes a scratch
  // path asserts this first.
  Buffer b = {static_cast<std::uint8_t>(path.size())};
  b.insert(b.end(), path.begin(), path.end());
  return b;
}

enum class Reader : std::uint8_t { FsState, OpenFiles };

struct ReadCase {
  const char* what;
  Reader reader;
  Buffer bytes;
  std::optional<WireError> error;  // none: it loads
};

TEST(FsSaved, ReadersRefuseWhatTheyCannotDecodeOrWouldLeaveTheStorageFolder) {
  // The storage folder and the paths leaving it lie in a scratch folder: a system file's name
  // reached through "..", and absolute paths to it, each a decoy.
  const velmor::testing::TempFolder scratch;
  // The root lies two levels below the scratch folder, so "../../etc/passwd" taken from it would
  // reach the decoy exactly. A reader that followed such a path would find a real file.
  const fsys::path root = scratch.path() / "b" / "user";
  fsys::create_directories(root / "sdmc");
  const fsys::path decoy = scratch.path() / "etc" / "passwd";
  fsys::create_directories(decoy.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // readers run.
  std::ofstream(decoy) << "decoy";
  const std::string decoy_folder = decoy.parent_path().string();
  ASSERT_LT(decoy.string().size(), 128U);  // one length byte
  // Each refusal has a near neighbour that loads, such as position 3 against 2 of two entries. In
  // the u32 case four bytes carry 28 bits, leaving four for the fifth, so 0x10 there would set bit
  // 32. The count FF FF FF FF 0F is a valid 0xFFFFFFFF, and is refused because the input ends. The
  // name with a NUL passes its length 5, as the string would otherwise stop at "..". In the text
  // that is not UTF-8, C3 opens a two-byte sequence that "(" cannot continue.
  const std::vector<ReadCase> cases = {
      {"is_directory 2", Reader::FsState, one_directory(2, 0), WireError::bad_bool},
      {"next_entry 3 of two", Reader::FsState, one_directory(1, 3), WireError::bad_value},
      {"next_entry 2 of two", Reader::FsState, one_directory(1, 2), std::nullopt},
      {"host_folder tag 2", Reader::FsState, one_archive(2), WireError::bad_option_tag},
      {"host_folder absent", Reader::FsState, one_archive(0), std::nullopt},
      {"host_folder leaving", Reader::FsState, one_archive(1, "sdmc/../.."), WireError::bad_value},
      {"host_folder absolute", Reader::FsState, one_archive(1, decoy_folder), WireError::bad_value},
      {"host_folder ends early", Reader::FsState, Buffer{0x01, 0x01, 0x09, 0x00, 0x01, 0x04, 's'},
       WireError::end_of_input},
      {"variant index 4", Reader::OpenFiles, one_open_file(4, {}), WireError::bad_value},
      {"host file ../../etc/passwd", Reader::OpenFiles,
       one_open_file(1, host_file_payload("../../etc/passwd")), WireError::bad_value},
      {"host file absolute", Reader::OpenFiles, one_open_file(1, host_file_payload(decoy.string())),
       WireError::bad_value},
      {"host file a//b", Reader::OpenFiles, one_open_file(1, host_file_payload("a//b")),
       WireError::bad_value},
      {"host file c:x", Reader::OpenFiles, one_open_file(1, host_file_payload("c:x")),
       WireError::bad_value},
      {"host file a/./b", Reader::OpenFiles, one_open_file(1, host_file_payload("a/./b")),
       WireError::bad_value},
      {"host file a/", Reader::OpenFiles, one_open_file(1, host_file_payload("a/")),
       WireError::bad_value},
      {"host file with a NUL", Reader::OpenFiles,
       one_open_file(1, host_file_payload(std::string("..\0/x", 5))), WireError::bad_value},
      {"host file sdmc/save.bin", Reader::OpenFiles,
       one_open_file(1, host_file_payload("sdmc/save.bin")), std::nullopt},
      {"host file not UTF-8", Reader::OpenFiles, one_open_file(1, host_file_payload("\xC3(")),
       WireError::bad_utf8},
      {"bytes past the input", Reader::OpenFiles, one_open_file(2, {0x05, 1, 2}),
       WireError::end_of_input},
      {"layered file", Reader::OpenFiles, one_open_file(3, {0x00, 0x00}), std::nullopt},
      {"a u32 index with a fifth byte above 15", Reader::OpenFiles,
       one_open_file(0, {0x80, 0x80, 0x80, 0x80, 0x10, 0x00, 0x00}), WireError::bad_varint},
      {"a count that the input cannot hold", Reader::OpenFiles,
       Buffer{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, WireError::end_of_input},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    WireReader r(c.bytes);
    // Stays empty when the reader succeeds, so one comparison covers both the refusals and the
    // cases that must load.
    std::optional<WireError> error;
    if (c.reader == Reader::FsState) {
      const auto fs = read_fs_state(r, root);
      if (!fs) error = fs.error();
    } else {
      // This reader is given no root, so it has to judge a host path by its text alone.
      const auto files = read_saved_open_files(r);
      if (!files) error = files.error();
    }
    EXPECT_EQ(error, c.error);
    if (!c.error) {
      // Only a successful read must use up its input; a refusal may stop at any byte.
      EXPECT_EQ(r.remaining(), 0u);
    }
  }
  // Reading a saved state must not touch the files it names, so the decoy still holds its text
  // after all cases.
  std::ifstream kept(decoy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "decoy");
}

TEST(FsSaved, TwoArchivePairsWithOneHandleLeaveTheSecond) {
  // Both pairs carry handle 5, the first with id 9 and the second with id 4. The reader takes the
  // repeat without an error and the later pair replaces the earlier.
  const Buffer bytes = {0x02, 0x05, 0x09, 0x00, 0x00, 0x05, 0x04, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  WireReader r(bytes);
  const auto fs = read_fs_state(r, LOADING_ROOT);
  ASSERT_TRUE(fs);
  ASSERT_EQ(fs->archives.size(), 1u);
  EXPECT_EQ(fs->archives.at(5).id, 4u);
}

TEST(FsSaved, HostFoldersOutsideTheRootOrNotTextFailTheSaveAndWriteNothing) {
  // "/data/a/username" begins with the characters of "/data/a/user" but is not below it, so a
  // plain string prefix test would let it through. The folder above the root comes to
  // "/data/a/sdmc" once its ".." is resolved.
  const std::vector<std::pair<const char*, fsys::path>> folders = {
      {"not UTF-8", SAVED_ROOT / "sdmc" / "\xFF\xFE"},
      {"elsewhere", "/data/other/user/sdmc"},
      {"above the root", SAVED_ROOT / ".." / "sdmc"},
      {"a prefix of a name", "/data/a/username"},
  };
  for (const auto& [what, folder] : folders) {
    SCOPED_TRACE(what);
    Fs fs;
    fs.storage_root = SAVED_ROOT;
    fs.archives[1] = fs::Archive{folder, std::nullopt, 9};
    WireWriter w;
    // A byte already in the writer shows both halves of the rule: a failed save leaves nothing of
    // its own behind, not even the archive count, and keeps what was there before.
    w.put_u8(0x77);
    const auto written = write_fs_state(w, fs);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), WireError::host_path);
    EXPECT_EQ(w.bytes(), Buffer{0x77});
  }
}

TEST(FsSaved, OpenFileListsRoundTripAndAnEmptyOneIsOneZero) {
  WireWriter empty;
  ASSERT_TRUE(write_saved_open_files(empty, {}));
  EXPECT_EQ(empty.bytes(), Buffer{0x00});

  // One entry for each of the four source variants, in the order of their wire indices 0 to 3. The
  // id 0x80 is the smallest number whose varint takes two bytes.
  const SavedOpenFiles files = {
      {1, SavedOpenFile{"romfs:/", SavedFileSource{SavedFileSource::ImageRange{0, 0x1000, 0x300}}}},
      {2, SavedOpenFile{"/save.bin",
                        SavedFileSource{SavedFileSource::HostFile{{"sdmc", "save.bin"}}}}},
      {3, SavedOpenFile{"exefs:/.code", SavedFileSource{SavedFileSource::Bytes{{0xC0, 0xC1}}}}},
      {0x80, SavedOpenFile{"patch:/", SavedFileSource{SavedFileSource::LayeredFile{1, 1}}}},
  };
  WireWriter w;
  ASSERT_TRUE(write_saved_open_files(w, files));
  // The entry reads id 2, name length 9, the name, variant 1, path length 13 and the path. The two
  // pieces "sdmc" and "save.bin" are joined by one "/": 4 + 1 + 8 = 13.
  const Buffer host = {0x02, 0x09, '/', 's', 'a', 'v', 'e', '.', 'b', 'i', 'n', 0x01, 0x0D,
                       's',  'd',  'm', 'c', '/', 's', 'a', 'v', 'e', '.', 'b', 'i',  'n'};
  EXPECT_NE(std::search(w.bytes().begin(), w.bytes().end(), host.begin(), host.end()),
            w.bytes().end());
  WireReader r(w.bytes());
  const auto back = read_saved_open_files(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, files);
  EXPECT_EQ(r.remaining(), 0u);

  // A piece that is not text cannot be written: 13, and nothing appended.
  const SavedOpenFiles bad = {
      {1, SavedOpenFile{"/x", SavedFileSource{SavedFileSource::HostFile{{"sdmc", "\xFF"}}}}}};
  WireWriter refused;
  const auto written = write_saved_open_files(refused, bad);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), WireError::host_path);
  EXPECT_TRUE(refused.bytes().empty());
}

}  // namespace
}  // namespace velmor::core::services
