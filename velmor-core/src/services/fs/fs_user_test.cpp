// fs:USER requests built by hand and sent through the dispatcher, on a temporary storage root;
// the host folder is checked after each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "velmor-core/src/services/host_archive/format_info.hpp"
#include "velmor-core/testing/services/fs/fs_session_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using namespace fs_session_test_fixture;
namespace fsys = std::filesystem;

// Three guest buffers, 0x1000 bytes apart, so that the archive path, the path and the rename
// target of one request do not overwrite each other.
constexpr std::uint32_t ARCHIVE_PATH = GUEST + 0x100000;
constexpr std::uint32_t PATH = GUEST + 0x101000;
constexpr std::uint32_t TARGET_PATH = GUEST + 0x102000;
// Archive ids as the requests carry them.
constexpr std::uint32_t SAVE = 4;
constexpr std::uint32_t EXT = 6;
constexpr std::uint32_t SHARED_EXT = 7;
constexpr std::uint32_t SYSTEM_SAVE = 8;
constexpr std::uint32_t SDMC = 9;
// Result words the replies are compared with, from the least to the most often argued over case:
// BAD_HANDLE is a handle that is not open, NO_FOLDER an open archive without a host folder.
constexpr std::uint32_t BAD_HANDLE = 0xC8A0445A;
constexpr std::uint32_t NO_FOLDER = 0xE0C04702;
constexpr std::uint32_t NOT_FORMATTED = 0xC8A04554;
constexpr std::uint32_t NO_EXTDATA = 0xC8A04478;
constexpr std::uint32_t INVALID = 0xE0E046BE;

// A missing file reads as an empty string, so a comparison with expected content also fails when
// the file is not there.
std::string read_text(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sends raw command words and reads the reply words back. The storage root is a "user" folder
// below the temporary root that does not exist at first, so a case can check that a command
// created nothing on the host.
class FsUser : public FsSessionTest {
 protected:
  void SetUp() override {
    FsSessionTest::SetUp();
    // Has to follow the base SetUp, which provides the root and the service state used here.
    fs().storage_root = root / "user";
    save = root / "user" / "savedata" / "00040000000F7E00";
  }

  // The request goes through the dispatcher and the port table, as a title's would.
  void user(std::initializer_list<std::uint32_t> request) { send("fs:USER", request); }

  // An ASCII path with its NUL at the address; its size counts the NUL.
  std::uint32_t put_path(std::uint32_t address, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    put_guest(address, bytes);
    return static_cast<std::uint32_t>(bytes.size());
  }
  // Writes the words four bytes apart and returns the size in bytes, so three words give 12. An
  // empty list writes nothing and gives 0.
  std::uint32_t put_words(std::uint32_t address, const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      system->memory->write_u32(address + static_cast<std::uint32_t>(4 * i), words[i]);
    }
    return static_cast<std::uint32_t>(4 * words.size());
  }

  // OpenArchive: the result word, and the handle on success.
  std::uint32_t open_archive(std::uint32_t id, const std::vector<std::uint32_t>& path = {}) {
    const std::uint32_t size = put_words(ARCHIVE_PATH, path);
    // The size appears twice, as a plain word and in the descriptor above bit 14: for 12 bytes the
    // descriptor is 0x30000 | 0x802 = 0x30802. Without path words the type is EMPTY and the size
    // 0.
    user({0x080C00C2, id, path.empty() ? EMPTY : BINARY, size, (size << 14) | 0x802, ARCHIVE_PATH});
    return word(1);
  }
  // The low word comes first, in word 2. Meaningful only right after a successful open, since the
  // next reply overwrites the buffer.
  std::uint64_t handle() const { return std::uint64_t{word(2)} | (std::uint64_t{word(3)} << 32); }
  // For cases that need the archive open. The header 0x080C00C0 announces three words, the result
  // and the two halves of the handle.
  std::uint64_t opened_archive(std::uint32_t id, const std::vector<std::uint32_t>& path = {}) {
    EXPECT_EQ(open_archive(id, path), 0u);
    EXPECT_EQ(word(0), 0x080C00C0u);
    return handle();
  }
  // Formats the title's own save data. The last word of the request is the duplicate-data flag,
  // which get-format-info later gives back as 1.
  void format_own_save(std::uint32_t blocks = 0x10, std::uint32_t dirs = 5,
                       std::uint32_t files = 7) {
    user({0x080F0180, blocks, dirs, files, 0, 0, 1});
    EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x080F0040, 0}));
  }

  // Handles and file sizes are 64 bits wide and travel as two words, the low one first.
  static std::uint32_t lo(std::uint64_t h) { return static_cast<std::uint32_t>(h); }
  static std::uint32_t hi(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

  // The path commands, each with its words at the positions the title uses.
  void open_file(std::uint64_t archive, const std::string& path, std::uint32_t flags) {
    // The size includes the NUL: "/x" is 3 bytes, which makes the descriptor 0xC000 | 0x802 =
    // 0xC802.
    const std::uint32_t n = put_path(PATH, path);
    user({0x080201C2, 0, lo(archive), hi(archive), ASCII, n, flags, 0, (n << 14) | 0x802, PATH});
  }
  // The three delete commands share one layout and differ in the id in the upper half of the
  // header: 0x0804 gives 0x08040142.
  void delete_path(std::uint16_t id, std::uint64_t archive, const std::string& path) {
    const std::uint32_t n = put_path(PATH, path);
    user({(std::uint32_t{id} << 16) | 0x0142, 0, lo(archive), hi(archive), ASCII, n,
          (n << 14) | 0x402, PATH});
  }
  // The two paths need separate buffers, because both must be in guest memory when the command
  // runs. Each has its own descriptor at the end, the source's first.
  void rename(std::uint16_t id, std::uint64_t source, const std::string& from, std::uint64_t target,
              const std::string& to) {
    const std::uint32_t n = put_path(PATH, from);
    const std::uint32_t m = put_path(TARGET_PATH, to);
    user({(std::uint32_t{id} << 16) | 0x0244, 0, lo(source), hi(source), ASCII, n, lo(target),
          hi(target), ASCII, m, (n << 14) | 0x402, PATH, (m << 14) | 0x802, TARGET_PATH});
  }
  void create_file(std::uint64_t archive, const std::string& path, std::uint64_t size) {
    const std::uint32_t n = put_path(PATH, path);
    user({0x08080202, 0, lo(archive), hi(archive), ASCII, n, 0, lo(size), hi(size),
          (n << 14) | 0x402, PATH});
  }
  void create_directory(std::uint64_t archive, const std::string& path) {
    const std::uint32_t n = put_path(PATH, path);
    user({0x08090182, 0, lo(archive), hi(archive), ASCII, n, 0, (n << 14) | 0x402, PATH});
  }
  // The handle starts at word 1 here; the other path commands have one more word in front of it.
  void open_directory(std::uint64_t archive, const std::string& path) {
    const std::uint32_t n = put_path(PATH, path);
    user({0x080B0102, lo(archive), hi(archive), ASCII, n, (n << 14) | 0x402, PATH});
  }

  // What the save folder holds, as relative paths with a slash after directories. Sorted, because
  // directory iteration has no fixed order. The iterator throws if the folder does not exist, so
  // the save data must be formatted first.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::recursive_directory_iterator(save)) {
      out.push_back(fsys::relative(e.path(), save).string() + (e.is_directory() ? "/" : ""));
    }
    std::ranges::sort(out);
    return out;
  }

  // The host folder where the title's save data must appear. Its format record lies beside it
  // under the same name plus ".format", so tree() does not list it.
  fsys::path save;
};

// Handles count up from 1 with each successful open. The refused open at the start takes no
// number, which is why the first success still gets 1.
TEST_F(FsUser, SaveDataOpensOnlyOnceFormattedAndHandlesGrow) {
  EXPECT_EQ(open_archive(SAVE), NOT_FORMATTED);
  // A refused open answers with the result alone, so the header announces one word and there is no
  // handle to read.
  EXPECT_EQ(word(0), 0x080C0040u);
  EXPECT_FALSE(fsys::exists(save));

  format_own_save();
  EXPECT_TRUE(fsys::is_directory(save));
  EXPECT_EQ(fsys::file_size(save.string() + ".format"), host_archive::FORMAT_RECORD_SIZE);
  EXPECT_EQ(opened_archive(SAVE), 1u);
  EXPECT_EQ(opened_archive(SAVE), 2u);
  // Archives served from the image, and unknown ids, always open.
  EXPECT_EQ(opened_archive(3), 3u);
  // An unknown id opens without complaint; the failure comes only when a file is asked of it.
  const std::uint64_t unknown = opened_archive(0x1234);
  EXPECT_EQ(unknown, 4u);
  open_file(unknown, "/x", 1);
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08020040, 0xC8804478}));

  // A closed handle is gone; closing one never opened answers success all the same.
  user({0x080E0080, 1, 0});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x080E0040, 0}));
  user({0x080E0080, 99, 0});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x080E0040, 0}));
  // Handle 1 was closed above, and the path command must notice that although the folder is still
  // on the host.
  create_file(1, "/a", 0);
  EXPECT_EQ(word(1), BAD_HANDLE);
  EXPECT_EQ(opened_archive(SAVE), 5u);  // never reused
}

TEST_F(FsUser, OpeningChecksPerArchive) {
  // The second word is the low half of the id and the third the high half, so these words name the
  // folder 0000000000001234.
  const std::vector<std::uint32_t> ext_path{1, 0x00001234, 0};
  // Missing extra data has a code of its own, while missing shared extra data and system saves
  // answer as not formatted.
  EXPECT_EQ(open_archive(EXT, ext_path), NO_EXTDATA);
  EXPECT_EQ(open_archive(SHARED_EXT, {1, 0xF0000001, 0x00048000}), NOT_FORMATTED);
  EXPECT_EQ(open_archive(SYSTEM_SAVE, {0x00010017, 0}), NOT_FORMATTED);
  // A refused open must leave no folder behind, otherwise the next open could take it for an
  // existing archive.
  EXPECT_FALSE(fsys::exists(root / "user" / "extdata"));
  EXPECT_FALSE(fsys::exists(root / "user" / "nand"));

  // The SD card is there from the first open.
  EXPECT_EQ(open_archive(SDMC), 0u);
  EXPECT_TRUE(fsys::is_directory(root / "user" / "sdmc"));

  // A link where the save folder should be is not a formatted archive.
  fsys::create_directories(root / "elsewhere");
  // The parent has to exist before the link can be made in it; nothing has formatted the save data
  // here.
  fsys::create_directories(save.parent_path());
  fsys::create_directory_symlink(root / "elsewhere", save);
  EXPECT_EQ(open_archive(SAVE), NOT_FORMATTED);

  // Extra data opens once the title created it; the id is read from the archive path.
  user({0x08510242, 1, 0x00001234, 0, 0, 3, 4, 0, 0, 0, 0xAB, 0xCD});
  // The last two words of the request, 0xAB and 0xCD, come back behind the result.
  EXPECT_EQ(words(4), (std::vector<std::uint32_t>{0x08510042, 0, 0xAB, 0xCD}));
  EXPECT_TRUE(fsys::is_directory(root / "user" / "extdata" / "0000000000001234"));
  EXPECT_EQ(open_archive(EXT, ext_path), 0u);
}

// One run of steps on one folder, each starting from what the step before left. The tree is
// compared in full after every step, so a refused command is also shown to have changed nothing.
TEST_F(FsUser, PathCommandsInTheSaveFolder) {
  format_own_save();
  const std::uint64_t a = opened_archive(SAVE);
  // A second handle on the same folder; a change made through one is visible through the other.
  const std::uint64_t b = opened_archive(SAVE);

  // The request is kept as a function because it must be sent when its turn comes in the loop, not
  // while the table is being built.
  struct Step {
    std::string what;
    std::function<void()> send;
    std::uint32_t result;
    std::vector<std::string> tree;
  };
  // The order matters: "/dir" must hold moved.bin when the plain delete is refused, and the
  // recursive delete needs the renamed "/d2" with that file in it.
  const std::vector<Step> steps = {
      {"create file", [&] { create_file(a, "/data.bin", 0x10); }, 0, {"data.bin"}},
      {"create it again", [&] { create_file(a, "/data.bin", 0); }, 0xC82044B4, {"data.bin"}},
      {"create directory", [&] { create_directory(a, "/dir"); }, 0, {"data.bin", "dir/"}},
      {"read-only open of a missing file",
       [&] { open_file(a, "/dir/new", 0x1); },
       0xC8804470,
       {"data.bin", "dir/"}},
      {"creating open", [&] { open_file(a, "/dir/new", 0x6); }, 0, {"data.bin", "dir/", "dir/new"}},
      // The target's handle is never looked at: the rename stays in the source archive.
      {"rename across handles",
       [&] { rename(0x0805, b, "/data.bin", 0x77, "/dir/moved.bin"); },
       0,
       {"dir/", "dir/moved.bin", "dir/new"}},
      {"path with ..",
       [&] { create_file(a, "/../escape", 0); },
       INVALID,
       {"dir/", "dir/moved.bin", "dir/new"}},
      {"delete of a full directory",
       [&] { delete_path(0x0806, a, "/dir"); },
       0xC92044F0,
       {"dir/", "dir/moved.bin", "dir/new"}},
      {"delete file", [&] { delete_path(0x0804, a, "/dir/new"); }, 0, {"dir/", "dir/moved.bin"}},
      {"rename directory",
       [&] { rename(0x080A, a, "/dir", a, "/d2"); },
       0,
       {"d2/", "d2/moved.bin"}},
      {"recursive delete", [&] { delete_path(0x0807, a, "/d2"); }, 0, {}},
      {"delete of a missing file", [&] { delete_path(0x0804, a, "/d2"); }, 0xC8804470, {}},
      {"unknown handle", [&] { create_directory(0x99, "/never"); }, BAD_HANDLE, {}},
  };
  for (const Step& step : steps) {
    step.send();
    // The text of the step is printed on a mismatch, as the line number is the same for all of
    // them.
    EXPECT_EQ(word(1), step.result) << step.what;
    EXPECT_EQ(tree(), step.tree) << step.what;
  }
}

// The handle is open, so the answer must be NO_FOLDER and not BAD_HANDLE.
TEST_F(FsUser, ArchivesWithoutHostFolderRefusePathCommands) {
  const std::uint64_t self = opened_archive(3);
  for (const std::uint16_t id :
       {std::uint16_t{0x0804}, std::uint16_t{0x0806}, std::uint16_t{0x0807}}) {
    delete_path(id, self, "/x");
    EXPECT_EQ(word(1), NO_FOLDER) << id;
  }
  create_file(self, "/x", 0);
  EXPECT_EQ(word(1), NO_FOLDER);
  create_directory(self, "/x");
  EXPECT_EQ(word(1), NO_FOLDER);
  rename(0x0805, self, "/x", self, "/y");
  EXPECT_EQ(word(1), NO_FOLDER);
  // A refused directory open carries the result alone and no session handle.
  open_directory(self, "/");
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x080B0040, NO_FOLDER}));
  // OpenFile serves it itself: without a game there is nothing to open.
  open_file(self, "", 1);
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08020040, 0xC8804478}));
}

TEST_F(FsUser, OpenedFilesAndListingsOutliveTheirArchive) {
  format_own_save();
  const std::uint64_t a = opened_archive(SAVE);
  // The size of 3 set here is what the listing must show and what the read must return.
  create_file(a, "/b.txt", 3);
  create_directory(a, "/a");
  // Flags 0x3 lack the creating bit 0x4, so this open depends on the file made above.
  open_file(a, "/b.txt", 0x3);
  // The header ends in 0x42 when a handle is passed: word 1 is the result, word 2 the fixed 0x10
  // and word 3 the handle.
  EXPECT_EQ(word(0), 0x08020042u);
  EXPECT_EQ(word(2), 0x10u);
  // The counter holds the id given out last, so it must be read before another file is opened.
  const std::uint32_t file = fs().next_file_id;
  open_directory(a, "/");
  EXPECT_EQ(word(0), 0x080B0042u);
  const std::uint32_t directory = fs().next_directory_id;
  EXPECT_NE(word(3), 0u);

  // Closes the archive; the file and the directory opened from it stay registered.
  user({0x080E0080, lo(a), hi(a)});
  // The listing was taken at the open: later changes are not in it.
  create_file(a, "/c.txt", 0);
  EXPECT_EQ(word(1), BAD_HANDLE);
  // Written straight to the host, since the closed handle no longer accepts commands.
  std::ofstream(save / "c.txt") << "late";
  // Asserted, because at() below would throw if the directory were gone.
  ASSERT_TRUE(fs().directories.contains(directory));
  const auto& entries = fs().directories.at(directory).entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_TRUE(entries[0].is_directory);
  EXPECT_EQ(entries[1].name, "b.txt");
  EXPECT_EQ(entries[1].size, 3u);

  // The file's session still reads its 3 bytes although its archive handle is closed.
  ASSERT_TRUE(read(file, 0, 3));
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x08020082, 0, 3}));

  // A directory that is not there, and a file where a directory is named.
  const std::uint64_t again = opened_archive(SAVE);
  open_directory(again, "/missing");
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x080B0040, 0xC8804471}));
  open_file(again, "/a", 0x1);
  // Opening a directory as a file must fail, but the exact code is left open.
  EXPECT_NE(word(1), 0u);
}

// Sessions opened before the move must go on working afterwards, on the data in the new place and
// without being reopened.
TEST_F(FsUser, OpenArchivesAndFilesFollowAMovedStorageRoot) {
  format_own_save();
  const std::uint64_t a = opened_archive(SAVE);
  create_file(a, "/b.txt", 0);
  open_file(a, "/b.txt", 0x3);
  // Asserted, since the id read next would belong to no file if the open had failed.
  ASSERT_EQ(word(0), 0x08020042u);
  const std::uint32_t file = fs().next_file_id;
  // An archive in a sibling whose name only begins alike stays where it is.
  const std::uint64_t other = opened_archive(SAVE);
  // A comparison of plain text would find "user" at the start of "userish" and turn the path into
  // new/userish; the comparison has to go by whole path components.
  fs().archives.at(other).host_folder = root / "userish";
  fsys::create_directories(root / "userish");

  // The data moves as a migration moves it: copied, then the old folder deleted.
  const fsys::path moved = root / "new" / "user";
  fsys::create_directories(moved.parent_path());
  // Copied while the file is still open; the move below then has to point that open file at the
  // copy.
  fsys::copy(root / "user", moved, fsys::copy_options::recursive);
  fsys::remove_all(root / "user");
  fs().move_storage_root(moved);

  EXPECT_EQ(fs().storage_root, moved);
  put_guest(GUEST, {'n', 'e', 'w'});
  // Writes 3 bytes at offset 0 through the session opened before the move.
  ASSERT_TRUE(file_request(file, {0x08030102, 0, 0, 3, 0, 0x3A, GUEST}));
  EXPECT_EQ(words(3), (std::vector<std::uint32_t>{0x08030082, 0, 3}));
  // The old archive handle must create its file below the new root, as its host folder was changed
  // too.
  create_file(a, "/c.txt", 0);
  EXPECT_EQ(word(1), 0u);
  const fsys::path new_save = moved / "savedata" / "00040000000F7E00";
  // The bytes written after the move are in the new folder, so the open file did not keep writing
  // to the deleted one.
  EXPECT_EQ(read_text(new_save / "b.txt"), "new");
  EXPECT_TRUE(fsys::exists(new_save / "c.txt"));
  EXPECT_FALSE(fsys::exists(root / "user"));
  EXPECT_EQ(fs().archives.at(other).host_folder, root / "userish");
}

TEST_F(FsUser, FormatsAndFormatRecords) {
  // Must exist before the first request, because the log lines are checked at the end.
  ServiceLogCapture log;
  // The block count shifts into 32 bits: 0x00800000 blocks are 0 bytes.
  format_own_save(0x00800000, 2, 3);
  user({0x08450102, SAVE, EMPTY, 0, 2, ARCHIVE_PATH});
  // Behind the result come size, directories, files and the duplicate flag. A block is 0x200
  // bytes, so 0x00800000 blocks make 0x100000000, whose low 32 bits are 0.
  EXPECT_EQ(words(6), (std::vector<std::uint32_t>{0x08450140, 0, 0, 2, 3, 1}));

  // FormatSaveData takes only the title's save data.
  user({0x084C0242, EXT, EMPTY, 0, 0, 0, 0, 0, 0, 0, 2, ARCHIVE_PATH});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x084C0040, INVALID}));
  // A leftover file that the next format has to remove.
  std::ofstream(save / "old") << "x";
  // The numbers behind the path size are 0x20 blocks, 9 directories and 8 files, with the
  // duplicate flag as the last word before the descriptor.
  user({0x084C0242, SAVE, EMPTY, 0, 0x20, 9, 8, 0, 0, 1, 2, ARCHIVE_PATH});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x084C0040, 0}));
  EXPECT_TRUE(fsys::is_empty(save));
  user({0x08450102, SAVE, EMPTY, 0, 2, ARCHIVE_PATH});
  // 0x20 blocks of 0x200 bytes are 0x4000, and the new record has replaced the counts 2 and 3 of
  // the first format.
  EXPECT_EQ(words(6), (std::vector<std::uint32_t>{0x08450140, 0, 0x4000, 9, 8, 1}));

  // A record shorter than 13 bytes is no format.
  fsys::resize_file(save.string() + ".format", 12);
  user({0x08450102, SAVE, EMPTY, 0, 2, ARCHIVE_PATH});
  // Without a valid record the reply shrinks to the result, although the save folder itself still
  // exists.
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08450040, NOT_FORMATTED}));

  const std::string text = log.take();
  // The refused format of archive 6 is logged as well, with the values the request carried. The
  // search text stops before the error, so its wording is not fixed here.
  EXPECT_NE(text.find("fs: format archive 0x00000006 with FormatInfo { total_size: 0, "
                      "directories: 0, files: 0, duplicate_data: false } -> Err("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("fs: format info of archive 0x00000004: not formatted"), std::string::npos);
}

TEST_F(FsUser, ExtraDataIsCreatedOnceAndDeleted) {
  // The folder name is the high word followed by the low word, in 16 hex digits.
  const fsys::path folder = root / "user" / "extdata" / "0000ABCD00001234";
  // Sends the same request each time apart from the directory count, which makes it visible
  // whether a second create rewrites the record.
  const auto create = [&](std::uint32_t dirs) {
    user({0x08510242, 1, 0x00001234, 0x0000ABCD, 0, dirs, 4, 0, 0, 0, 0x11, 0x22});
    return words(4);
  };
  EXPECT_EQ(create(3), (std::vector<std::uint32_t>{0x08510042, 0, 0x11, 0x22}));
  const std::string record = read_text(folder.string() + ".format");
  ASSERT_EQ(record.size(), host_archive::FORMAT_RECORD_SIZE);
  // The directory count of 3 is found at byte 4 of the record.
  EXPECT_EQ(record[4], 3);
  std::ofstream(folder / "kept") << "kept";

  // Existing extra data answers success and keeps its files and its record.
  EXPECT_EQ(create(9), (std::vector<std::uint32_t>{0x08510042, 0, 0x11, 0x22}));
  // Had the second call written a record, its directory count would be 9 and the comparison would
  // fail.
  EXPECT_EQ(read_text(folder.string() + ".format"), record);
  EXPECT_EQ(read_text(folder / "kept"), "kept");

  // Deleting takes the record along with the folder, so the same request then finds nothing to
  // delete.
  user({0x08520100, 1, 0x00001234, 0x0000ABCD});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08520040, 0}));
  EXPECT_FALSE(fsys::exists(folder));
  EXPECT_FALSE(fsys::exists(folder.string() + ".format"));
  user({0x08520100, 1, 0x00001234, 0x0000ABCD});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08520040, NO_EXTDATA}));
}

TEST_F(FsUser, FixedAnswers) {
  struct Case {
    std::vector<std::uint32_t> request;
    std::vector<std::uint32_t> reply;
  };
  // Run in order on one system. That matters for 0x0863, which answers 0 at first and 7 once
  // 0x0862 has set it.
  const std::vector<Case> cases = {
      {{0x08010002, 0x20, 0}, {0x08010040, 0}},
      {{0x080D0144, 1, 2, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4},
       {0x080D0044, 0, 0xA1, 0xA2, 0xA3, 0xA4}},
      {{0x08120000}, {0x081200C0, 0, 0x20000000, 0}},
      {{0x08130000}, {0x08130080, 0, 0}},
      {{0x08140000}, {0x08140140, 0, 0x200, 0x4000, 0x80000, 0x80000}},
      {{0x08150000}, {0x08150140, 0, 0x200, 0x4000, 0x80000, 0x80000}},
      {{0x08490040, SAVE}, {0x08490140, 0, 0x200, 0x4000, 0x80000, 0x80000}},
      {{0x08170000}, {0x08170080, 0, 1}},
      {{0x08180000}, {0x08180080, 0, 1}},
      {{0x08210000}, {0x08210080, 0, 1}},
      {{0x083D0000}, {0x083D0080, 0, 1}},
      {{0x08400000}, {0x08400040, 0}},
      {{0x085A0000}, {0x085A0040, 0}},
      {{0x085D0000}, {0x085D0040, 0}},
      {{0x08610000}, {0x08610040, 0}},
      {{0x08630000}, {0x08630080, 0, 0}},
      {{0x08620040, 7}, {0x08620040, 0}},
      {{0x08630000}, {0x08630080, 0, 7}},
      {{0x086E0000}, {0x086E0040, 0}},
      {{0x086F0000}, {0x086F0140, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The words are written one by one because user() takes an initializer list, which cannot be
    // made from a vector at run time.
    request({});
    for (std::uint32_t i = 0; i < c.request.size(); ++i) buffer().write(i, c.request[i]);
    dispatch(*system, SessionTarget{"fs:USER", 0});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply)
        << std::hex << c.request[0];
  }
  // None of these commands may touch the host storage, not even to create the root.
  EXPECT_FALSE(fsys::exists(root / "user"));
}

TEST_F(FsUser, GapsInTheTableAreLeftToTheDispatcher) {
  for (const std::uint32_t header : {0x08100000u, 0x08700000u, 0x08000000u}) {
    request({header});
    // Called without the dispatcher to see the return value: false means the service has not taken
    // the command.
    EXPECT_FALSE(Fs::handle_request(*system, buffer(), header, SessionTarget{"fs:USER", 0}))
        << std::hex << header;
  }
  // The same id through the dispatcher still gets a reply, and the command is noted as
  // unimplemented.
  user({0x08100000});
  EXPECT_EQ(word(0), 0x08100040u);
  EXPECT_EQ(system->service_states.unimplemented_commands.count({"fs:USER", 0x0810}), 1u);
}

TEST_F(FsUser, OpenFileDirectly) {
  // Archive 3 has nothing to open without a game, as the refusal in
  // ArchivesWithoutHostFolderRefusePathCommands shows.
  load_game();
  // Archive 3: the RomFS, no archive handle registered.
  user({0x08030204, 0, 3, EMPTY, 0, EMPTY, 0, 1, 0, 0, ARCHIVE_PATH, 0, PATH});
  EXPECT_EQ(word(0), 0x08030042u);
  EXPECT_EQ(fs().files.at(fs().next_file_id).path_text, "romfs:/");
  // The archive is used for this one open and gets no handle, so there is none to close
  // afterwards.
  EXPECT_TRUE(fs().archives.empty());

  // Save data: the opening checks first, then the file.
  std::uint32_t n = put_path(PATH, "/f");
  user({0x08030204, 0, SAVE, EMPTY, 0, ASCII, n, 0x6, 0, 0, ARCHIVE_PATH, 0, PATH});
  // Flags 0x6 would create the file, but the missing format is found first and nothing is made on
  // the host.
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08030040, NOT_FORMATTED}));
  EXPECT_FALSE(fsys::exists(save));
  format_own_save();
  n = put_path(PATH, "/f");
  user({0x08030204, 0, SAVE, EMPTY, 0, ASCII, n, 0x6, 0, 0, ARCHIVE_PATH, 0, PATH});
  EXPECT_EQ(word(0), 0x08030042u);
  // After formatting, the same request creates the missing file and opens it.
  EXPECT_TRUE(fsys::is_regular_file(save / "f"));

  // An unknown archive.
  user({0x08030204, 0, 0x55, EMPTY, 0, ASCII, n, 0x1, 0, 0, ARCHIVE_PATH, 0, PATH});
  EXPECT_EQ(words(2), (std::vector<std::uint32_t>{0x08030040, 0xC8804478}));
}

TEST_F(FsUser, TheConsoleMiiExtraDataIsPreparedOnOpen) {
  const fsys::path folder = root / "user" / "extdata" / "shared" / "00048000F000000B";
  // The low word 0xF000000B selects the preparation; with the high word 0x00048000 it forms the
  // folder name 00048000F000000B.
  const std::vector<std::uint32_t> path{0, 0xF000000B, 0x00048000};
  EXPECT_EQ(opened_archive(SHARED_EXT, path), 1u);
  // The files must be there right after the open, with no format or create command sent before.
  EXPECT_EQ(read_text(folder / "CFL_DB.dat").substr(0, 4), "CFOG");
  EXPECT_EQ(fsys::file_size(folder / "gamecoin.dat"), 20u);
  EXPECT_TRUE(fsys::exists(folder / "CFL_OldDB.dat"));

  // Only the low word picks it out: an 8-byte path names the same preparation.
  const fsys::path short_folder = root / "user" / "extdata" / "shared" / "00000000F000000B";
  // The path lacks its third word, which then counts as 0, hence the folder 00000000F000000B.
  EXPECT_EQ(open_archive(SHARED_EXT, {0, 0xF000000B}), 0u);
  EXPECT_TRUE(fsys::exists(short_folder / "CFL_DB.dat"));

  // A folder that cannot be made fails the open with the preparation's code.
  fsys::remove_all(root / "user" / "extdata" / "shared");
  // A plain file now has the name of the parent folder, so no folder can be made below it.
  std::ofstream(root / "user" / "extdata" / "shared") << "in the way";
  EXPECT_EQ(open_archive(SHARED_EXT, path), 0xD960442Cu);
}

}  // namespace
}  // namespace velmor::core::services
