// The saved srv, nfc, cecd, boss and applet records: a fresh System's bytes, golden forms of
// set fields, one table of refusals, and full records that round-trip byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmor-core/src/services/apt/apt_saved.hpp"
#include "velmor-core/src/services/boss/boss_saved.hpp"
#include "velmor-core/src/services/cecd/cecd_saved.hpp"
#include "velmor-core/src/services/nfc/nfc_saved.hpp"
#include "velmor-core/src/services/srv/srv_saved.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

using SavedBytes = std::vector<std::uint8_t>;
using base::WireError;
using base::WireReader;
using base::WireWriter;

// The bytes one writer appends.
template <class Write>
SavedBytes saved_form(Write write) {
  // Each call starts from an empty writer, so the result holds one record and nothing before it.
  WireWriter w;
  // A writer that reports failure fails the test but does not stop it: the bytes written so far
  // are still returned, and the caller's comparison runs on them.
  EXPECT_TRUE(write(w));
  return w.take();
}

// The applet service and the keyboard share one record: write_apt_state takes both, and the
// keyboard's part follows the applet fields, from the eleventh byte when those are all empty.
SavedBytes saved_apt(const Apt& apt, const Keyboard& keyboard) {
  return saved_form([&](WireWriter& w) { return write_apt_state(w, apt, keyboard); });
}

// Reads the whole input with the reader: the error, or none once all of it was taken.
using SavedReader = std::function<std::optional<WireError>(WireReader&)>;

// The read function is a template argument, so readers of different record types all get the one
// signature that SavedReader stores. Bytes left over after a good read fail the test through the
// expectation, while the return value still says there was no error.
template <auto Read>
std::optional<WireError> read_all(WireReader& r) {
  const auto record = Read(r);
  if (!record) return record.error();
  EXPECT_EQ(r.remaining(), 0u);
  return std::nullopt;
}

// A pending keyboard with every field set, its text block held.
Keyboard full_keyboard() {
  // The values are picked to survive a save and load unchanged: the configuration already has its
  // full size, so loading pads nothing, and the object is held, so its index and the resolved flag
  // are expected back.
  Keyboard keyboard;
  keyboard.request = Request{.hint = "Name?",
                             .text = "Ann",
                             .max_length = 300,
                             .buttons = {"Cancel", "I Forgot", "OK"},
                             .valid = ValidInput::FixedLength};
  keyboard.configuration = SavedBytes(KEYBOARD_CONFIGURATION_SIZE, 0x5A);
  keyboard.handle_resolved = 1;
  keyboard.object_index = 0x44;
  keyboard.holds_object = true;
  return keyboard;
}

// Every optional here is set and every list is non-empty, so the full record contains the payload
// behind each tag, and the cuts made later fall inside those payloads too.
Apt full_apt() {
  Apt apt;
  apt.lock_handle = 0x10001;
  apt.notification_event_handle = 0x10002;
  apt.parameter_event_handle = 0x10003;
  apt.pending_parameter = AptParameter{.data = {1, 2, 3},
                                       .has_object = 1,
                                       .object = 0x21,
                                       .sender = 0x401,
                                       .receiver = 0x300,
                                       .command = 10};
  apt.started_applet = 1;
  apt.started_applet_id = 0x401;
  apt.system_menu_argument = {9, 8, 7};
  apt.capture = CaptureBlock{0x30, 0x2000};
  apt.font_mapping = FontMapping{0x18000000, 0x10004};
  apt.cpu_time_limit = 30;
  apt.initialized = true;
  return apt;
}

// The keyboard part of a saved record, `valid` and what follows it given as bytes.
SavedBytes keyboard_record(const SavedBytes& buttons_and_rest) {
  // Ten zeros cover, in order, the tags of the lock, notification, parameter event and pending
  // parameter, then the time limit, the initialized flag, the tags of font, prepared applet and
  // capture, and the length of the argument.
  SavedBytes bytes(10, 0);  // every field of the applet service before the keyboard, empty
  // The caller's bytes start at the button count: captions each with a length, `valid`, the
  // configuration's length and bytes, then the shared memory tag. So {1, 0, 5, 0, 0} is one empty
  // caption, `valid` 5, no configuration and no shared memory.
  const SavedBytes head = {1, 0, 0, 64};  // present, no hint, no text, max_length
  bytes.insert(bytes.end(), head.begin(), head.end());
  bytes.insert(bytes.end(), buttons_and_rest.begin(), buttons_and_rest.end());
  return bytes;
}

// A fresh applet record with one byte replaced.
SavedBytes fresh_apt_with(std::size_t at, std::uint8_t value) {
  // Eleven zeros are ten applet bytes and an absent keyboard. Since each field is one byte wide
  // here, `at` picks a field directly: 5 is the initialized flag and 10 the keyboard tag. It must
  // stay below 11, as the index is not checked.
  SavedBytes bytes(11, 0);
  bytes[at] = value;
  return bytes;
}

TEST(SavedServices, AFreshSystemWritesItsGoldenBytes) {
  // The states come from a created System and not from default-constructed services, so anything
  // System::create sets in them would show up in these bytes.
  const std::unique_ptr<System> system = System::create(SystemConfig{});
  const ServiceStates& s = system->service_states;
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_srv_state(w, s.srv); }),
            (SavedBytes{0, 0}));
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_nfc_state(w, s.nfc); }),
            (SavedBytes{0, 0}));
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_cecd_state(w, s.cecd); }),
            (SavedBytes{0, 0}));
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_boss_state(w, s.boss); }),
            (SavedBytes{0, 0, 0}));
  // All eleven bytes are zero, which is the base that fresh_apt_with alters one byte at a time.
  EXPECT_EQ(saved_apt(s.apt, s.keyboard), SavedBytes(11, 0));
}

TEST(SavedServices, SetFieldsHaveTheirGoldenForms) {
  Srv srv;
  // Numbers go out as varints, seven bits at a time from the low end, with the high bit set while
  // more follow. 0x10005 gives 5, 0 and 4, hence 0x85, 0x80, 0x04, after the tag 0x01 and before
  // the count of notifications.
  srv.notification_semaphore = 0x10005;
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_srv_state(w, srv); }),
            (SavedBytes{0x01, 0x85, 0x80, 0x04, 0x00}));
  // The list is a count and then its ids in order: 2, then 0x100 as 0x80 0x02, then 7 in one byte.
  srv.notifications = {0x100, 7};
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_srv_state(w, srv); }),
            (SavedBytes{0x01, 0x85, 0x80, 0x04, 0x02, 0x80, 0x02, 0x07}));

  Nfc nfc;
  nfc.state = 2;
  // The pair has a fixed size, so only the tag 1 stands before the two events and no count is
  // written.
  nfc.tag_events = std::array<std::uint32_t, 2>{5, 6};
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_nfc_state(w, nfc); }),
            (SavedBytes{2, 1, 5, 6}));

  Cecd cecd;
  cecd.state = 1;
  // 0x80 is the smallest value that needs a second varint byte, so it goes out as 0x80 0x01 while
  // 9 stays a single byte.
  cecd.events = std::array<std::uint32_t, 2>{0x80, 9};
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_cecd_state(w, cecd); }),
            (SavedBytes{1, 1, 0x80, 0x01, 9}));

  // A task id goes out as the 8 name bytes it was made of.
  Boss boss;
  // This byte is a varint too: 0xAB has the low bits 0x2B, which with the continuation bit set
  // look like 0xAB again, and the remaining bit follows as 0x01.
  boss.stored_byte = 0xAB;
  boss.task_finish_event = 3;
  // Unlike the other numbers, a task id takes a fixed eight bytes, low byte first: 0x63, 0x62,
  // 0x61 come out as 'a', 'b', 'c' and five zeros pad the rest.
  boss.tasks = {0x636261};
  EXPECT_EQ(saved_form([&](WireWriter& w) { return write_boss_state(w, boss); }),
            (SavedBytes{0xAB, 0x01, 1, 3, 1, 'a', 'b', 'c', 0, 0, 0, 0, 0}));

  // The parameter Initialize stores: no buffer, no object.
  Apt apt;
  // The receiver 0x300 is 6 times 128, so it takes the two bytes 0x80 0x06. The last seven zeros
  // are the applet fields after the parameter and the absent keyboard.
  apt.pending_parameter = AptParameter{.data = {}, .receiver = 0x300, .command = 1};
  EXPECT_EQ(saved_apt(apt, Keyboard{}),
            (SavedBytes{0, 0, 0, 1, 0, 0x80, 0x06, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // max_length is a u64 varint: 64 in one byte, 300 in two.
  Keyboard keyboard;
  keyboard.request = Request{.max_length = 64, .buttons = {"OK"}};
  keyboard.configuration = {7};
  EXPECT_EQ(saved_apt(Apt{}, keyboard),
            (SavedBytes{0, 0, 0, 0,  0, 0, 0,   0,   0, 0,  // the applet service, empty
                        1, 0, 0, 64, 1, 2, 'O', 'K', 0, 1, 7, 0}));
  keyboard.request->max_length = 300;
  // Offset 13 is past the ten applet bytes, the keyboard tag and the two empty strings, so the
  // slice starts at max_length. 300 is 2 times 128 plus 44, giving 0xAC 0x02, and the 1 after it
  // is the button count.
  const SavedBytes wide = saved_apt(Apt{}, keyboard);
  EXPECT_EQ(SavedBytes(wide.begin() + 13, wide.begin() + 16), (SavedBytes{0xAC, 0x02, 1}));
}

TEST(SavedServices, RefusalsCarryTheirCodes) {
  // Each row owns its input, so the reader built over it in the loop below stays valid for as long
  // as the table does.
  struct Refusal {
    const char* what;
    SavedReader read;
    SavedBytes input;
    WireError error;
  };
  const SavedReader srv = read_all<read_srv_state>;
  const SavedReader nfc = read_all<read_nfc_state>;
  const SavedReader cecd = read_all<read_cecd_state>;
  const SavedReader boss = read_all<read_boss_state>;
  const SavedReader apt = read_all<read_apt_state>;
  // In a u32 the fifth varint byte may carry only four bits, so 0x10 there is bit 32 and too much;
  // in a u64 the tenth may carry one, so 0x02 is refused. Four buttons are a bad value, yet a
  // count of 2^62 - 1 must give end_of_input, so a reader has to hold the count against the
  // remaining input before the limit on buttons. The same goes for the task count of 2^63 - 1,
  // which must not lead to an allocation of that size.
  const std::vector<Refusal> cases = {
      {"srv: semaphore tag 2", srv, {2, 5, 0}, WireError::bad_option_tag},
      {"srv: fewer ids than counted", srv, {0, 3, 1, 2}, WireError::end_of_input},
      {"srv: an id past u32", srv, {0, 1, 0x80, 0x80, 0x80, 0x80, 0x10}, WireError::bad_varint},
      {"nfc: events tag 2", nfc, {0, 2, 1, 2}, WireError::bad_option_tag},
      {"nfc: a fifth state byte 0x10",
       nfc,
       {0x80, 0x80, 0x80, 0x80, 0x10, 0},
       WireError::bad_varint},
      {"nfc: the second event missing", nfc, {0, 1, 4}, WireError::end_of_input},
      {"cecd: events tag 2", cecd, {0, 2, 1, 2}, WireError::bad_option_tag},
      {"cecd: empty input", cecd, {}, WireError::end_of_input},
      {"boss: event tag 2", boss, {0, 2, 1, 0}, WireError::bad_option_tag},
      {"boss: a short last task id",
       boss,
       {0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b', 'c'},
       WireError::end_of_input},
      {"boss: a count no input holds",
       boss,
       {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2},
       WireError::end_of_input},
      {"apt: lock tag 2", apt, fresh_apt_with(0, 2), WireError::bad_option_tag},
      {"apt: notification tag 2", apt, fresh_apt_with(1, 2), WireError::bad_option_tag},
      {"apt: parameter event tag 2", apt, fresh_apt_with(2, 2), WireError::bad_option_tag},
      {"apt: parameter tag 2", apt, fresh_apt_with(3, 2), WireError::bad_option_tag},
      {"apt: initialized 2", apt, fresh_apt_with(5, 2), WireError::bad_bool},
      {"apt: font tag 2", apt, fresh_apt_with(6, 2), WireError::bad_option_tag},
      {"apt: prepared applet tag 2", apt, fresh_apt_with(7, 2), WireError::bad_option_tag},
      {"apt: capture tag 2", apt, fresh_apt_with(8, 2), WireError::bad_option_tag},
      {"apt: keyboard tag 2", apt, fresh_apt_with(10, 2), WireError::bad_option_tag},
      {"apt: parameter object tag 2",
       apt,
       {0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       WireError::bad_option_tag},
      {"apt: a time limit past u32",
       apt,
       {0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x10, 0, 0, 0, 0, 0, 0},
       WireError::bad_varint},
      {"apt: an argument longer than the input",
       apt,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 1, 2},
       WireError::end_of_input},
      {"apt: shared memory tag 2", apt, keyboard_record({1, 0, 0, 0, 2}),
       WireError::bad_option_tag},
      {"apt: valid 5", apt, keyboard_record({1, 0, 5, 0, 0}), WireError::bad_value},
      {"apt: valid 128", apt, keyboard_record({1, 0, 0x80, 0x01, 0, 0}), WireError::bad_value},
      {"apt: no buttons", apt, keyboard_record({0, 0, 0, 0}), WireError::bad_value},
      {"apt: four buttons", apt, keyboard_record({4, 0, 0, 0, 0, 0, 0, 0}), WireError::bad_value},
      {"apt: a button count no input holds", apt,
       keyboard_record({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0}),
       WireError::end_of_input},
      {"apt: a caption that is not UTF-8", apt, keyboard_record({1, 1, 0xFF, 0, 0, 0}),
       WireError::bad_utf8},
      {"apt: a max_length past u64",
       apt,
       {0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 1, 0, 0, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 1, 0, 0, 0, 0},
       WireError::bad_varint},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    WireReader r(c.input);
    // A record that is wrongly accepted gives an empty optional, which differs from every expected
    // error, so acceptance fails the row as well as a different code does.
    EXPECT_EQ(c.read(r), std::optional(c.error));
  }
}

TEST(SavedServices, FullRecordsRoundTripAndEveryCutEndsWith4) {
  Srv srv;
  srv.notification_semaphore = 0x10005;
  // 0xFFFFFFFF is the largest id and needs all five varint bytes, the counterpart of the id past
  // u32 that is refused above.
  srv.notifications = {1, 0xFFFFFFFF, 3};
  Nfc nfc;
  nfc.state = 1;
  nfc.tag_events = std::array<std::uint32_t, 2>{0x41, 0x42};
  Cecd cecd;
  cecd.state = 1;
  cecd.events = std::array<std::uint32_t, 2>{0x51, 0x52};
  Boss boss;
  boss.stored_byte = 0xFF;
  boss.task_finish_event = 0x61;
  // The first id has eight different bytes, so a swapped byte order would show. The other two are
  // the extremes, which must take eight bytes just the same.
  boss.tasks = {0x0102030405060708, 0xFFFFFFFFFFFFFFFF, 0};
  const Apt apt = full_apt();
  const Keyboard keyboard = full_keyboard();

  // Both functions go through the same reader: `read` keeps only the error, for the cut inputs,
  // and `read_and_write_again` keeps the record, to compare its second saved form with the first.
  struct Full {
    const char* what;
    SavedBytes bytes;
    SavedReader read;
    std::function<SavedBytes(WireReader&)> read_and_write_again;
  };
  const std::vector<Full> records = {
      {"srv", saved_form([&](WireWriter& w) { return write_srv_state(w, srv); }),
       read_all<read_srv_state>,
       [](WireReader& r) {
         const auto back = read_srv_state(r);
         // A failed read is reported here and gives empty bytes instead of a dereference of
         // `back`. No full record is empty, so the comparison in the loop fails too.
         EXPECT_TRUE(back);
         return back ? saved_form([&](WireWriter& w) { return write_srv_state(w, *back); })
                     : SavedBytes{};
       }},
      {"nfc", saved_form([&](WireWriter& w) { return write_nfc_state(w, nfc); }),
       read_all<read_nfc_state>,
       [](WireReader& r) {
         const auto back = read_nfc_state(r);
         EXPECT_TRUE(back);
         return back ? saved_form([&](WireWriter& w) { return write_nfc_state(w, *back); })
                     : SavedBytes{};
       }},
      {"cecd", saved_form([&](WireWriter& w) { return write_cecd_state(w, cecd); }),
       read_all<read_cecd_state>,
       [](WireReader& r) {
         const auto back = read_cecd_state(r);
         EXPECT_TRUE(back);
         return back ? saved_form([&](WireWriter& w) { return write_cecd_state(w, *back); })
                     : SavedBytes{};
       }},
      {"boss", saved_form([&](WireWriter& w) { return write_boss_state(w, boss); }),
       read_all<read_boss_state>,
       [](WireReader& r) {
         const auto back = read_boss_state(r);
         EXPECT_TRUE(back);
         return back ? saved_form([&](WireWriter& w) { return write_boss_state(w, *back); })
                     : SavedBytes{};
       }},
      {"apt", saved_apt(apt, keyboard), read_all<read_apt_state>,
       [](WireReader& r) {
         // One read returns both states, and both must be written again, since the keyboard's
         // bytes are part of the same record.
         const auto back = read_apt_state(r);
         EXPECT_TRUE(back);
         return back ? saved_apt(back->apt, back->keyboard) : SavedBytes{};
       }},
  };
  for (const Full& full : records) {
    SCOPED_TRACE(full.what);
    WireReader r(full.bytes);
    // The check of the remaining bytes relies on this call having moved `r` through the record.
    EXPECT_EQ(full.read_and_write_again(r), full.bytes);
    EXPECT_EQ(r.remaining(), 0u);
    // The cuts run from no input up to one byte short of the whole. Each must report end_of_input
    // and nothing else, so a reader may neither take a missing tail for default values nor judge a
    // field before it has all its bytes.
    for (std::size_t cut = 0; cut < full.bytes.size(); ++cut) {
      WireReader shorter(base::Bytes(full.bytes).first(cut));
      EXPECT_EQ(full.read(shorter), std::optional(WireError::end_of_input)) << "cut at " << cut;
    }
  }

  // The applet record's fields come back where they were.
  const SavedBytes apt_bytes = saved_apt(apt, keyboard);
  EXPECT_EQ(saved_apt(apt, keyboard), apt_bytes);  // no order that varies between saves
  WireReader r(apt_bytes);
  const auto back = read_apt_state(r);
  // The checks below dereference `back`, so a failed read has to end the test here.
  ASSERT_TRUE(back);
  // Equal bytes cannot reveal a field that the writer leaves out, because the second save would
  // lack it as well. Comparing the fields themselves does.
  EXPECT_EQ(back->apt.pending_parameter, apt.pending_parameter);
  EXPECT_EQ(back->apt.started_applet, 1u);
  EXPECT_EQ(back->apt.started_applet_id, 0x401u);
  EXPECT_EQ(back->apt.capture, apt.capture);
  EXPECT_EQ(back->apt.font_mapping->address, 0x18000000u);
  EXPECT_EQ(back->apt.font_mapping->handle, 0x10004u);
  EXPECT_TRUE(back->apt.initialized);
  EXPECT_EQ(back->keyboard.request, keyboard.request);
  EXPECT_EQ(back->keyboard.configuration, keyboard.configuration);
  EXPECT_TRUE(back->keyboard.holds_object);
  EXPECT_EQ(back->keyboard.handle_resolved, 1u);
  EXPECT_EQ(back->keyboard.object_index, 0x44u);
}

TEST(SavedServices, ALoadedKeyboardFollowsItsRecord) {
  // A short configuration is padded as a request pads it; no shared memory clears the hold.
  Keyboard short_one;
  short_one.request = Request{.max_length = 8, .buttons = {"OK"}};
  // Ten bytes are well formed in the record, so the reader takes them, and it is loading that
  // brings the configuration to KEYBOARD_CONFIGURATION_SIZE with zeros.
  short_one.configuration = SavedBytes(10, 3);
  short_one.handle_resolved = 1;  // resolved, but to nothing the service could hold
  const SavedBytes short_bytes = saved_apt(Apt{}, short_one);
  WireReader r(short_bytes);
  const auto back = read_apt_state(r);
  ASSERT_TRUE(back);
  SavedBytes padded(KEYBOARD_CONFIGURATION_SIZE, 0);
  std::fill_n(padded.begin(), 10, 3);
  EXPECT_EQ(back->keyboard.configuration, padded);
  EXPECT_FALSE(back->keyboard.holds_object);
  // The flag was 1 when saved. The record has no shared memory entry for this keyboard, and a load
  // without one gives 0, so the resolved flag does not come back on its own.
  EXPECT_EQ(back->keyboard.handle_resolved, 0u);

  // A keyboard with no request saves nothing of what it still holds, and loads empty.
  Keyboard idle = full_keyboard();
  // Only the request is removed. The configuration, the object index and both flags keep the
  // values of full_keyboard, so the zero record below proves that the request alone decides
  // whether any of them is written.
  idle.request.reset();
  const SavedBytes bytes = saved_apt(Apt{}, idle);
  EXPECT_EQ(bytes, SavedBytes(11, 0));
  WireReader idle_reader(bytes);
  const auto idle_back = read_apt_state(idle_reader);
  ASSERT_TRUE(idle_back);
  // An absent keyboard must load as a default one, with nothing left over from the idle state that
  // was saved.
  EXPECT_FALSE(idle_back->keyboard.pending());
  EXPECT_TRUE(idle_back->keyboard.configuration.empty());
  EXPECT_FALSE(idle_back->keyboard.holds_object);
  EXPECT_EQ(idle_back->keyboard.handle_resolved, 0u);
  EXPECT_EQ(idle_back->keyboard.object_index, 0u);

  // A pending parameter's object travels only while its flag is set.
  Apt apt;
  apt.pending_parameter = AptParameter{.data = {1}, .has_object = 0, .object = 0x77};
  const SavedBytes parameter_bytes = saved_apt(apt, Keyboard{});
  WireReader parameter_reader(parameter_bytes);
  const auto parameter_back = read_apt_state(parameter_reader);
  ASSERT_TRUE(parameter_back);
  EXPECT_EQ(parameter_back->apt.pending_parameter->has_object, 0u);
  // The stale 0x77 is not written while the flag is 0, so the loaded parameter differs from the
  // saved one here and has a zero object.
  EXPECT_EQ(parameter_back->apt.pending_parameter->object, 0u);
}

}  // namespace
}  // namespace velmor::core::services
