// Saving and loading a booted title: the record written and read whole, the load's refusals
// leaving the console as it was, the write-back switch, and a run that goes on the same after
// a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "testing/fixtures/romfs_writer.hpp"
#include "testing/fixtures/scoped_env.hpp"
#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/kernel/kernel_saved.hpp"
#include "velmor-core/src/services/apt/apt_saved.hpp"
#include "velmor-core/src/services/dsp/dsp_saved.hpp"
#include "velmor-core/src/services/fs/fs_saved.hpp"
#include "velmor-core/src/services/gsp/gsp_saved.hpp"
#include "velmor-core/src/services/hid/hid_saved.hpp"
#include "velmor-core/src/services/srv/srv_saved.hpp"
#include "velmor-core/src/state/save_state.hpp"
#include "velmor-core/src/state/state_file.hpp"
#include "velmor-core/testing/system/fake_gpu_test_support.hpp"
#include "velmor-core/testing/system/loader/boot_test_support.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"
#include "velmor-memory/physical.hpp"

namespace velmor::core::state {
namespace {

using namespace loader::test_support;
using Bytes = std::vector<std::uint8_t>;

Bytes busy_title() {
  const base::Bytes code = velmor::testing::guest::busy_title_program_image();
  return velmor::testing::title_program_ncch(Bytes(code.begin(), code.end())).bytes;
}

// Two threads, a timer, an event, a mutex and a RomFS file read in pieces; a line a frame.
Bytes state_title() {
  const base::Bytes code = velmor::testing::guest::state_title_program_image();
  // Starts from the plain title's fields and adds a RomFS, which gives the guest program a file to
  // hold open and read from across the save.
  velmor::testing::NcchFields fields =
      velmor::testing::title_program_fields(Bytes(code.begin(), code.end()));
  fields.romfs = velmor::testing::RomfsWriter()
                     .file(velmor::testing::guest::STATE_TITLE_FILE,
                           velmor::testing::guest::state_title_file())
                     .build()
                     .bytes;
  return velmor::testing::ncch_image(fields).bytes;
}

// Boots the busy title and runs it for `frames` frames. Returns null if the boot failed, so
// callers assert on the result before using it.
std::unique_ptr<System> running_title(int frames) {
  auto s = boot_ok(busy_title());
  if (s) {
    for (int i = 0; i < frames; ++i) EXPECT_EQ(s->run_frame(), RUN_CONTINUE);
  }
  return s;
}

// Saves and returns the file, or an empty buffer after recording the failure, so the calling test
// keeps running.
Bytes saved(System& s) {
  auto file = s.save_state();
  EXPECT_TRUE(file) << file.error();
  return file ? *file : Bytes{};
}

// Two processors are compared through their encoded form, which covers the fields a state carries.
Bytes cpu_bytes(const cpu::Cpu& c) {
  base::WireWriter w;
  EXPECT_TRUE(cpu::write_cpu_state(w, c));
  return w.bytes();
}

// A hash stands in for a copy of the whole FCRAM in the comparisons. std::hash is only fixed
// within one run of the program, so these values must not be stored as expected constants.
std::uint64_t fcram_hash(const System& s) {
  const base::MutableBytes f = s.memory->physical().fcram();
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(f.data()), f.size()));
}

// The parts of a state file: header, the record's block, the memory blocks after it.
struct StateParts {
  // The record is kept decompressed, ready to be changed. The header and the memory blocks are
  // kept as the raw bytes of the file, so joined() can put them back without compressing them
  // again.
  Bytes header;
  Bytes record;
  Bytes memory_blocks;
};

StateParts split(const Bytes& file) {
  StateParts p;
  // The title ID comes from the file itself, so the title check passes for any game. Offset 18 is
  // 8 bytes of magic, 4 of length and 6 of version text; a version of another length moves it.
  auto cursor = read_state_header(file, base::load_le<std::uint64_t>(file.data() + 18));
  EXPECT_TRUE(cursor);
  if (!cursor) return p;
  p.header.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cursor->position));
  auto record = read_compressed_block(*cursor);
  EXPECT_TRUE(record);
  if (record) p.record = *record;
  // Reading the record has moved the cursor past block 1, so the rest of the file is the four
  // memory blocks and whatever follows them.
  p.memory_blocks.assign(file.begin() + static_cast<std::ptrdiff_t>(cursor->position), file.end());
  return p;
}

Bytes joined(const StateParts& p) {
  Bytes file = p.header;
  // Compresses the record anew, which also writes an m and s that match it. A changed record
  // therefore arrives as an intact block, and a refusal comes from its contents.
  EXPECT_TRUE(put_compressed(file, p.record));
  file.insert(file.end(), p.memory_blocks.begin(), p.memory_blocks.end());
  return file;
}

// The file with its record decoded, changed and encoded again.
Bytes with_record(const StateParts& parts, const System& s,
                  const std::function<void(SaveState&)>& change) {
  base::WireReader r(parts.record);
  auto decoded = read_save_state(r, s.service_states.fs.storage_root);
  EXPECT_TRUE(decoded);
  if (!decoded) return {};
  change(*decoded);
  base::WireWriter w;
  EXPECT_TRUE(write_save_state(w, decoded->view()));
  // Changes a copy, so one split file can serve many cases.
  StateParts changed = parts;
  changed.record = w.bytes();
  return joined(changed);
}

TEST(SaveStateRecord, ReadsBackToTheSameBytesAndStopsAtTheFirstShortField) {
  auto s = running_title(20);
  ASSERT_TRUE(s);
  const StateParts parts = split(saved(*s));
  base::WireReader r(parts.record);
  auto decoded = read_save_state(r, s->service_states.fs.storage_root);
  ASSERT_TRUE(decoded) << static_cast<int>(decoded.error());
  // Nothing may remain: a field read short but without an error would leave bytes here.
  EXPECT_EQ(r.remaining(), 0u);
  base::WireWriter again;
  ASSERT_TRUE(write_save_state(again, decoded->view()));
  EXPECT_EQ(again.bytes(), parts.record);

  // Bytes after field 23 are left alone.
  Bytes longer = parts.record;
  longer.insert(longer.end(), {1, 2, 3});
  base::WireReader extra(longer);
  EXPECT_TRUE(read_save_state(extra, s->service_states.fs.storage_root));
  EXPECT_EQ(extra.remaining(), 3u);

  // Cuts from nothing at all to one byte short of the whole. Each must be refused as an early end,
  // not read as a smaller but valid record.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, parts.record.size() / 3,
                                parts.record.size() / 2, parts.record.size() - 1}) {
    base::WireReader shorter(base::Bytes(parts.record.data(), cut));
    const auto back = read_save_state(shorter, s->service_states.fs.storage_root);
    ASSERT_FALSE(back) << cut;
    EXPECT_EQ(back.error(), base::WireError::end_of_input) << cut;
  }
}

TEST(SaveStateRecord, FieldNineteenKeepsTheLaterOfTwoEntriesAndAnEmptyListLoadsEmpty) {
  auto s = running_title(2);
  ASSERT_TRUE(s);
  // With no open files the save writes field 19 as an empty list, the first of the two cases.
  s->service_states.fs.files.clear();
  const Bytes before = saved(*s);
  ASSERT_TRUE(s->load_state(before));
  EXPECT_TRUE(s->service_states.fs.files.empty());

  const StateParts parts = split(before);
  const Bytes twice = with_record(parts, *s, [](SaveState& state) {
    using Source = services::SavedFileSource;
    // Both entries carry the handle 7. The load gathers them into a map by handle, so one is left,
    // and it must be the later one, "second".
    state.open_files.push_back({7, {"first", Source{Source::Bytes{{1}}}}});
    state.open_files.push_back({7, {"second", Source{Source::Bytes{{2, 3}}}}});
  });
  const auto loaded = s->load_state(twice);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(s->service_states.fs.files.size(), 1u);
  EXPECT_EQ(s->service_states.fs.files.at(7).path_text, "second");
}

// Each refused file leaves the console exactly as it was: a save after it gives the same bytes.
TEST(LoadState, RefusesEachDamagedFileWithItsMessageAndChangesNothing) {
  auto s = running_title(10);
  ASSERT_TRUE(s);
  const Bytes good = saved(*s);
  // Two saves in a row must give equal bytes. The comparison after each refused load rests on
  // this: if saving itself changed the console, a difference there would say nothing about the
  // load.
  ASSERT_EQ(saved(*s), good);
  const Bytes before_cpu = cpu_bytes(s->cpu);
  const StateParts parts = split(good);
  // The edits below use fixed offsets that need this layout: magic at 0, length at 8, version text
  // at 12 to 17, title ID at 18 to 25.
  ASSERT_EQ(parts.header.size(), 26u);

  struct Case {
    std::string what;
    Bytes file;
    std::string message;
  };
  std::vector<Case> cases;
  for (std::size_t n = 0; n < 8; ++n) {
    cases.push_back({"prefix " + std::to_string(n), Bytes(good.begin(), good.begin() + n),
                     "the state ends early"});
  }
  cases.push_back({"VELMO", {'V', 'E', 'L', 'M', 'O'}, "the state ends early"});
  cases.push_back(
      {"wrong magic", {'V', 'E', 'L', 'M', 'O', 'R', 'S', 'X'}, "it is not a saved state"});
  {
    // The magic, a length of 0xFFFFFFFF and a single byte of text, 13 bytes in all.
    Bytes file(good.begin(), good.begin() + 8);
    file.insert(file.end(), {0xFF, 0xFF, 0xFF, 0xFF, '0'});
    cases.push_back({"n = 0xFFFFFFFF", file, "the state ends early"});
  }
  {
    Bytes file = good;
    // Offset 17 is the last character of the version, so 0.2.29 becomes 0.2.20.
    file[17] = '0';
    cases.push_back({"0.2.20", file, "it was saved by Velmor 0.2.20, and this is 0.2.29"});
    Bytes other = good;
    // A newer version is refused like an older one, since the text must be equal.
    std::memcpy(other.data() + 12, "0.2.30", 6);
    cases.push_back({"0.2.30", other, "it was saved by Velmor 0.2.30, and this is 0.2.29"});
  }
  {
    Bytes file = good;
    // Flips the lowest bit of the title ID, whose low byte comes first. The version before it is
    // untouched, so the title check is the one that refuses.
    file[18] ^= 1;
    cases.push_back({"another title", file, "it was saved from another game"});
  }
  {
    Bytes file = parts.header;
    // Three bytes do follow, so m = 3 fits the file and is refused for having no room for s, not
    // as an early end.
    file.insert(file.end(), {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    cases.push_back(
        {"m = 3", file, "a part of the state is damaged, expected another byte, found none"});
  }
  {
    // Field 9 starts after fields 1 to 8.
    base::WireWriter w;
    // Writes fields 1 to 8 from the running System to learn where field 9 begins. The order of
    // these calls must stay that of write_save_state.
    ASSERT_TRUE(cpu::write_cpu_state(w, s->cpu));
    ASSERT_TRUE(kernel::write_kernel_state(w, *s->kernel));
    const services::ServiceStates& v = s->service_states;
    ASSERT_TRUE(services::write_srv_state(w, v.srv));
    ASSERT_TRUE(services::write_apt_state(w, v.apt, v.keyboard));
    ASSERT_TRUE(services::write_gsp_state(w, v.gsp));
    ASSERT_TRUE(services::write_hid_state(w, v.hid, v.console_input));
    ASSERT_TRUE(services::write_fs_state(w, v.fs));
    ASSERT_TRUE(services::write_saved_dsp(w, v.dsp));
    // Proves that the offset is right: what was just written must match the start of the saved
    // record byte for byte.
    ASSERT_EQ(Bytes(parts.record.begin(), parts.record.begin() + w.bytes().size()), w.bytes());
    StateParts cut = parts;
    // Leaves one byte of field 9, so the first eight fields read whole and the ninth runs out of
    // input.
    cut.record.resize(w.bytes().size() + 1);
    cases.push_back({"cut in field 9", joined(cut),
                     "the state could not be read, Hit the end of buffer, expected more data"});
  }
  {
    // A 256 MiB FCRAM block: refused on its declared size, before it is decoded.
    Bytes file = parts.header;
    EXPECT_TRUE(put_compressed(file, parts.record));
    // m = 9 covers four bytes of s and five of LZ4 data. The s bytes 0, 0, 0, 0x10 are 0x10000000
    // in little-endian order, which is 256 MiB.
    file.insert(file.end(), {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x10, 0, 0, 0, 0});
    cases.push_back({"256 MiB FCRAM", file, "the console's memory is not the size the state has"});
    Bytes shorter = parts.header;
    EXPECT_TRUE(put_compressed(shorter, parts.record));
    // An intact block, but its s of 4096 is not the size of the running FCRAM.
    EXPECT_TRUE(put_compressed(shorter, Bytes(4096, 0)));
    cases.push_back({"4 KiB FCRAM", shorter, "the console's memory is not the size the state has"});
  }
  // From here on the record decodes and the original memory blocks follow it, so each case gets
  // past the size checks to the later check that it is meant for. This entry names an image the
  // open-file restore cannot find.
  cases.push_back({"image 2",
                   with_record(parts, *s,
                               [](SaveState& state) {
                                 using Source = services::SavedFileSource;
                                 state.open_files.push_back(
                                     {99, {"romfs:/", Source{Source::ImageRange{2, 0, 16}}}});
                               }),
                   "an open file of the state reads from no image of the game's"});
  cases.push_back({"a child not on the card",
                   with_record(parts, *s,
                               [](SaveState& state) {
                                 state.services.dlp.child =
                                     services::DlpChild{{}, 0x0004000100001000, 64};
                               }),
                   "the state offers a Download Play child this game's card does not hold"});
  cases.push_back({"page past the map",
                   with_record(parts, *s,
                               [](SaveState& state) {
                                 state.memory.pages.push_back({0x100000, 0x20000000, 0x20000000});
                               }),
                   "a page of the state is past the memory map"});
  // The GPU's record is checked last before anything is installed, so this case shows that even
  // the latest refusal leaves memory, kernel and services alone.
  cases.push_back({"767 PICA words",
                   with_record(parts, *s, [](SaveState& state) { state.gpu.regs.resize(767); }),
                   "the GPU's registers do not fit"});

  for (const Case& c : cases) {
    const auto loaded = s->load_state(c.file);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error(), c.message) << c.what;
    EXPECT_EQ(cpu_bytes(s->cpu), before_cpu) << c.what;
    // The strongest comparison: a new save covers the record and all four memories. All cases run
    // on one System, so a change left by one of them would also spoil those after it.
    EXPECT_EQ(saved(*s), good) << c.what;
  }
  // Bytes after block 5 are left alone.
  Bytes longer = good;
  longer.insert(longer.end(), {1, 2, 3, 4});
  const auto loaded = s->load_state(longer);
  EXPECT_TRUE(loaded) << loaded.error();
}

TEST(LoadState, GoesOnAsTheSavedRunDidInTheSameAndInAnotherSystem) {
  const Bytes title = state_title();
  auto s = boot_ok(title);
  ASSERT_TRUE(s);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(s->run_frame(), RUN_CONTINUE) << i;
  const Bytes file = saved(*s);
  // The guest text of the fifty frames, the memory and the processor after them.
  const auto run_fifty = [](System& system) {
    // Only text added from here on is compared, since the Systems have different output behind
    // them when they start the fifty frames.
    const std::size_t before = system.debug_output.size();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(system.run_frame(), RUN_CONTINUE);
    const std::string text(system.debug_output.begin() + static_cast<std::ptrdiff_t>(before),
                           system.debug_output.end());
    return std::tuple{text, fcram_hash(system), cpu_bytes(system.cpu), system.frames};
  };
  // The reference run goes straight on from the save without a load, so it also shows what the
  // guest does when saving is all that happened.
  const auto expected = run_fifty(*s);
  const std::string& text = std::get<0>(expected);
  EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
  // A line a frame (the timer's first wait ends in frame 2), and the worker read a piece after
  // each.
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 48) << text;
  // These counts go beyond what fifty frames could produce from zero, so they show that the guest
  // carries on from the frames before the save.
  EXPECT_NE(text.find("frame 149 pieces 148 "), std::string::npos) << text;

  // The same System is now fifty frames past the save, so the load has to take its clock, memory
  // and threads back.
  const auto loaded = s->load_state(file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(run_fifty(*s), expected);

  // This one has run no frame, so whatever the guest needs to go on must come from the file or
  // from booting the same title.
  auto other = boot_ok(title);
  ASSERT_TRUE(other);
  const auto into_other = other->load_state(file);
  ASSERT_TRUE(into_other) << into_other.error();
  EXPECT_EQ(run_fifty(*other), expected);
}

// A run that spends every frame interpreting goes on the same too.
TEST(LoadState, GoesOnAsTheSavedBusyRunDid) {
  auto s = running_title(100);
  ASSERT_TRUE(s);
  const Bytes file = saved(*s);
  // No guest text here: the processor, the FCRAM hash and the frame count are compared.
  const auto run_fifty = [](System& system) {
    for (int i = 0; i < 50; ++i) EXPECT_EQ(system.run_frame(), RUN_CONTINUE);
    return std::tuple{cpu_bytes(system.cpu), fcram_hash(system), system.frames};
  };
  const auto expected = run_fifty(*s);

  const auto loaded = s->load_state(file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(run_fifty(*s), expected);

  // Three frames of its own give this System a state that the load must replace; a part left over
  // from them could make the fifty frames differ.
  auto other = running_title(3);
  ASSERT_TRUE(other);
  const auto into_other = other->load_state(file);
  ASSERT_TRUE(into_other) << into_other.error();
  EXPECT_EQ(run_fifty(*other), expected);
}

TEST(SaveState, RefusesAHostPathThatIsNotText) {
  auto s = running_title(1);
  ASSERT_TRUE(s);
  services::Fs& fs = s->service_states.fs;
  // The byte 0xFF makes the host path invalid UTF-8. The open file itself is accepted, and the
  // save fails when the record is encoded, before a file is returned.
  fs.files.insert_or_assign(
      5, services::fs::OpenFile{"data:/x", services::fs::HostFile{{fs.storage_root, {"bad\xFF"}}}});
  const auto file = s->save_state();
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(),
            "the state could not be written, A host path is not valid text and cannot be encoded");
}

TEST(SaveState, WritesSurfacesBackOnlyWhenTheSwitchIsExactlyOne) {
  auto s = running_title(1);
  ASSERT_TRUE(s);
  // Replaces the GPU with a fake that records each sync_memory call, which makes the write-back
  // visible.
  testing::FakeGpu& gpu = testing::install_fake_gpu(*s);
  // Near misses come first: a word, a 1 with a trailing space and the empty text must all leave
  // the switch off. save_state reads the variable on every call, so one System serves all four
  // values.
  for (const char* value : {"true", "1 ", "", "1"}) {
    const velmor::testing::ScopedEnv env("VELMOR_STATE_WRITEBACK", value);
    // Drops the calls of the turn before, so the count below belongs to this save alone.
    gpu.syncs.clear();
    ASSERT_TRUE(s->save_state()) << value;
    if (std::string_view(value) == "1") {
      ASSERT_EQ(gpu.syncs.size(), 1u);
      // The write-back asks for one range from address 0 with the largest 32-bit length, not one
      // call for each surface.
      EXPECT_EQ(gpu.syncs[0].start, 0u);
      EXPECT_EQ(gpu.syncs[0].len, 0xFFFFFFFFu);
    } else {
      EXPECT_TRUE(gpu.syncs.empty()) << value;
    }
  }
}

}  // namespace
}  // namespace velmor::core::state
