// The applet service's commands in the order a title uses them: start-up, parameters, library
// applets, the system-menu argument, the launch record and the console questions.
#include "velmor-core/src/services/apt/apt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "velmor-core/src/services/keyboard/keyboard.hpp"
#include "velmor-core/src/services/system_archives/mii_record.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

// Runs one long table of applet commands against a single System and compares the reply words, the
// log and the service state after each. A step may prepare memory or state, then its request is
// written to the thread's command buffer and dispatched to "APT:U", and its check looks at what
// the reply words cannot show. State is kept from step to step: a parameter posted by one is
// received by the next, and handles wait in seen. Moving, adding or removing a step can therefore
// change what later ones find.
constexpr std::uint32_t APT_IN = 0x08000000;   // request buffers
constexpr std::uint32_t APT_OUT = 0x08001000;  // static buffer 0 of the thread
constexpr std::uint32_t APT_OUT_SIZE = 0x200;
// A reply word that the step checks itself (a new handle).
constexpr std::uint32_t ANY_WORD = 0xFFFFFFF7;

// The steps of the table reach the fixture through a reference: what they use is public.
class AptTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // 0x2000 bytes from APT_IN also cover APT_OUT, which starts 0x1000 further on.
    map_scratch(APT_IN, 0x2000);
    set_static_buffer(APT_OUT_SIZE);
  }

 public:
  using ServiceFixture::guest_bytes;
  using ServiceFixture::system;
  // Describes static buffer 0, where replies place their data, as two words: the size from bit 14
  // up with the type bits 2, then the address. A size of 0x200 gives 0x00800002.
  void set_static_buffer(std::uint32_t size) const {
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET, size << 14 | 2);
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET + 4, APT_OUT);
  }
  void put(std::uint32_t address, const Bytes& bytes) const {
    system->memory->write_bytes(address, bytes);
  }
  [[nodiscard]] std::string handle_kind(std::uint32_t handle) const {
    return system->kernel->handles.name_of(handle);
  }
  // Follows a handle to its object through the kernel's tables. A handle that is not in the table
  // gives null, so callers check before they use the result.
  template <class T>
  [[nodiscard]] T* object_of(std::uint32_t handle) const {
    kernel::Kernel& k = *system->kernel;
    const auto index = k.handles.get(handle);
    return index ? k.objects.as<T>(*index) : nullptr;
  }
  // False also stands for a handle that leads to no event, so a false result says something about
  // the event only once the handle itself is known to be good.
  [[nodiscard]] bool signalled(std::uint32_t handle) const {
    const auto* event = object_of<kernel::Event>(handle);
    return event != nullptr && event->signalled;
  }

  // Later steps rely on the positions: 0 and 1 are the first pair of events, 2 is the lock, and
  // the last entry is the object index of the first capture block.
  std::vector<std::uint32_t> seen;  // handles earlier steps kept for later ones
};

// One command with its surroundings. Steps without a before or check leave the function empty, and
// it is then skipped. Only as many reply words are compared as reply lists.
struct AptStep {
  const char* what;
  std::function<void(AptTest&)> before;
  Words request;
  Words reply;  // ANY_WORD words are not compared
  std::function<void(AptTest&, const Words&)> check;
  const char* logged = nullptr;  // a text the step's log holds
};

// The receive reply of a parameter with no object.
Words received(std::uint16_t id, std::uint32_t sender, std::uint32_t command, std::uint32_t len) {
  // The header's 0x104 announces four plain words (result, sender, command, length) and four
  // translated ones (0x10 with a zero handle, then the static buffer descriptor with its address).
  // For 132 bytes from the Mii selector the descriptor is 132 << 14 | 2, or 0x00210002.
  return {
      std::uint32_t{id} << 16 | 0x104, 0, sender, command, len, 0x10, 0, len << 14 | 2, APT_OUT};
}

TEST_F(AptTest, CommandsInTheOrderATitleSendsThem) {
  // Both this answer and the launch bytes are captured by reference in the table, so they have to
  // outlive the loop over the steps.
  const auto mii = system_archives::mii_selector_answer(system->config.nickname);
  const Bytes launch = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<AptStep> steps = {
      {"start-up hands out both events and posts the wake-up",
       {},
       {0x00020040, 0x300},
       {0x00020043, 0, 0x04000000, ANY_WORD, ANY_WORD},
       [](AptTest& t, const Words& w) {
         EXPECT_EQ(t.handle_kind(w[3]), "APT:notification");
         EXPECT_EQ(t.handle_kind(w[4]), "APT:parameter");
         EXPECT_FALSE(t.signalled(w[3]));
         // The wake-up is already posted during start-up, which is why this event begins signalled
         // while the notification event does not.
         EXPECT_TRUE(t.signalled(w[4]));
         t.seen = {w[3], w[4]};
       }},
      {"glance answers the wake-up and keeps it",
       {},
       {0x000E0040, 0x300},
       received(14, 0, 1, 0),
       {}},
      {"receive answers it again and takes it", {}, {0x000D0040, 0x300}, received(13, 0, 1, 0), {}},
      {"receive without a parameter", {}, {0x000D0040, 0x300}, {0x000D0040, 0xC8A0CFFC}, {}},
      {"glance without a parameter", {}, {0x000E0040, 0x300}, {0x000E0040, 0xC8A0CFFC}, {}},
      {"the lock is made on the first call",
       {},
       {0x00010040, 0x20},
       {0x000100C2, 0, 0x20, 0, 0, ANY_WORD},
       [](AptTest& t, const Words& w) {
         EXPECT_EQ(t.handle_kind(w[5]), "APT:lock");
         const auto* mutex = t.object_of<kernel::Mutex>(w[5]);
         ASSERT_NE(mutex, nullptr);
         EXPECT_EQ(mutex->name, "APT:lock");
         // Asking for the lock only creates it; it is handed out unlocked.
         EXPECT_EQ(mutex->locked, 0u);
         t.seen.push_back(w[5]);
       }},
      {"and the same handle comes back",
       {},
       {0x00010040, 0},
       {0x000100C2, 0, 0, 0, 0, ANY_WORD},
       [](AptTest& t, const Words& w) { EXPECT_EQ(w[5], t.seen[2]); }},
      {"start-up again makes new events",
       {},
       {0x00020040, 0x300},
       {0x00020043, 0, 0x04000000, ANY_WORD, ANY_WORD},
       [](AptTest& t, const Words& w) {
         // The new handles are not stored, so seen keeps the first pair and the lock stays at
         // position 2. This start-up also posts another wake-up, which the cancel step then drops.
         EXPECT_NE(w[3], t.seen[0]);
         EXPECT_NE(w[4], t.seen[1]);
         EXPECT_TRUE(t.signalled(w[4]));
       }},
      {"cancel drops the wake-up", {}, {0x000F0000}, {0x000F0080, 0, 1}, {}},
      {"a request to the application is not answered",
       [](AptTest& t) { t.put(APT_IN, {0x00, 0x20, 0, 0}); },
       {0x000C0104, 0x300, 0x300, 2, 4, 0, 0, 4 << 14 | 2, APT_IN},
       {0x000C0040, 0},
       [](AptTest& t, const Words&) {
         // The cancel before this step left no parameter, so one found here could only have come
         // from this request.
         EXPECT_FALSE(t.system->service_states.apt.pending_parameter);
       }},
      {"a request to a library applet is answered with a capture block",
       [](AptTest& t) { t.put(APT_IN, {0x00, 0x20, 0, 0}); },
       {0x000C0104, 0x300, 0x401, 2, 4, 0, 0, 4 << 14 | 2, APT_IN},
       {0x000C0040, 0},
       {}},
      {"whose handle the receive gives",
       {},
       {0x000D0040, 0x300},
       {0x000D0104, 0, 0x401, 3, 0, 0x10, ANY_WORD, 2, APT_OUT},
       [](AptTest& t, const Words& w) {
         // The request asked for four bytes holding 0x00002000, the capture size. The answer
         // carries no data, only this handle, so its length is 0 and its descriptor is just 2.
         EXPECT_EQ(t.handle_kind(w[6]), "APT:parameter object");
         const auto* block = t.object_of<kernel::SharedMemory>(w[6]);
         ASSERT_NE(block, nullptr);
         EXPECT_EQ(block->name, "APT:capture");
         EXPECT_EQ(block->size, 0x2000u);
       }},
      {"a smaller request reuses the block",
       [](AptTest& t) { t.put(APT_IN, {0x10, 0, 0, 0}); },
       {0x000C0104, 0x300, 0x202, 2, 4, 0, 0, 4 << 14 | 2, APT_IN},
       {0x000C0040, 0},
       [](AptTest& t, const Words&) {
         // This request asks for 0x10 bytes, which fit into the 0x2000 already there. The object
         // stays the same and only the parameter's sender changes to the applet now addressed.
         const Apt& apt = t.system->service_states.apt;
         ASSERT_TRUE(apt.pending_parameter && apt.capture);
         EXPECT_EQ(apt.pending_parameter->object, apt.capture->object);
         EXPECT_EQ(apt.pending_parameter->sender, 0x202u);
       }},
      {"a larger request makes a new block and keeps the old one",
       [](AptTest& t) {
         // This entry is an object index rather than a handle, so the check below looks it up in
         // the object table directly.
         t.seen.push_back(t.system->service_states.apt.capture->object);
         t.put(APT_IN, {0x01, 0x20, 0, 0});
       },
       {0x000C0104, 0x300, 0x401, 2, 4, 0, 0, 4 << 14 | 2, APT_IN},
       {0x000C0040, 0},
       [](AptTest& t, const Words&) {
         const Apt& apt = t.system->service_states.apt;
         ASSERT_TRUE(apt.capture);
         // The bytes 01 20 00 00 ask for 0x2001, one byte more than the old block holds, and the
         // new size is rounded up to the next multiple of 0x1000.
         EXPECT_EQ(apt.capture->size, 0x3000u);
         EXPECT_NE(apt.capture->object, t.seen.back());
         EXPECT_EQ(apt.pending_parameter->object, apt.capture->object);
         // The title may still hold a handle to the first block, so replacing it must leave the
         // old object and its size as they were.
         const auto* old = t.system->kernel->objects.as<kernel::SharedMemory>(t.seen.back());
         ASSERT_NE(old, nullptr);
         EXPECT_EQ(old->size, 0x2000u);
       }},
      {"a library applet is closed at once",
       [](AptTest& t) { t.put(APT_IN, Bytes(0x100, 0x5A)); },
       {0x001E0084, 0x408, 0x100, 0, 0, 0x100 << 14 | 2, APT_IN},
       {0x001E0040, 0},
       {},
       "apt: library applet 0x408 started with 256 bytes, closing it right away"},
      {"with as many zero bytes as it was given",
       [](AptTest& t) { t.put(APT_OUT, Bytes(APT_OUT_SIZE, 0xEE)); },
       {0x000D0040, 0x300},
       received(13, 0x408, 10, 0x100),
       [](AptTest& t, const Words&) {
         // The input was filled with 0x5A and the output with 0xEE. Zeros therefore show that the
         // input is not echoed and that exactly 0x100 bytes were written, since the next byte is
         // still 0xEE.
         EXPECT_EQ(t.guest_bytes(APT_OUT, 0x100), Bytes(0x100, 0));
         EXPECT_EQ(t.guest_bytes(APT_OUT + 0x100, 1), Bytes{0xEE});
       }},
      {"the Mii selector answers with the console's Mii",
       {},
       {0x001E0084, 0x402, 0x10, 0, 0, 0x10 << 14 | 2, APT_IN},
       {0x001E0040, 0},
       {},
       "apt: the Mii selector picks the console's Mii"},
      {"whose answer the receive gives",
       {},
       {0x000D0040, 0x300},
       received(13, 0x402, 10, 132),
       [&mii](AptTest& t, const Words&) {
         EXPECT_EQ(t.guest_bytes(APT_OUT, 132), Bytes(mii.begin(), mii.end()));
       }},
      {"a receive into a smaller buffer is cut to it",
       [](AptTest& t) {
         // Posted directly rather than by a command, to have 64 bytes waiting for a buffer that
         // takes only 16.
         Apt::post_parameter(*t.system, AptParameter{Bytes(64, 7), 0, 0, 0x401, 0x300, 10});
         t.set_static_buffer(16);
         t.put(APT_OUT, Bytes(32, 0xEE));
       },
       {0x000D0040, 0x300},
       received(13, 0x401, 10, 16),
       [](AptTest& t, const Words&) {
         // The seventeenth byte lies just past the buffer and has to keep its old value.
         EXPECT_EQ(t.guest_bytes(APT_OUT, 17),
                   (Bytes{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0xEE}));
         // The buffer belongs to the thread and outlasts the step, so the full size is put back
         // for the steps that follow.
         t.set_static_buffer(APT_OUT_SIZE);
       }},
      {"no library applet is registered", {}, {0x00090040, 0x400}, {0x00090080, 0, 0}, {}},
      {"the keyboard is not", {}, {0x00090040, 0x401}, {0x00090080, 0, 0}, {}},
      {"an ID outside the library applets is", {}, {0x00090040, 0x300}, {0x00090080, 0, 1}, {}},
      {"marking an applet started", {}, {0x00160040, 0x405}, {0x00160040, 0}, {}},
      {"registers it", {}, {0x00090040, 0x405}, {0x00090080, 0, 1}, {}},
      {"and library applets in general", {}, {0x00090040, 0x400}, {0x00090080, 0, 1}, {}},
      {"but not another one", {}, {0x00090040, 0x406}, {0x00090080, 0, 0}, {}},
      {"a command other than a request is not answered",
       [](AptTest& t) { t.system->service_states.apt.pending_parameter.reset(); },
       {0x000C0104, 0x300, 0x401, 5, 4, 0, 0, 4 << 14 | 2, APT_IN},
       {0x000C0040, 0},
       [](AptTest& t, const Words&) {
         // The parameter was cleared beforehand and the command is 5 instead of 2, so it has to
         // stay empty.
         EXPECT_FALSE(t.system->service_states.apt.pending_parameter);
       }},
      {"the keyboard stays open and posts nothing",
       [](AptTest& t) {
         // Any parameter left over would hide whether starting the keyboard posts one.
         t.system->service_states.apt.pending_parameter.reset();
         t.put(APT_IN, Bytes(0x40, 3));
       },
       {0x001E0084, 0x401, 0x40, 0, 0xFFFF8001, 0x40 << 14 | 2, APT_IN},
       {0x001E0040, 0},
       [](AptTest& t, const Words&) {
         const System& s = *t.system;
         EXPECT_FALSE(s.service_states.apt.pending_parameter);
         // An earlier step marked 0x405 as started. Opening the keyboard resets that to 0, and a
         // later step finds 0x405 no longer registered.
         EXPECT_EQ(s.service_states.apt.started_applet, 0u);
         const Keyboard& keyboard = s.service_states.keyboard;
         // The title passed 0x40 bytes of 3; the stored configuration is those bytes followed by
         // zeros up to the full size.
         Bytes padded(KEYBOARD_CONFIGURATION_SIZE, 0);
         std::fill_n(padded.begin(), 0x40, 3);
         EXPECT_EQ(keyboard.configuration, padded);
         EXPECT_EQ(keyboard.handle_resolved, 1u);
         // The request gave 0xFFFF8001, the pseudo-handle for the current process, which is not an
         // entry in the handle table but still has to resolve to the process object.
         EXPECT_EQ(keyboard.object_index, *t.system->kernel->process_object);
       }},
      {"while it is open it is registered", {}, {0x00090040, 0x401}, {0x00090080, 0, 1}, {}},
      {"and so are library applets", {}, {0x00090040, 0x400}, {0x00090080, 0, 1}, {}},
      {"the started applet is no more", {}, {0x00090040, 0x405}, {0x00090080, 0, 0}, {}},
      {"marking a system applet started", {}, {0x00180040, 0x110}, {0x00180040, 0}, {}},
      {"a request to the started applet is answered",
       [](AptTest& t) { t.put(APT_IN, {0x00, 0x10, 0, 0}); },
       {0x000C0104, 0x300, 0x110, 2, 4, 0, 0, 4 << 14 | 2, APT_IN},
       {0x000C0040, 0},
       [](AptTest& t, const Words&) {
         const Apt& apt = t.system->service_states.apt;
         ASSERT_TRUE(apt.pending_parameter);
         // 0x110 answers because the step before marked it as started; the application's own ID,
         // 0x300, got no answer earlier.
         EXPECT_EQ(apt.pending_parameter->sender, 0x110u);
         EXPECT_EQ(apt.pending_parameter->command, 3u);
       }},
      {"the system-menu argument is stored",
       [](AptTest& t) {
         // Two bytes more than the request announces, so the stored argument is bounded by the
         // size of 16 and not by what lies in memory.
         t.put(APT_IN, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
       },
       {0x00400042, 16, 16 << 14 | 2, APT_IN},
       {0x00400040, 0},
       {}},
      {"and read back as far as asked",
       [](AptTest& t) { t.put(APT_OUT, Bytes(8, 0xEE)); },
       {0x00410040, 4},
       {0x00410082, 0, 4, 4 << 14 | 2, APT_OUT},
       [](AptTest& t, const Words&) {
         // Four bytes were asked for, so the fifth keeps its filler.
         EXPECT_EQ(t.guest_bytes(APT_OUT, 5), (Bytes{1, 2, 3, 4, 0xEE}));
       }},
      {"no launch record gives zeros",
       [](AptTest& t) { t.put(APT_OUT, Bytes(32, 0xEE)); },
       {0x00450040, 32},
       {0x00450042, 0, 16 << 14 | 2, APT_OUT},
       [](AptTest& t, const Words&) {
         // The request asks for 32 bytes, but the record has 16 and the reply's descriptor says
         // so; byte 17 is untouched.
         EXPECT_EQ(t.guest_bytes(APT_OUT, 17),
                   (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
       }},
      {"a launch record is handed out",
       [&launch](AptTest& t) {
         std::array<std::uint8_t, 16> record{};
         std::ranges::copy(launch, record.begin());
         t.system->config.apt_bytes = record;
       },
       {0x00450040, 8},
       {0x00450042, 0, 8 << 14 | 2, APT_OUT},
       [](AptTest& t, const Words&) {
         // The output is not refilled before this step. The ninth byte is a zero left by the step
         // before, where writing too much of the record would have put a 9.
         EXPECT_EQ(t.guest_bytes(APT_OUT, 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}));
       }},
      {"the CPU time limit is stored", {}, {0x004F0080, 1, 30}, {0x004F0040, 0}, {}},
      {"and returned", {}, {0x00500000}, {0x00500080, 0, 30}, {}},
      {"applet manager info", {}, {0x00050040}, {0x00050140, 0, 0, 0, 0x101, 0x300}, {}},
      {"applet info",
       [](AptTest& t) { t.system->kernel->title_id = 0x0004000000123400; },
       {0x00060040},
       {0x000601C0, 0, 0x00123400, 0x00040000, 0, 1, 1, 0},
       {}},
      {"program ID", {}, {0x00580000}, {0x005800C0, 0, 0x00123400, 0x00040000}, {}},
      {"no notification", {}, {0x000B0040}, {0x000B0080, 0, 0}, {}},
      {"three zero words", {}, {0x00350000}, {0x003500C0, 0, 0, 0}, {}},
      {"plain success", {}, {0x00550000}, {0x00550040, 0}, {}},
      {"the smaller model", {}, {0x01030000}, {0x01030080, 0, 1}, {}},
      {"the larger model",
       [](AptTest& t) { t.system->config.new_3ds_reported = 1; },
       {0x01030000},
       {0x01030080, 0, 2},
       {}},
      {"and its flag", {}, {0x01020000}, {0x01020080, 0, 1}, {}},
      {"other IDs get the empty success", {}, {0x00070000, 9, 9}, {0x00070040, 0, 0}, {}},
  };
  // The steps share one System, including settings made in before: the title ID set for the applet
  // info is still what the program ID step reads.
  for (const AptStep& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.before) step.before(*this);
    // The capture starts after before has run, so text logged by the preparation does not count
    // towards the step.
    ServiceLogCapture log;
    // Filling the whole buffer first keeps words of the previous reply from passing as part of
    // this one.
    for (std::uint32_t i = 0; i < WORDS; ++i) buffer().write(i, FILL);
    for (std::uint32_t i = 0; i < step.request.size(); ++i) buffer().write(i, step.request[i]);
    dispatch(*system, SessionTarget{"APT:U", 0});
    const std::string log_text = log.take();
    if (step.logged != nullptr) {
      EXPECT_NE(log_text.find(step.logged), std::string::npos) << log_text;
    }
    const Words got = words(static_cast<std::uint32_t>(step.reply.size()));
    for (std::size_t i = 0; i < got.size(); ++i) {
      // A step that skips a word this way is left to look at it in check, which gets the reply
      // words as they were read.
      if (step.reply[i] != ANY_WORD) {
        EXPECT_EQ(got[i], step.reply[i]) << "word " << i;
      }
    }
    // An ASSERT that fails inside a check leaves only that check; the remaining steps still run.
    if (step.check) step.check(*this, got);
  }
}

}  // namespace
}  // namespace velmor::core::services
