// Writing and reading the saved applet service and the pending software keyboard.
#include "velmor-core/src/services/apt/apt_saved.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor-core/src/services/saved_pair.hpp"
#include "velmor-cpu/src/cpu_saved.hpp"

namespace velmor::core::services {

namespace {

// Indices of ValidInput: Anything to FixedLength.
constexpr std::uint32_t VALID_INPUT_COUNT = 5;
// The keyboard shows one to three buttons; its answer picks one of them.
constexpr std::size_t KEYBOARD_BUTTONS_MAX = 3;

// Folds the flag and the index into one value, so an index left behind while the flag is down is
// not saved.
std::optional<std::uint32_t> object_of(const AptParameter& parameter) {
  return parameter.has_object != 0 ? std::optional(parameter.object) : std::nullopt;
}

// Writes a presence byte and, only when it is 1, the fields in the order read_parameter takes
// them. The two must change together, since nothing in the stream names a field.
void write_parameter(base::WireWriter& w, const std::optional<AptParameter>& parameter) {
  w.put_u8(parameter ? 1 : 0);
  if (!parameter) return;
  w.put_varint(parameter->sender);
  w.put_varint(parameter->receiver);
  w.put_varint(parameter->command);
  w.put_bytes(parameter->data);
  cpu::write_opt_u32(w, object_of(*parameter));
}

base::Result<std::optional<AptParameter>, base::WireError> read_parameter(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  if (!present) return std::optional<AptParameter>();
  AptParameter parameter;
  VELMOR_TRY(parameter.sender, r.take_u32());
  VELMOR_TRY(parameter.receiver, r.take_u32());
  VELMOR_TRY(parameter.command, r.take_u32());
  VELMOR_TRY(parameter.data, r.take_bytes());
  VELMOR_TRY(const std::optional<std::uint32_t> object, cpu::read_opt_u32(r));
  // The pair is rebuilt from the one optional: a missing object gives flag 0 and index 0, a
  // present one gives flag 1.
  parameter.has_object = object ? 1 : 0;
  parameter.object = object.value_or(0);
  return std::optional(std::move(parameter));
}

// Without a request a single 0 is written, and the configuration and object are left out.
// handle_resolved is not written at all; read_keyboard derives it from the object.
void write_keyboard(base::WireWriter& w, const Keyboard& keyboard) {
  w.put_u8(keyboard.request ? 1 : 0);
  if (!keyboard.request) return;
  const Request& request = *keyboard.request;
  w.put_str(request.hint);
  w.put_str(request.text);
  w.put_varint(request.max_length);
  w.put_varint(request.buttons.size());
  for (const std::string& caption : request.buttons) w.put_str(caption);
  w.put_u8(static_cast<std::uint8_t>(request.valid));
  w.put_bytes(keyboard.configuration);
  cpu::write_opt_u32(w,
                     keyboard.holds_object ? std::optional(keyboard.object_index) : std::nullopt);
}

base::Result<std::vector<std::string>, base::WireError> read_buttons(base::WireReader& r) {
  VELMOR_TRY(const std::uint64_t count, r.take_varint());
  std::vector<std::string> buttons;
  // The count comes from the input, so it is not reserved as it stands but passed through
  // list_reservation first.
  buttons.reserve(r.list_reservation(count, KEYBOARD_BUTTONS_RESERVATION));
  for (std::uint64_t i = 0; i < count; ++i) {
    // A caption that cannot be read ends the loop and the whole read, however large the count
    // claimed to be.
    VELMOR_TRY(std::string caption, r.take_string());
    buttons.push_back(std::move(caption));
  }
  // The answer picks one of them by position, so a request without any cannot be answered.
  if (buttons.empty() || buttons.size() > KEYBOARD_BUTTONS_MAX) {
    // One to three captions pass; none, or four and more, make the saved state invalid.
    return std::unexpected(base::WireError::bad_value);
  }
  return buttons;
}

// With no request the keyboard is as a fresh System has it.
base::Result<Keyboard, base::WireError> read_keyboard(base::WireReader& r) {
  VELMOR_TRY(const bool present, r.take_option_tag());
  Keyboard keyboard;
  if (!present) return keyboard;
  // The request is filled apart and moved into the keyboard last, once every field has been read
  // and checked.
  Request request;
  VELMOR_TRY(request.hint, r.take_string());
  VELMOR_TRY(request.text, r.take_string());
  VELMOR_TRY(request.max_length, r.take_varint());
  VELMOR_TRY(request.buttons, read_buttons(r));
  VELMOR_TRY(const std::uint32_t valid, r.take_u32());
  // The check comes before the cast: 0 to 4 name a ValidInput, and 5 or more is refused rather
  // than turned into a value the enum does not have.
  if (valid >= VALID_INPUT_COUNT) return std::unexpected(base::WireError::bad_value);
  request.valid = static_cast<ValidInput>(valid);
  VELMOR_TRY(keyboard.configuration, r.take_bytes());
  // The answer writes its result at fixed offsets of the configuration.
  if (keyboard.configuration.size() < KEYBOARD_CONFIGURATION_SIZE) {
    // A short configuration is lengthened with zeros and keeps the bytes it had; a longer one is
    // left at its own length.
    keyboard.configuration.resize(KEYBOARD_CONFIGURATION_SIZE, 0);
  }
  VELMOR_TRY(const std::optional<std::uint32_t> shared_memory, cpu::read_opt_u32(r));
  keyboard.holds_object = shared_memory.has_value();
  // A keyboard saved with an object comes back as one whose handle resolved, and one without an
  // object as unresolved with index 0.
  keyboard.handle_resolved = shared_memory ? 1 : 0;
  keyboard.object_index = shared_memory.value_or(0);
  keyboard.request = std::move(request);
  return keyboard;
}

}  // namespace

// The order of these writes is the format, and read_apt_state must take the same values in the
// same order. A field added, dropped or moved on one side alone would shift every later value.
base::Status<base::WireError> write_apt_state(base::WireWriter& w, const Apt& apt,
                                              const Keyboard& keyboard) {
  cpu::write_opt_u32(w, apt.lock_handle);
  cpu::write_opt_u32(w, apt.notification_event_handle);
  cpu::write_opt_u32(w, apt.parameter_event_handle);
  write_parameter(w, apt.pending_parameter);
  w.put_varint(apt.cpu_time_limit);
  w.put_bool(apt.initialized);
  write_opt_u32_pair(w, apt.font_mapping);
  // The prepared applet is named while the prepare commands' flag is up.
  cpu::write_opt_u32(w,
                     apt.started_applet != 0 ? std::optional(apt.started_applet_id) : std::nullopt);
  write_opt_u32_pair(w, apt.capture);
  w.put_bytes(apt.system_menu_argument);
  // The keyboard goes last and is saved along with the applet state, because registered_flag
  // depends on both.
  write_keyboard(w, keyboard);
  return {};
}

// Builds a new Apt and Keyboard from the stream and returns them together. The first read that
// fails ends it with that error, so the caller never gets a half-filled state and the running
// services are not touched here.
base::Result<SavedApt, base::WireError> read_apt_state(base::WireReader& r) {
  SavedApt saved;
  Apt& apt = saved.apt;
  VELMOR_TRY(apt.lock_handle, cpu::read_opt_u32(r));
  VELMOR_TRY(apt.notification_event_handle, cpu::read_opt_u32(r));
  VELMOR_TRY(apt.parameter_event_handle, cpu::read_opt_u32(r));
  VELMOR_TRY(apt.pending_parameter, read_parameter(r));
  VELMOR_TRY(apt.cpu_time_limit, r.take_u32());
  VELMOR_TRY(apt.initialized, r.take_bool());
  VELMOR_TRY(apt.font_mapping, read_opt_u32_pair<FontMapping>(r));
  VELMOR_TRY(const std::optional<std::uint32_t> prepared, cpu::read_opt_u32(r));
  // The flag comes back as exactly 0 or 1. An ID that was set while the flag was down was not
  // saved, and returns as 0.
  apt.started_applet = prepared ? 1 : 0;
  apt.started_applet_id = prepared.value_or(0);
  VELMOR_TRY(apt.capture, read_opt_u32_pair<CaptureBlock>(r));
  // put_bytes wrote the length in front of the bytes; here it is read on its own and then given to
  // take_byte_vec.
  VELMOR_TRY(const std::uint64_t argument_size, r.take_varint());
  VELMOR_TRY(apt.system_menu_argument, r.take_byte_vec(argument_size));
  VELMOR_TRY(saved.keyboard, read_keyboard(r));
  return saved;
}

}  // namespace velmor::core::services
