// The saved applet record through the services: a title's pending keyboard saved from one
// System and loaded into a second with the same kernel state, then answered there.
#include "velmor-core/src/services/apt/apt_saved.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "velmor-base/src/bytes.hpp"
#include "velmor-core/src/services/command_buffer.hpp"
#include "velmor-core/src/services/dispatch.hpp"
#include "velmor-core/src/system/system.hpp"

namespace velmor::core::services {
namespace {

// Checks that a software keyboard still waiting for its answer survives a save and a load.
// KeyboardTitle drives the applet service with command words until the keyboard is pending,
// saved_apt_of turns the applet and keyboard records into bytes, and load_apt puts them into
// another System, where the answer is given. Only those two records travel, so the second System
// has to reach the same handles and object indices by itself, through the same steps in the same
// order. The outcome is read from the text block, the parameter event and the posted parameter.
constexpr std::uint32_t KEYBOARD_CONFIG_AT = 0x08000000;
constexpr std::uint32_t KEYBOARD_CONFIG_BYTES = 0x40;
constexpr std::uint32_t KEYBOARD_TEXT_BYTES = 0x1000;

// A System whose title started the software keyboard through the applet service: the same
// steps give every such System the same kernel state.
struct KeyboardTitle {
  std::unique_ptr<System> system = System::create(SystemConfig{});
  std::uint32_t tls = 0;
  std::uint32_t text_index = 0;
  std::uint32_t text_physical = 0;

  KeyboardTitle() {
    kernel::Kernel& k = *system->kernel;
    const std::uint32_t thread = k.create_thread("main", 0x00100000, 0x10000000, 0, 0x30, 0);
    system->prepare_tls(thread);
    k.tick(system->cpu, 0);
    k.reschedule = false;
    // Every command goes through the buffer at this address, so it has to be known before the
    // first send.
    tls = k.thread(thread).tls_address;

    memory::PhysicalMemory& physical = system->memory->physical();
    const auto config = physical.alloc(memory::MemoryRegion::Application, 0x1000);
    const auto text = physical.alloc(memory::MemoryRegion::Application, KEYBOARD_TEXT_BYTES);
    EXPECT_TRUE(config && text);
    system->memory->map(KEYBOARD_CONFIG_AT, config->phys, 0x1000, 3, memory::MemoryKind::Private);
    system->memory->write_bytes(KEYBOARD_CONFIG_AT,
                                std::vector<std::uint8_t>(KEYBOARD_CONFIG_BYTES, 0));
    // The text block is not mapped for the title: it is cleared here, and read back in text_units,
    // by its physical address.
    EXPECT_TRUE(physical.write(text->phys, std::vector<std::uint8_t>(KEYBOARD_TEXT_BYTES, 0)));
    text_physical = text->phys;
    kernel::SharedMemory block;
    block.name = "keyboard text";
    block.size = KEYBOARD_TEXT_BYTES;
    block.physical_address = text_physical;
    text_index = k.insert_object(std::move(block));
    const std::uint32_t handle = k.handles.insert(k, text_index, "MemoryBlock");

    send({0x00020040, APPLET_APPLICATION});  // Initialize
    // Starts the keyboard with the configuration size, a zero descriptor followed by the text
    // block's handle, then a static buffer descriptor and its address. The descriptor holds the
    // size from bit 14 up: 0x40 << 14 | 2 is 0x00100002.
    send({0x001E0084, APPLET_KEYBOARD, KEYBOARD_CONFIG_BYTES, 0, handle,
          KEYBOARD_CONFIG_BYTES << 14 | 2, KEYBOARD_CONFIG_AT});
  }

  // Writes the words from index 0, header first, and runs the command at once. Word 1 of the reply
  // is the result code, so every command sent this way has to succeed.
  void send(std::initializer_list<std::uint32_t> words) const {
    const CommandBuffer buffer = command_buffer_of(*system->memory, tls);
    std::uint32_t i = 0;
    for (const std::uint32_t word : words) buffer.write(i++, word);
    dispatch(*system, SessionTarget{"APT:U", 0});
    EXPECT_EQ(buffer.read(1), 0u);
  }

  // Needs the start-up command to have run, since the handle it looks up is stored by the service.
  // Null means the handle leads to no object.
  [[nodiscard]] kernel::Event* parameter_event() const {
    kernel::Kernel& k = *system->kernel;
    const auto index = k.handles.get(system->service_states.apt.parameter_event_handle.value());
    return index ? k.objects.as<kernel::Event>(*index) : nullptr;
  }

  // Reads count UTF-16 units, two little-endian bytes each, so six units take 12 bytes.
  [[nodiscard]] std::u16string text_units(std::size_t count) const {
    std::vector<std::uint8_t> bytes(count * 2);
    system->memory->physical().read(text_physical, bytes);
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i) {
      units.push_back(static_cast<char16_t>(base::load_le<std::uint16_t>(bytes.data() + 2 * i)));
    }
    return units;
  }
};

std::vector<std::uint8_t> saved_apt_of(const System& system) {
  base::WireWriter w;
  EXPECT_TRUE(write_apt_state(w, system.service_states.apt, system.service_states.keyboard));
  return w.take();
}

// What a load puts back: the two records, replaced whole.
void load_apt(System& system, const std::vector<std::uint8_t>& bytes) {
  base::WireReader r(bytes);
  auto saved = read_apt_state(r);
  // A failed ASSERT leaves only this helper; the calling test carries on with the records it had.
  ASSERT_TRUE(saved);
  EXPECT_EQ(r.remaining(), 0u);
  system.service_states.apt = std::move(saved->apt);
  system.service_states.keyboard = std::move(saved->keyboard);
}

TEST(AptSaved, APendingKeyboardIsAnsweredAfterALoad) {
  const KeyboardTitle first;
  const Keyboard& asked = first.system->service_states.keyboard;
  ASSERT_TRUE(asked.pending());
  ASSERT_TRUE(asked.holds_object);
  EXPECT_TRUE(first.system->service_states.apt.initialized);
  const std::vector<std::uint8_t> bytes = saved_apt_of(*first.system);
  // Saving twice gives the same bytes, so writing the record does not change what it saves.
  EXPECT_EQ(saved_apt_of(*first.system), bytes);

  // The second console's services start over; its kernel matches the saved one.
  const KeyboardTitle second;
  // The second title has a pending keyboard of its own. Without this reset the comparisons below
  // would hold even if the load restored nothing.
  second.system->service_states.apt = Apt{};
  second.system->service_states.keyboard = Keyboard{};
  load_apt(*second.system, bytes);
  const Keyboard& loaded = second.system->service_states.keyboard;
  EXPECT_EQ(loaded.request, asked.request);
  EXPECT_EQ(loaded.configuration, asked.configuration);
  // The saved index is a plain number. It names the right block here only because both kernels
  // inserted their objects in the same order.
  EXPECT_EQ(loaded.object_index, second.text_index);
  EXPECT_TRUE(loaded.holds_object);
  EXPECT_EQ(saved_apt_of(*second.system), bytes);

  kernel::Event* event = second.parameter_event();
  ASSERT_NE(event, nullptr);
  // Start-up left the event signalled, so it is cleared to let the later check show that the
  // answer signals it again.
  event->signalled = false;  // the title took the wake-up parameter
  ASSERT_EQ(Keyboard::answer(*second.system, "hello", 0), 0);
  // The explicit length keeps the terminating zero in the comparison: five letters and one zero
  // unit.
  EXPECT_EQ(second.text_units(6), std::u16string(u"hello\0", 6));
  EXPECT_TRUE(event->signalled);
  const auto& posted = second.system->service_states.apt.pending_parameter;
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->sender, APPLET_KEYBOARD);
  EXPECT_EQ(posted->command, PARAMETER_CLOSING);
  // The title passed only 0x40 bytes, yet the answer carries a configuration of full size.
  EXPECT_EQ(posted->data.size(), KEYBOARD_CONFIGURATION_SIZE);
  // The load took no reference of its own: the answer let go of the one the request took, and
  // the title's handle keeps the block.
  EXPECT_FALSE(second.system->service_states.keyboard.holds_object);
  EXPECT_NE(second.system->kernel->objects.as<kernel::SharedMemory>(second.text_index), nullptr);
}

TEST(AptSaved, AShortLoadedConfigurationIsAnsweredInFull) {
  Keyboard keyboard;
  keyboard.request = Request{.max_length = 8, .buttons = {"Cancel", "OK"}};
  // Ten bytes end well before offsets 312 and 328, where the answer stores its results, so the
  // configuration has to be extended before it is written to.
  keyboard.configuration = std::vector<std::uint8_t>(10, 1);
  base::WireWriter w;
  ASSERT_TRUE(write_apt_state(w, Apt{}, keyboard));

  const std::unique_ptr<System> system = System::create(SystemConfig{});
  load_apt(*system, w.take());
  ASSERT_EQ(Keyboard::answer(*system, "hi", 1), 0);
  const auto& posted = system->service_states.apt.pending_parameter;
  ASSERT_TRUE(posted);
  // The size is asserted first because the loads below read through a raw pointer at fixed
  // offsets.
  ASSERT_EQ(posted->data.size(), KEYBOARD_CONFIGURATION_SIZE);
  EXPECT_EQ(posted->data[0], 1);
  // Button index 1 of the two buttons is reported as 2.
  EXPECT_EQ(base::load_le<std::uint32_t>(posted->data.data() + 312), 2u);  // the right button
  EXPECT_EQ(base::load_le<std::uint16_t>(posted->data.data() + 328), 2u);  // two units
}

}  // namespace
}  // namespace velmor::core::services
