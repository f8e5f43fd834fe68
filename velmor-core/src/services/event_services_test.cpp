// nfc and cecd: their state words, and the events they hand out: made once, held by the
// service, a new handle per request.
#include <gtest/gtest.h>

#include <vector>

#include "velmor-core/src/services/translate.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using Words = std::vector<std::uint32_t>;

// Requests events and state words from the two services and follows the returned handles into the
// kernel's tables. Two requests count as the same event when their handles lead to the same object
// index, since the handle values themselves differ. The state checks build on each other within a
// test, so the order of the sends matters.
class EventServicesTest : public ServiceFixture {
 protected:
  // The handle of an event reply, checked for its form; answers its object index.
  std::uint32_t event_object(std::uint32_t header, const std::string& handle_name) {
    EXPECT_EQ(words(3), (Words{header, 0, COPY_HANDLE_DESCRIPTOR}));
    const std::uint32_t handle = word(3);
    EXPECT_EQ(system->kernel->handles.name_of(handle), handle_name);
    const auto index = system->kernel->handles.get(handle);
    // A bad handle fails here, and value_or then gives 0 instead of reading an empty optional.
    EXPECT_TRUE(index.has_value());
    return index.value_or(0);
  }
  const kernel::Event& event(std::uint32_t index) {
    // Dereferences the lookup directly, so the index must belong to a live event.
    return *system->kernel->objects.as<kernel::Event>(index);
  }
};

TEST_F(EventServicesTest, NfcStateAndFixedReplies) {
  struct Case {
    std::uint16_t id;
    Words reply;
  };
  // The order is part of the test: command 13 reads the state left by the command before it. It
  // gives 0 at first, 1 after command 1, 2 after 5, 0 after 2 and 1 after 6.
  const std::vector<Case> cases = {
      {13, {0x000D0080, 0, 0}}, {1, {0x00010040, 0}},     {13, {0x000D0080, 0, 1}},
      {5, {0x00050040, 0}},     {13, {0x000D0080, 0, 2}}, {2, {0x00020040, 0}},
      {13, {0x000D0080, 0, 0}}, {6, {0x00060040, 0}},     {13, {0x000D0080, 0, 1}},
      {8, {0x00080040, 0}},     {15, {0x000F0080, 0, 2}}, {18, {0x00120080, 0, 0}},
      {7, {0x00070040, 0}},     {19, {0x00130040, 0}},
  };
  for (const Case& c : cases) {
    send("nfc:m", {std::uint32_t{c.id} << 16});
    EXPECT_EQ(words(static_cast<std::uint32_t>(c.reply.size())), c.reply) << c.id;
  }
  // Declined IDs get the empty success: words up to 7 cleared.
  EXPECT_EQ(word(7), 0u);
}

TEST_F(EventServicesTest, NfcTagEventsAreMadeOnceAndHandedOutAgain) {
  send("nfc:u", {0x000B0000});
  const std::uint32_t in_range = event_object(0x000B0042, "nfc:u event");
  const std::uint32_t first_handle = word(3);
  send("nfc:u", {0x000B0000});
  EXPECT_EQ(event_object(0x000B0042, "nfc:u event"), in_range);
  EXPECT_NE(word(3), first_handle);
  // Asked through nfc:m, yet the handle and the event carry nfc:u names: both ports answer from
  // the same names.
  send("nfc:m", {0x000C0000});
  const std::uint32_t out_of_range = event_object(0x000C0042, "nfc:u event");
  EXPECT_NE(out_of_range, in_range);
  EXPECT_EQ(event(in_range).name, "nfc:u:TagInRange");
  EXPECT_EQ(event(out_of_range).name, "nfc:u:TagOutOfRange");
  EXPECT_FALSE(event(in_range).signalled);
  EXPECT_EQ(event(in_range).reset_type, kernel::ResetType::OneShot);
  // The service's own reference keeps the event when the title closes its handles.
  kernel::Kernel& k = *system->kernel;
  // Loops over a copy of the handle map, because remove changes the original and would invalidate
  // the iteration. Both handles made above lead to in_range, so both go.
  for (const auto& [handle, index] : std::unordered_map(k.handles.objects())) {
    if (index == in_range) k.handles.remove(k, handle);
  }
  EXPECT_NE(k.objects.as<kernel::Event>(in_range), nullptr);
}

TEST_F(EventServicesTest, CecdSignalsItsChangeStateEventWhenTheStateIsSet) {
  send("cecd:u", {0x00100000});
  const std::uint32_t change = event_object(0x00100042, "cecd:u event");
  EXPECT_EQ(event(change).name, "cecd:u:ChangeStateEvent");
  EXPECT_FALSE(event(change).signalled);
  // Sent to cecd:s while the event came from cecd:u, which shows that the ports share the state
  // and its event.
  send("cecd:s", {0x000C0000});
  EXPECT_EQ(words(2), (Words{0x000C0040, 0}));
  EXPECT_TRUE(event(change).signalled);
  EXPECT_TRUE(system->kernel->reschedule);
  send("cecd:u", {0x000E0000});
  EXPECT_EQ(words(3), (Words{0x000E0080, 0, 1}));
  // Cleared by hand so that the next check proves a second signal. Without this the flag from
  // command 0x000C would still be set.
  system->kernel->objects.as<kernel::Event>(change)->signalled = false;
  send("cecd:u", {0x000B0000});
  EXPECT_TRUE(event(change).signalled);
  // Command 0x000B put the state back from 1 to 0, and that change signalled the event too.
  send("cecd:u", {0x000E0000});
  EXPECT_EQ(word(2), 0u);
  send("cecd:u", {0x000F0000});
  const std::uint32_t info = event_object(0x000F0042, "cecd:u event");
  EXPECT_EQ(event(info).name, "cecd:u:InfoEvent");
  EXPECT_FALSE(event(info).signalled);
  send("cecd:u", {0x00010000});
  EXPECT_EQ(words(2), (Words{0x00010040, 0}));
}

}  // namespace
}  // namespace velmor::core::services
