// Test fixture for the file and directory sessions: a System whose main thread runs, guest
// memory for buffers and paths, a temporary host folder and game images from the fixture
// writers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "velmor-core/src/services/fs/fs_state.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"
#include "velmor-fs/src/game_image.hpp"
#include "velmor-fs/src/layered.hpp"
#include "velmor-fs/src/rom_image.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::services::fs_session_test_fixture {

// Guest memory the tests read into and write paths to.
inline constexpr std::uint32_t GUEST = 0x08000000;
inline constexpr std::uint32_t GUEST_SIZE = 0x300000;
inline constexpr std::uint64_t UPDATE_ID = 0x0004000E000F7E00;
inline constexpr std::uint64_t DLC_ID = 0x0004008C000F7E00;

// Path types as request words.
inline constexpr std::uint32_t EMPTY = 1;
inline constexpr std::uint32_t BINARY = 2;
inline constexpr std::uint32_t ASCII = 3;

class FsSessionTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    system->memory->map(GUEST, memory::FCRAM_BASE, GUEST_SIZE,
                        memory::PERM_READ | memory::PERM_WRITE, memory::MemoryKind::Private);
    system->kernel->title_id = ::velmor::testing::TITLE_ID;
    std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "velmor-fs-XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  Fs& fs() { return system->service_states.fs; }
  kernel::GuestThread& thread() { return system->kernel->thread(main_thread); }

  // A host file in the temporary folder holding the bytes.
  fs::HostFile host_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(root / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return fs::HostFile{host_archive::HostPath{root, {name}}};
  }

  void put_guest(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    system->memory->write_bytes(address, bytes);
  }
  std::vector<std::uint8_t> guest(std::uint32_t address, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    system->memory->read_bytes(address, out);
    return out;
  }

  // Sends a request to an open file or directory; false when the session declined it.
  bool file_request(std::uint32_t id, std::initializer_list<std::uint32_t> words) {
    request(words);
    return Fs::handle_file_request(*system, buffer(), word(0), id);
  }
  bool directory_request(std::uint32_t id, std::initializer_list<std::uint32_t> words) {
    request(words);
    return Fs::handle_directory_request(*system, buffer(), word(0), id);
  }
  // Read request: offset, size, buffer at GUEST.
  bool read(std::uint32_t id, std::uint64_t offset, std::uint32_t size,
            std::uint32_t address = GUEST) {
    return file_request(
        id, {0x080200C2, static_cast<std::uint32_t>(offset),
             static_cast<std::uint32_t>(offset >> 32), size, (size << 4) | 0xC, address});
  }
  // Wakes the thread again so the next request has a current thread to time.
  void wake() {
    thread().state = kernel::ThreadState::Running;
    system->kernel->reschedule = false;
  }

  // The game: a RomFS holding the files, and ".code" in its ExeFS.
  static ::velmor::testing::NcchFields game_fields() {
    ::velmor::testing::NcchFields fields;
    fields.romfs = ::velmor::testing::RomfsWriter()
                       .file("data/hello.txt", "hello from the game")
                       .file("data/level.bin", std::vector<std::uint8_t>(0x300, 0x5A))
                       .build()
                       .bytes;
    fields.exefs = {{".code", std::vector<std::uint8_t>(0x180, 0xC0)}};
    return fields;
  }
  void load_game(::velmor::testing::NcchFields fields = game_fields()) {
    auto image = ::velmor::fs::GameImage::open_image(
        ::velmor::fs::RomImage::from_bytes(::velmor::testing::ncch_image(fields).bytes));
    ASSERT_TRUE(image) << image.error().message();
    system->image = std::make_unique<::velmor::fs::GameImage>(std::move(*image));
  }
  void load_update() {
    ::velmor::testing::NcchFields fields;
    fields.program_id = UPDATE_ID;
    fields.romfs = ::velmor::testing::RomfsWriter()
                       .file("data/hello.txt", "hello from the update")
                       .build()
                       .bytes;
    fields.exefs = {{".code", std::vector<std::uint8_t>(0x80, 0xD0)}};
    auto image = ::velmor::fs::Ncch::open(
        ::velmor::fs::RomImage::from_bytes(::velmor::testing::ncch_image(fields).bytes), 0);
    ASSERT_TRUE(image) << image.error().message();
    system->image->layer_update(::velmor::fs::UpdateLayer{std::move(*image), UPDATE_ID, 0x10});
  }
  // Downloadable content with one content (index 0) carrying a RomFS.
  void install_dlc() {
    ::velmor::testing::NcchFields fields;
    fields.program_id = DLC_ID;
    fields.romfs = ::velmor::testing::RomfsWriter().file("dlc.bin", "extra stage").build().bytes;
    fields.exefs = {};
    fs::DlcTitle dlc{DLC_ID, {}};
    dlc.contents.emplace(
        0, ::velmor::fs::RomImage::from_bytes(::velmor::testing::ncch_image(fields).bytes));
    fs().dlc.push_back(std::move(dlc));
  }

  std::filesystem::path root;
};

// The bytes as text, for comparing with what a fixture wrote.
inline std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace velmor::core::services::fs_session_test_fixture
