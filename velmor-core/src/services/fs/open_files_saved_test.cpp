// Tests of pairing the open files with the game's images and of a whole save and load of the
// service over real host folders, with requests sent as a title sends them.
#include "velmor-core/src/services/fs/open_files_saved.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "velmor-core/src/services/fs/fs_saved.hpp"
#include "velmor-core/testing/services/fs/fs_session_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using namespace fs_session_test_fixture;
using Buffer = std::vector<std::uint8_t>;
namespace fsys = std::filesystem;

// Shows that the open files of a session can be written into a state and rebuilt by another
// system. A file that reads from a game image is saved as an index into the lists built by
// game_images, and loading turns that index back into the running system's own image. The tests
// pin down the order of those lists, then the saved bytes and the refusals, and end with a session
// saved under one data folder and resumed under another. Saving and loading must agree on the list
// order, or an index would pick the wrong image.
constexpr const char* LOAD_UNPAIRED = "an open file of the state reads from no image of the game's";

// Reads the file as raw bytes up to the default-made end iterator. A file that cannot be opened
// gives an empty string, so a comparison with expected text fails without an exception.
std::string file_text(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class OpenFilesSaved : public FsSessionTest {
 protected:
  // Encodes the service's open files against the images present at the time of the call, so a test
  // that adds mod layers must call it again. ASSERT macros need a function returning void, hence
  // EXPECT here.
  Buffer saved_list() {
    auto saved = saved_open_files(fs(), game_images(*system));
    EXPECT_TRUE(saved) << saved.error();
    base::WireWriter w;
    EXPECT_TRUE(write_saved_open_files(w, *saved));
    return w.take();
  }
};

TEST_F(OpenFilesSaved, TheListsFollowTheGameUpdateAndContentInOrder) {
  EXPECT_TRUE(game_images(*system).images.empty());
  install_dlc();
  EXPECT_EQ(game_images(*system).images.size(), 1u);  // the content alone, no game
  load_game();
  load_update();
  const GameImages images = game_images(*system);
  // The content was at index 0 while it was alone and is at 2 now, after the game at 0 and the
  // update at 1. An index therefore means something only beside the same set of images.
  ASSERT_EQ(images.images.size(), 3u);
  EXPECT_EQ(images.images[0], system->image->image);
  EXPECT_EQ(images.images[1], system->image->update->image.image);
  EXPECT_EQ(images.images[2], fs().dlc[0].contents.at(0));
  EXPECT_TRUE(images.layered.empty());

  // A second title follows the first, its contents by index whatever order they came in.
  fs::DlcTitle second{DLC_ID + 1, {}};
  second.contents.emplace(2, ::velmor::fs::RomImage::from_bytes(Buffer(0x10, 2)));
  second.contents.emplace(1, ::velmor::fs::RomImage::from_bytes(Buffer(0x10, 1)));
  fs().dlc.push_back(second);
  const GameImages more = game_images(*system);
  ASSERT_EQ(more.images.size(), 5u);
  EXPECT_EQ(more.images[2], fs().dlc[0].contents.at(0));
  // Contents 2 and 1 were inserted in that order, yet content 1 is expected at position 3 and
  // content 2 at position 4, behind the three images from before.
  EXPECT_EQ(more.images[3], second.contents.at(1));
  EXPECT_EQ(more.images[4], second.contents.at(2));
}

TEST_F(OpenFilesSaved, TheRomfsSavesAsImageZeroAndWithModLayersAsLayeredZeroZero) {
  load_game();
  ASSERT_TRUE(Fs::open_self_ncch(*system, 0));
  Buffer bytes = saved_list();
  // The 7 is the length of "romfs:/", whose text fills bytes 3 to 9. The source starts at byte 10:
  // a 0 for a plain image range, then a 0 for the first image. The range's remaining values are
  // not compared.
  const Buffer head = {0x01, 0x01, 0x07, 'r', 'o', 'm', 'f', 's', ':', '/', 0x00, 0x00};
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(Buffer(bytes.begin(), bytes.begin() + 12), head);

  const fsys::path mod = root / "mod";
  fsys::create_directories(mod / "romfs" / "data");
  std::ofstream(mod / "romfs" / "data" / "hello.txt", std::ios::binary) << "HELLO FROM THE MOD";
  ASSERT_TRUE(::velmor::fs::layered_romfs(*system->image, std::vector<fsys::path>{mod}));
  // The file opened before the mod reads from the plain image. Emptying the table leaves the next
  // open as the one entry, so the source is again found at byte 10.
  fs().files.clear();
  ASSERT_TRUE(Fs::open_self_ncch(*system, 0));
  bytes = saved_list();
  // Here the source is 3 for a layered file, followed by its two indices, both 0. Comparing up to
  // the end also proves that nothing follows them.
  EXPECT_EQ(Buffer(bytes.begin() + 10, bytes.end()), (Buffer{0x03, 0x00, 0x00}));

  // And back: the same shared objects, not copies.
  base::WireReader r(bytes);
  const auto list = read_saved_open_files(r);
  ASSERT_TRUE(list);
  const auto files = restored_open_files(*list, game_images(*system), fs().storage_root);
  ASSERT_TRUE(files) << files.error();
  const auto* layered = std::get_if<fs::LayeredFile>(&files->begin()->second.kind);
  ASSERT_NE(layered, nullptr);
  EXPECT_EQ(layered->romfs, system->image->layered);
  EXPECT_EQ(layered->image, system->image->image);
}

TEST_F(OpenFilesSaved, ImagesMissingAtSaveOrLoadAreNamedAndTheLaterIdWins) {
  load_game();
  load_update();
  // This image is made here and belongs to neither the game, its update nor any content, so no
  // index can stand for it and the save has to fail.
  const auto own = ::velmor::fs::RomImage::from_bytes(Buffer(0x20, 1));
  fs().register_file("data/strange.bin", fs::ImageRegionFile{own, 0, 0x20});
  auto saved = saved_open_files(fs(), game_images(*system));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "the open file data/strange.bin reads from no image of the game's");

  const SavedOpenFiles from_update = {
      {4, SavedOpenFile{"patch:/", SavedFileSource{SavedFileSource::ImageRange{1, 0, 0x10}}}}};
  GameImages base_only = game_images(*system);
  EXPECT_TRUE(restored_open_files(from_update, base_only, fs().storage_root));
  // Index 1 is the update, which the call above still found. Cutting the list to the game alone
  // puts index 1 past its end.
  base_only.images.resize(1);
  const auto without_update = restored_open_files(from_update, base_only, fs().storage_root);
  ASSERT_FALSE(without_update);
  EXPECT_EQ(without_update.error(), LOAD_UNPAIRED);
  // No mod layers were built in this test, so the layered list is empty and even the pair 0, 0
  // matches nothing.
  const SavedOpenFiles layered = {
      {4, SavedOpenFile{"romfs:/", SavedFileSource{SavedFileSource::LayeredFile{0, 0}}}}};
  EXPECT_EQ(restored_open_files(layered, base_only, fs().storage_root).error(), LOAD_UNPAIRED);

  // Both records carry id 4. The rebuilt table has one entry per id, and the record read last must
  // be the one that stays.
  const SavedOpenFiles twice = {
      {4, SavedOpenFile{"first", SavedFileSource{SavedFileSource::Bytes{{1}}}}},
      {4, SavedOpenFile{"second", SavedFileSource{SavedFileSource::Bytes{{2}}}}},
  };
  const auto files = restored_open_files(twice, base_only, fs().storage_root);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->at(4).path_text, "second");
}

TEST_F(OpenFilesSaved, AHostFileOutsideTheStorageFolderFailsTheSave) {
  // With the storage folder moved down to "user", the host file is no longer below it. Such a path
  // has no counterpart in the storage folder of a loading system, so the save is refused by name.
  fs().storage_root = root / "user";
  fs().register_file("/save.bin", host_file("save.bin", {1, 2}));
  const auto saved = saved_open_files(fs(), game_images(*system));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "the open file /save.bin lies outside the storage folder");
}

// What the load does with the decoded service: the running storage folder and downloadable
// content stay, the decoded record and the rebuilt open files replace the rest.
void install(Fs& running, Fs decoded, std::map<std::uint32_t, fs::OpenFile> files) {
  // The folder and the content must be moved out before the last assignment, which overwrites the
  // running service as a whole.
  decoded.storage_root = std::move(running.storage_root);
  decoded.dlc = std::move(running.dlc);
  decoded.files = std::move(files);
  running = std::move(decoded);
}

TEST_F(OpenFilesSaved, ARestoredSessionWritesIntoTheLoadingStorageFolder) {
  const fsys::path first = root / "first" / "user";
  const fsys::path second = root / "second" / "user";
  fsys::create_directories(first / "sdmc" / "game");
  fsys::create_directories(second / "sdmc" / "game");
  // Both folders start with equal files, so a later difference between them shows which one a
  // write went to.
  for (const fsys::path& user : {first, second}) {
    std::ofstream(user / "sdmc" / "game" / "a.bin", std::ios::binary) << "AAAA";
    std::ofstream(user / "sdmc" / "game" / "b.bin", std::ios::binary) << "BBBB";
  }
  fs().storage_root = first;

  // OpenArchive SDMC, OpenFile "/game/a.bin", OpenDirectory "/game", as the title sends them.
  send("fs:USER", {0x080C00C2, 9, EMPTY, 0, 0x802, GUEST});
  ASSERT_EQ(word(1), 0u);
  const std::uint32_t lo = word(2);
  const std::uint32_t hi = word(3);
  const auto put_text = [&](const std::string& text) {
    Buffer bytes(text.begin(), text.end());
    // The size sent counts the closing NUL: 12 for "/game/a.bin" and 6 for "/game". Shifted left
    // by 14 it forms the upper part of the buffer descriptor, so the first becomes 0x30802 with
    // 0x802 added.
    bytes.push_back(0);
    put_guest(GUEST + 0x1000, bytes);
    return static_cast<std::uint32_t>(bytes.size());
  };
  std::uint32_t n = put_text("/game/a.bin");
  send("fs:USER", {0x080201C2, 0, lo, hi, ASCII, n, 3, 0, (n << 14) | 0x802, GUEST + 0x1000});
  ASSERT_EQ(word(1), 0u);
  n = put_text("/game");
  send("fs:USER", {0x080B0102, lo, hi, ASCII, n, (n << 14) | 0x402, GUEST + 0x1000});
  ASSERT_EQ(word(1), 0u);
  ASSERT_EQ(fs().files.size(), 1u);
  ASSERT_EQ(fs().directories.size(), 1u);
  const std::uint32_t file_id = fs().files.begin()->first;
  const std::uint32_t directory_id = fs().directories.begin()->first;
  // Reading one entry before the save moves the directory's position off its start. The descriptor
  // 0x2284 carries the size 0x228 above its low four bits, the room for one entry; the later read
  // of two passes 0x450.
  ASSERT_TRUE(directory_request(directory_id, {0x08010042, 1, 0x2284, GUEST}));
  ASSERT_EQ(word(2), 1u);
  put_guest(GUEST, {'1'});
  ASSERT_TRUE(file_request(file_id, {0x08030102, 0, 0, 1, 0, 0x1A, GUEST}));
  ASSERT_EQ(word(1), 0u);
  ASSERT_EQ(file_text(first / "sdmc" / "game" / "a.bin"), "1AAA");

  // The state of the service and its open files.
  base::WireWriter w;
  // The service record goes first and the open files follow in the same buffer. The reads below
  // must keep this order, and the check for 0 remaining bytes shows that they consume exactly what
  // was written.
  ASSERT_TRUE(write_fs_state(w, fs()));
  auto list = saved_open_files(fs(), game_images(*system));
  ASSERT_TRUE(list) << list.error();
  ASSERT_TRUE(write_saved_open_files(w, *list));
  const Buffer state = w.take();

  // A second System over the second data folder loads it.
  SystemConfig config;
  config.data_dir = root / "second";
  system = System::create(config);
  ServiceFixture::SetUp();
  // Guest memory belongs to the System that was just replaced, so the buffer at GUEST has to be
  // mapped again before a request can use it.
  system->memory->map(GUEST, memory::FCRAM_BASE, GUEST_SIZE, memory::PERM_READ | memory::PERM_WRITE,
                      memory::MemoryKind::Private);
  ASSERT_EQ(fs().storage_root, second);
  // Content is installed on the loading side, after the state was written. The count of 1 after
  // install() thus shows that the running service's content was kept.
  install_dlc();
  base::WireReader r(state);
  auto decoded = read_fs_state(r, fs().storage_root);
  ASSERT_TRUE(decoded);
  auto saved_files = read_saved_open_files(r);
  ASSERT_TRUE(saved_files);
  EXPECT_EQ(r.remaining(), 0u);
  auto files = restored_open_files(*saved_files, game_images(*system), fs().storage_root);
  ASSERT_TRUE(files) << files.error();
  install(fs(), std::move(*decoded), std::move(*files));
  EXPECT_EQ(fs().storage_root, second);
  EXPECT_EQ(fs().dlc.size(), 1u);
  // The archive was opened below the first folder. Decoding with the second storage root has moved
  // it there.
  EXPECT_EQ(fs().archives.begin()->second.host_folder, second / "sdmc");

  put_guest(GUEST, {'x', 'y'});
  // The id from before the save still names the file. Writing 2 bytes at offset 1 turns the second
  // folder's "AAAA" into "AxyA", while the first folder keeps its "1AAA".
  ASSERT_TRUE(file_request(file_id, {0x08030102, 1, 0, 2, 0, 0x2A, GUEST}));
  EXPECT_EQ(word(1), 0u);
  EXPECT_EQ(word(2), 2u);
  EXPECT_EQ(file_text(second / "sdmc" / "game" / "a.bin"), "AxyA");
  EXPECT_EQ(file_text(first / "sdmc" / "game" / "a.bin"), "1AAA");

  // The directory reads on from its saved position: the second entry, then nothing.
  ASSERT_TRUE(directory_request(directory_id, {0x08010042, 2, 0x4504, GUEST}));
  EXPECT_EQ(word(2), 1u);
  // Ten bytes are the five UTF-16 units of "b.bin".
  const Buffer name = guest(GUEST, 10);
  EXPECT_EQ(name, (Buffer{'b', 0, '.', 0, 'b', 0, 'i', 0, 'n', 0}));
}

}  // namespace
}  // namespace velmor::core::services
