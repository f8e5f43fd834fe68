// The dsp::DSP commands through the dispatcher, its pipes, events and the DSP frame.
#include "velmor-core/src/services/dsp/dsp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmor-core/src/services/dsp/dsp_memory.hpp"
#include "velmor-core/testing/services/service_test_fixture.hpp"

namespace velmor::core::services {
namespace {

using DspWords = std::vector<std::uint32_t>;
// Drives dsp::DSP mostly by sending commands through the fixture and then checks the reply words,
// the Dsp state and the kernel's objects. A pipe message is placed at MESSAGE and sent, and pipe
// bytes come back through the static buffer at READ_TO; the helpers for this check the reply
// headers themselves. Interrupts and DSP frames are also started by calling Dsp directly, without
// a guest program. Reply words that a command leaves alone still hold FILL.
constexpr std::uint32_t MESSAGE = 0x10000000;  // where the title's pipe messages lie
constexpr std::uint32_t READ_TO = 0x10001000;  // its static buffer 0

class DspTest : public ServiceFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the mappings below need the System it provides.
    ServiceFixture::SetUp();
    system->memory->map(memory::DSP_RAM_BASE, memory::DSP_RAM_BASE, memory::DSP_RAM_SIZE, 3,
                        memory::MemoryKind::Static);
    // 0x2000 bytes reach from MESSAGE to the end of the 0x1000 bytes at READ_TO, so one mapping
    // serves both.
    map_scratch(MESSAGE, 0x2000, 0);
    static_buffer(READ_TO, 0x1000);
  }
  Dsp& dsp() { return system->service_states.dsp; }
  kernel::Kernel& k() { return *system->kernel; }

  void static_buffer(std::uint32_t address, std::uint32_t size) {
    // The descriptor holds the size from bit 14 up and the static buffer type 2 in its low bits:
    // 0x1000 bytes give 0x04000002. The address is the word after it.
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET, (size << 14) | 2);
    system->memory->write_u32(tls() + STATIC_BUFFERS_OFFSET + 4, address);
  }
  // Command 0x0D: the bytes as the message at MESSAGE, sent with `size`.
  void write_pipe(std::uint32_t pipe, const std::vector<std::uint8_t>& bytes, std::uint32_t size) {
    system->memory->write_bytes(MESSAGE, bytes);
    // The size is passed apart from the bytes, so a test can leave a message in memory and still
    // announce 0.
    send("dsp::DSP", {0x000D0082, pipe, size, 0, MESSAGE});
    ASSERT_EQ(words(2), (DspWords{0x000D0040, 0}));
  }
  void state(std::uint8_t value) { write_pipe(DSP_AUDIO_PIPE, {value}, 1); }
  // Command 0x0E; the bytes it gave.
  std::vector<std::uint8_t> read_pipe(std::uint32_t pipe, std::uint32_t size) {
    const std::vector<std::uint8_t> zeros(0x1000, 0);
    // Wiped before each read, so bytes of an earlier read can't pass for new ones and a write past
    // the end of the reply shows up.
    system->memory->write_bytes(READ_TO, zeros);
    send("dsp::DSP", {0x000E00C0, pipe, 0, size});
    const std::uint32_t n = word(2);
    // An EXPECT, because an ASSERT can't be used in a function that returns a value. n stands in
    // the reply twice, as the count and in the static buffer descriptor.
    EXPECT_EQ(words(5), (DspWords{0x000E0082, 0, n, (n << 14) + 2, READ_TO}));
    return guest_bytes(READ_TO, n);
  }
  std::uint32_t ask(std::initializer_list<std::uint32_t> request, std::uint32_t index = 2) {
    send("dsp::DSP", request);
    // Word 0 is the header and word 1 the result code, so the default index 2 is the first value
    // of an answer.
    return word(index);
  }
  std::uint32_t refs(std::uint32_t index) { return k().objects.get(index)->ref_count; }
  bool signalled(std::uint32_t index) { return k().objects.as<kernel::Event>(index)->signalled; }
};

TEST_F(DspTest, AnswersEveryCommandAsTheTableSays) {
  struct Case {
    std::uint32_t header;
    DspWords reply;
  };
  // The commands run in this order on one System. FILL as the third word means that just a header
  // and a result were written. 0x0008 comes after 0x0017 and still answers 0, because no interrupt
  // has latched a value in between.
  const Case cases[] = {
      {0x00020000, {0x00020080, 0, 1}},    {0x00030000, {0x00030040, 0, FILL}},
      {0x00040000, {0x00040080, 0, 1}},    {0x00050000, {0x00050040, 0, FILL}},
      {0x00060000, {0x00060080, 0, 0}},    {0x00070000, {0x00070040, 0, FILL}},
      {0x00090000, {0x00090040, 0, FILL}}, {0x000A0000, {0x000A0040, 0, FILL}},
      {0x000B0000, {0x000B0080, 0, 1}},    {0x00130000, {0x00130040, 0, FILL}},
      {0x00140000, {0x00140040, 0, FILL}}, {0x001F0000, {0x001F0080, 0, 0}},
      {0x00200000, {0x00200040, 0, FILL}}, {0x00210000, {0x00210080, 0, 0}},
      {0x00120000, {0x00120040, 0, FILL}}, {0x00170040, {0x00170040, 0, FILL}},
      {0x00080000, {0x00080080, 0, 0}},
  };
  for (const Case& c : cases) {
    send("dsp::DSP", {c.header});
    EXPECT_EQ(words(3), c.reply) << std::hex << c.header;
  }
  send("dsp::DSP", {0x00110000});
  EXPECT_EQ(words(5), (DspWords{0x00110082, 0, 1, 0x0100000A, 0}));
  EXPECT_TRUE(dsp().firmware_loaded);
  EXPECT_FALSE(dsp().audio_on);  // a firmware upload does not start the audio path
  // 0x1FF40000 + 2 * 0x9E92 = 0x1FF53D24, the address of the voice configuration in DSP_ADDRESSES.
  EXPECT_EQ(ask({0x000C0040, 0x9E92}), 0x1FF53D24U);
  EXPECT_EQ(ask({0x000C0040, 0xFFFFFFFF}), 0x1FF3FFFEU);  // wraps at 32 bits
  EXPECT_EQ(ask({0x000F0040, 9}), 0U);

  // Not handled: nothing written (the dispatcher answers those).
  for (const std::uint32_t id : {0x00U, 0x18U, 0x1BU, 0x1EU, 0x22U, 0x100U}) {
    request({id << 16});
    // Called directly and not through the dispatcher, which would write a reply of its own over
    // the words checked here.
    EXPECT_FALSE(Dsp::handle_request(*system, buffer(), id << 16)) << id;
    EXPECT_EQ(words(2), (DspWords{id << 16, FILL})) << id;
  }
}

TEST_F(DspTest, TheAudioPipeSwitchesTheAudioPath) {
  // The answer is inverted: 1 while the audio path is off and 0 while it is on.
  EXPECT_EQ(ask({0x00010000}), 1U);
  state(0);
  EXPECT_TRUE(dsp().audio_on);
  EXPECT_EQ(ask({0x00010000}), 0U);
  EXPECT_EQ(
      read_pipe(DSP_AUDIO_PIPE, 64),
      std::vector<std::uint8_t>(DSP_STRUCTURE_ADDRESSES.begin(), DSP_STRUCTURE_ADDRESSES.end()));
  // The first read asked for 64 bytes, got the 32 there were and took them out, so nothing is
  // left.
  EXPECT_TRUE(read_pipe(DSP_AUDIO_PIPE, 64).empty());

  // Something for state 2 to clear. That state leaves all the pipes empty, the audio pipe
  // included, whereas state 0 fills the audio pipe with the structure addresses.
  dsp().pipes[5] = {1, 2, 3};
  state(1);
  EXPECT_FALSE(dsp().audio_on);
  EXPECT_EQ(ask({0x00010000}), 1U);
  state(2);
  EXPECT_TRUE(dsp().audio_on);
  for (const auto& pipe : dsp().pipes) EXPECT_TRUE(pipe.empty());
  state(3);
  EXPECT_FALSE(dsp().audio_on);
  state(7);  // unknown: nothing changes
  EXPECT_FALSE(dsp().audio_on);
  state(2);
  send("dsp::DSP", {0x00120000});
  EXPECT_FALSE(dsp().audio_on);

  // Size 0 is no message, whatever the buffer holds: no change, no interrupt.
  send("dsp::DSP", {0x00160000});
  // Command 0x0016 has made the event by now, so whether a message raises an interrupt can be seen
  // on it.
  const std::uint32_t semaphore = *dsp().semaphore_event;
  write_pipe(DSP_AUDIO_PIPE, {0}, 0);
  EXPECT_FALSE(dsp().audio_on);
  EXPECT_FALSE(signalled(semaphore));
  write_pipe(DSP_AUDIO_PIPE, {2}, 1);
  EXPECT_TRUE(signalled(semaphore));
}

TEST_F(DspTest, PipesGiveWhatIsAskedAndKeepTheRest) {
  state(0);
  EXPECT_EQ(read_pipe(DSP_AUDIO_PIPE, 10),
            std::vector<std::uint8_t>(DSP_STRUCTURE_ADDRESSES.begin(),
                                      DSP_STRUCTURE_ADDRESSES.begin() + 10));
  // 32 - 10 = 22. The next read goes on from byte 10, so the pipe gives its bytes in order.
  EXPECT_EQ(ask({0x000F0040, DSP_AUDIO_PIPE}), 22U);
  EXPECT_EQ(read_pipe(DSP_AUDIO_PIPE, 0x10005),  // the size is its low 16 bits
            std::vector<std::uint8_t>(DSP_STRUCTURE_ADDRESSES.begin() + 10,
                                      DSP_STRUCTURE_ADDRESSES.begin() + 15));
  EXPECT_TRUE(read_pipe(9, 32).empty());

  // A 16-byte static buffer takes 16 of 32; the other 16 stay.
  state(0);
  // State 0 has replaced the 17 bytes still in the pipe. Had it added to them, 33 and not 16 would
  // be left after this read.
  static_buffer(READ_TO, 16);
  EXPECT_EQ(read_pipe(DSP_AUDIO_PIPE, 32).size(), 16U);
  EXPECT_EQ(guest_bytes(READ_TO + 16, 16), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(ask({0x000F0040, DSP_AUDIO_PIPE}), 16U);

  // To address 0 the bytes are taken and dropped.
  static_buffer(0, 0x1000);
  dsp().pipes[4] = {9, 8, 7};
  // Sent without read_pipe, which expects command 0x0E and READ_TO in the reply. Eight bytes are
  // asked for and three are there, so the descriptor is (3 << 14) + 2 = 0xC002.
  send("dsp::DSP", {0x001000C0, 4, 0, 8});
  EXPECT_EQ(words(5), (DspWords{0x00100082, 0, 3, (3 << 14) + 2, 0}));
  EXPECT_TRUE(dsp().pipes[4].empty());

  // Another pipe's message does nothing; the binary pipe's is answered in that pipe.
  write_pipe(5, {0}, 1);
  EXPECT_TRUE(dsp().pipes[5].empty());
  // The four 0xEE bytes lie where the result word goes and must be overwritten by it, while 0x44
  // behind them is kept and the rest is padded with zeros.
  write_pipe(DSP_BINARY_PIPE, {2, 0, 1, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0x44}, 9);
  std::vector<std::uint8_t> reply(32, 0);
  reply[0] = 2;
  reply[2] = 1;
  reply[4] = 1;  // not AAC: result 1
  reply[8] = 0x44;
  EXPECT_EQ(dsp().pipes[DSP_BINARY_PIPE], reply);
}

TEST_F(DspTest, ADecodeRequestIsAnsweredInTheBinaryPipe) {
  // Nothing to decode (size 0): the reply claims 1024 samples at rate code 0 in 2 channels.
  const auto [event, event_handle] = k().create_event("interrupt", kernel::ResetType::Sticky);
  // Registered before the request is sent, so that the interrupt raised with the answer is not
  // missed.
  send("dsp::DSP", {0x00150042, 0, 0, 0, event_handle});
  std::vector<std::uint8_t> request(32, 0);
  request[0] = 1;        // AAC
  request[2] = 1;        // decode
  // The highest byte of the little-endian word at offset 8.
  request[0x0B] = 0x20;  // the data at physical 0x20000000
  write_pipe(DSP_BINARY_PIPE, request, 32);
  const std::vector<std::uint8_t> reply = read_pipe(DSP_BINARY_PIPE, 64);
  std::vector<std::uint8_t> expected(32, 0);
  expected[0] = 1;
  expected[2] = 1;
  expected[0x0C] = 2;
  // The second byte of the little-endian word at 0x1C, so 0x04 there makes 0x400.
  expected[0x1D] = 0x04;  // 1024
  EXPECT_EQ(reply, expected);
  EXPECT_TRUE(signalled(event));
}

TEST_F(DspTest, TheSemaphoreEventIsMadeOnceAndHandedOutAgain) {
  send("dsp::DSP", {0x00160000});
  const DspWords first = words(4);
  // Resolved to the object, because the two commands give different handles and just the object
  // behind them can be compared.
  const std::uint32_t made = *k().resolve_handle(first[3]);
  EXPECT_EQ(refs(made), 2U);  // its handle's and the DSP's
  send("dsp::DSP", {0x00160000});
  const DspWords second = words(4);
  EXPECT_EQ(first[0], 0x00160042U);
  EXPECT_EQ(first[2], 0U);
  EXPECT_NE(first[3], second[3]);
  const auto object = k().resolve_handle(first[3]);
  ASSERT_TRUE(object);
  EXPECT_EQ(k().resolve_handle(second[3]), object);
  EXPECT_EQ(dsp().semaphore_event, object);
  EXPECT_EQ(k().objects.as<kernel::Event>(*object)->name, "DSP:semaphore");
  EXPECT_EQ(k().objects.as<kernel::Event>(*object)->reset_type, kernel::ResetType::OneShot);
  EXPECT_EQ(refs(*object), 3U);  // one handle more, no further reference of the DSP
}

TEST_F(DspTest, InterruptsLatchTheSemaphoreAndSignalTheRegisteredEvents) {
  const auto [sticky, sticky_handle] = k().create_event("sticky", kernel::ResetType::Sticky);
  const auto [pulse, pulse_handle] = k().create_event("pulse", kernel::ResetType::Pulse);
  // Not an event: registering it is accepted, and the interrupt then has to pass over it.
  const std::uint32_t mutex = k().insert_object(kernel::Mutex{});
  const std::uint32_t mutex_handle = k().handles.insert(k(), mutex, "mutex");
  for (const std::uint32_t handle :
       {sticky_handle, sticky_handle, pulse_handle, mutex_handle, 0U, 0x12345678U}) {
    send("dsp::DSP", {0x00150042, 0, 0, 0, handle});
    // All six handles are answered with success. The repeated one, 0 and the unknown one leave no
    // entry, so three objects remain in the order they were given.
    EXPECT_EQ(words(2), (DspWords{0x00150040, 0}));
  }
  EXPECT_EQ(dsp().interrupt_events, (DspWords{sticky, pulse, mutex}));
  EXPECT_EQ(refs(sticky), 2U);  // its handle's and the DSP's one
  send("dsp::DSP", {0x00170040, 0x5A});
  // The value given is not visible until an interrupt latches it.
  EXPECT_EQ(ask({0x00080000}), 0U);

  // A pulse with nobody waiting is lost; the mutex is skipped.
  Dsp::signal_interrupts(*system);
  EXPECT_EQ(ask({0x00080000}), 0x5AU);
  EXPECT_TRUE(signalled(sticky));
  EXPECT_FALSE(signalled(pulse));
  EXPECT_TRUE(k().pulse_list.empty());
  EXPECT_EQ(k().objects.as<kernel::Mutex>(mutex)->locked, 0U);

  // The thread is put into its waiting state by hand. With somebody waiting, the same pulse event
  // is now signalled and listed.
  kernel::GuestThread& waiter = k().thread(main_thread);
  waiter.state = kernel::ThreadState::WaitingObjects;
  waiter.wait_list = {pulse};
  Dsp::signal_interrupts(*system);
  EXPECT_TRUE(signalled(pulse));
  EXPECT_EQ(k().pulse_list, (DspWords{pulse}));
}

TEST(DspMemory, TheNewerRegionByItsCounters) {
  struct Case {
    std::uint16_t c0;
    std::uint16_t c1;
    std::uint32_t region;
  };
  // 0xFFFF loses against any counter but 0xFFFE, as it is taken for the value before a wrap to 0.
  // 0xFFFE and 0xFFFF skip that rule and are compared by size, and a tie gives region 1.
  const Case cases[] = {
      {0xFFFF, 0x0000, 1}, {0x0000, 0xFFFF, 0}, {0xFFFF, 0xFFFE, 0}, {0xFFFE, 0xFFFF, 1},
      {5, 5, 1},           {7, 6, 0},           {0xFFFF, 0xFFFF, 1}, {6, 7, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(dsp_newer_region(c.c0, c.c1), c.region) << c.c0 << " " << c.c1;
  }
}

TEST_F(DspTest, ReadsRegionsAndDspWords) {
  const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0x78, 0x56};
  system->memory->write_bytes(0x1FF53D24, bytes);
  // The bytes are little-endian within each half, 0x1234 and 0x5678, but the high half comes
  // first.
  EXPECT_EQ(dsp_read_u32(*system->memory, 0x1FF53D24), 0x12345678U);
  system->memory->write_u16(0x1FF57FFE, 7);
  // Region 1's counter: 0x1FF57FFE + 0x20000.
  system->memory->write_u16(0x1FF77FFE, 6);
  EXPECT_EQ(dsp_newer_region(*system->memory, DSP_ADDRESSES), 0U);
  system->memory->write_u16(0x1FF77FFE, 7);
  EXPECT_EQ(dsp_newer_region(*system->memory, DSP_ADDRESSES), 1U);
}

TEST_F(DspTest, ATickAppends160FramesAndKeepsTheNewest32768) {
  Dsp::tick(*system);
  EXPECT_TRUE(dsp().samples.empty());  // off: nothing
  dsp().audio_on = true;
  struct Case {
    std::size_t before;
    std::size_t after;
    std::int16_t first_left;  // frames are numbered by their left sample
  };
  // 32608 + 160 is exactly 32768, so nothing is dropped. One frame more drops the oldest, and the
  // queue then begins with the frame numbered 1.
  for (const Case c : {Case{32608, 32768, 0}, Case{32609, 32768, 1}, Case{0, 160, 0}}) {
    dsp().samples.clear();
    for (std::size_t i = 0; i < c.before; ++i) {
      dsp().samples.push_back({static_cast<std::int16_t>(i % 30000), 1});
    }
    Dsp::tick(*system);
    ASSERT_EQ(dsp().samples.size(), c.after) << c.before;
    // From an empty queue no numbered frame exists, so there is no number to check at the front.
    if (c.before > 0) {
      EXPECT_EQ(dsp().samples.front().left, c.first_left) << c.before;
    }
    // The prepared frames have 1 on the right, so a silent last frame shows that the new ones were
    // added at the end.
    EXPECT_EQ(dsp().samples.back(), StereoFrame{}) << c.before;  // silent until the voices
  }
}

}  // namespace
}  // namespace velmor::core::services
