// Slot tables of the key and pad bindings and the rebinding rule shared by both.
#include "velmor/src/settings/bindings.hpp"

#include "velmor-base/src/result.hpp"

namespace velmor::settings {
namespace {

// Maps slot numbers to the members of Keys and PadButtons and changes bindings without leaving one
// input on two slots. Each table has a list of slot descriptions and a list of member pointers
// that share one index, and slot() is the way from an index to the member. Both set_binding
// methods pass their table to rebind, which reads the optional flag from the descriptions. The
// binds queries walk the same slots and treat an empty slot as no match.
constexpr std::array<SlotInfo, Keys::SLOT_COUNT> KEY_SLOTS = {{
    {"a", "A", false},
    {"b", "B", false},
    {"x", "X", false},
    {"y", "Y", false},
    {"l", "L", false},
    {"r", "R", false},
    {"start", "Start", false},
    {"select", "Select", false},
    {"up", "D-pad up", false},
    {"down", "D-pad down", false},
    {"left", "D-pad left", false},
    {"right", "D-pad right", false},
    {"circle_up", "Circle pad up", false},
    {"circle_down", "Circle pad down", false},
    {"circle_left", "Circle pad left", false},
    {"circle_right", "Circle pad right", false},
    {"zl", "ZL", true},
    {"zr", "ZR", true},
    {"c_up", "C-stick up", false},
    {"c_down", "C-stick down", false},
    {"c_left", "C-stick left", false},
    {"c_right", "C-stick right", false},
    {"toggle_bottom", "Toggle bottom screen", false},
    {"sprint", "Sprint / Dodge", true},
    {"free_camera", "Free camera pan", true},
    {"center_camera", "Center camera", true},
}};

// The order must be that of KEY_SLOTS, as nothing but the index ties the two together: 16 is zl in
// both. Swapping two entries here would show one slot's label with another's binding.
constexpr std::array<Binding Keys::*, Keys::SLOT_COUNT> KEY_MEMBERS = {
    &Keys::a,
    &Keys::b,
    &Keys::x,
    &Keys::y,
    &Keys::l,
    &Keys::r,
    &Keys::start,
    &Keys::select,
    &Keys::up,
    &Keys::down,
    &Keys::left,
    &Keys::right,
    &Keys::circle_up,
    &Keys::circle_down,
    &Keys::circle_left,
    &Keys::circle_right,
    &Keys::zl,
    &Keys::zr,
    &Keys::c_up,
    &Keys::c_down,
    &Keys::c_left,
    &Keys::c_right,
    &Keys::toggle_bottom,
    &Keys::sprint,
    &Keys::free_camera,
    &Keys::center_camera,
};

constexpr std::array<SlotInfo, PadButtons::SLOT_COUNT> PAD_SLOTS = {{
    {"a", "A", false},
    {"b", "B", false},
    {"x", "X", false},
    {"y", "Y", false},
    {"l", "L", false},
    {"r", "R", false},
    {"start", "Start", false},
    {"select", "Select", false},
    {"up", "D-pad up", false},
    {"down", "D-pad down", false},
    {"left", "D-pad left", false},
    {"right", "D-pad right", false},
    {"zl", "ZL", true},
    {"zr", "ZR", true},
    {"sprint", "Sprint / Dodge", true},
    {"free_camera", "Free camera pan", true},
}};

// Same order as PAD_SLOTS, but not the numbering of the keys: without the circle pad slots, zl is
// 12 here and 16 there.
constexpr std::array<std::uint16_t PadButtons::*, PadButtons::SLOT_COUNT> PAD_MEMBERS = {
    &PadButtons::a,  &PadButtons::b,    &PadButtons::x,      &PadButtons::y,
    &PadButtons::l,  &PadButtons::r,    &PadButtons::start,  &PadButtons::select,
    &PadButtons::up, &PadButtons::down, &PadButtons::left,   &PadButtons::right,
    &PadButtons::zl, &PadButtons::zr,   &PadButtons::sprint, &PadButtons::free_camera,
};

// The one rule of both tables: never two slots on one input, and the displaced input goes back
// to the first non-optional slot that lost it when nothing else still holds it.
template <class Table, class Value>
void rebind(Table& table, std::span<const SlotInfo, Table::SLOT_COUNT> info, std::size_t index,
            Value next, Value unbound) {
  // An index past the end is ignored here, before slot() would check it.
  if (index >= Table::SLOT_COUNT) return;
  const Value current = table.slot(index);
  if (next == current) return;
  // Any number of slots may be unbound, so clearing one must not touch the others. Without this
  // return the loop below would take every empty slot for a holder of the new input.
  if (next == unbound) {
    table.slot(index) = unbound;
    return;
  }
  // True once the old input needs no new home: the slot was empty, another slot still holds it, or
  // it has been given away.
  bool handed_over = current == unbound;
  for (std::size_t i = 0; i < Table::SLOT_COUNT && !handed_over; ++i) {
    if (i != index && table.slot(i) == current) handed_over = true;
  }
  for (std::size_t i = 0; i < Table::SLOT_COUNT; ++i) {
    if (i == index || !(table.slot(i) == next)) continue;
    // With a on Z and b on X, setting a to X puts Z on b. If an optional slot such as zl held X
    // instead, it would become unbound. A second slot holding X is cleared too, because Z may be
    // handed over only once.
    if (info[i].optional || handed_over) {
      table.slot(i) = unbound;
    } else {
      table.slot(i) = current;
      handed_over = true;
    }
  }
  // Written last, after the other holders of the input have been cleared or given the old one.
  table.slot(index) = next;
}

}  // namespace

std::span<const SlotInfo, Keys::SLOT_COUNT> Keys::slot_info() {
  return KEY_SLOTS;
}

Binding& Keys::slot(std::size_t index) {
  base::check(index < SLOT_COUNT, "key slot out of range");
  return this->*KEY_MEMBERS[index];
}

const Binding& Keys::slot(std::size_t index) const {
  base::check(index < SLOT_COUNT, "key slot out of range");
  return this->*KEY_MEMBERS[index];
}

std::array<std::pair<std::string_view, Binding>, Keys::SLOT_COUNT> Keys::slots() const {
  std::array<std::pair<std::string_view, Binding>, SLOT_COUNT> out;
  // Label and binding come from the same index; the bindings are copies, so changing the result
  // leaves the table alone.
  for (std::size_t i = 0; i < SLOT_COUNT; ++i) out[i] = {KEY_SLOTS[i].label, slot(i)};
  return out;
}

void Keys::set_binding(std::size_t index, Binding binding) {
  rebind(*this, slot_info(), index, binding, Binding::unbound());
}

bool Keys::binds_main(Binding binding) const {
  // Slots 24 and 25 (the free and centre camera) are the port's own, not the game's buttons.
  constexpr std::size_t MAIN_SLOTS = 24;
  // An unbound binding equals every empty slot, so without this test it would count as bound
  // whenever a slot is empty.
  if (binding.is_unbound()) return false;
  for (std::size_t i = 0; i < MAIN_SLOTS; ++i) {
    if (slot(i) == binding) return true;
  }
  return false;
}

bool Keys::binds(Binding binding) const {
  if (binding.is_unbound()) return false;
  for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
    if (slot(i) == binding) return true;
  }
  return false;
}

bool Keys::binds_mouse(std::uint16_t kind, std::uint16_t extra) const {
  // A kind above 7 turns into an unbound binding, for which binds answers false.
  return binds(Binding::mouse(kind, extra));
}

bool Keys::binds_key(KeyCode code) const {
  return binds(Binding::key(code));
}

std::span<const SlotInfo, PadButtons::SLOT_COUNT> PadButtons::slot_info() {
  return PAD_SLOTS;
}

std::uint16_t& PadButtons::slot(std::size_t index) {
  base::check(index < SLOT_COUNT, "pad slot out of range");
  return this->*PAD_MEMBERS[index];
}

const std::uint16_t& PadButtons::slot(std::size_t index) const {
  base::check(index < SLOT_COUNT, "pad slot out of range");
  return this->*PAD_MEMBERS[index];
}

std::array<std::pair<std::string_view, std::uint16_t>, PadButtons::SLOT_COUNT> PadButtons::slots()
    const {
  std::array<std::pair<std::string_view, std::uint16_t>, SLOT_COUNT> out;
  for (std::size_t i = 0; i < SLOT_COUNT; ++i) out[i] = {PAD_SLOTS[i].label, slot(i)};
  return out;
}

void PadButtons::set_binding(std::size_t index, std::uint16_t button) {
  // Button::Unknown is the empty value of a pad slot, in the role Binding::unbound() has for the
  // keys.
  rebind(*this, slot_info(), index, button, code(Button::Unknown));
}

}  // namespace velmor::settings
