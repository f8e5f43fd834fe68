// The card's groups from the bindings.
#include "velmor/src/menus/controls_card/controls_card.hpp"
#include "velmor/src/qel_options/bindings/binding_label.hpp"
#include "velmor/src/settings/bindings.hpp"

namespace velmor::menus::controls_card {

// Builds the card's groups of key chips and descriptions from the current bindings, in the order
// MOVE, ATTACK, POWERS, AIM, MENUS. Chips made with `label` follow a rebinding; those written as
// literals, such as Shift, Wheel and Esc, stay the same. draw_controls_card finds the ATTACK and
// AIM groups and the lit AIM chip by their text, so changing one of those strings also changes
// what it highlights.
std::vector<ControlsGroup> controls_groups(const settings::Keys& keys) {
  const auto label = [](const settings::Binding& b) { return qel_options::binding_label(b); };

  std::vector<std::string> attack = {label(keys.l)};
  // Equal bindings would give the same chip twice, so the second is added only when it differs.
  if (keys.zl != keys.l) attack.push_back(label(keys.zl));
  const settings::Binding left_click = settings::Binding::of(settings::BindingKind::MouseLeft);
  if (keys.l != left_click && keys.zl != left_click) attack.emplace_back("Left click");

  return {
      {"MOVE",
       {{{label(keys.circle_up), label(keys.circle_left), label(keys.circle_down),
          label(keys.circle_right)},
         "Move, twice to dash"},
        {{"Shift"}, "Walk"},
        {{label(keys.r)}, "Z-target / level camera"},
        {{label(keys.free_camera)}, "Hold: free camera pan"},
        {{label(keys.center_camera)}, "Center camera behind Wren"}}},
      {"ATTACK", {{std::move(attack), "Fire, hold for more"}}},
      {"POWERS",
       {{{label(keys.left), label(keys.right), "Wheel"}, "Pick a power"},
        {{label(keys.down)}, "Use power"}}},
      {"AIM",
       {{{"1", "2", "3"}, "Off, air, land"},
        {{"Mouse"}, "Aim in air, turn camera on land"},
        {{label(keys.toggle_bottom)}, "Toggle classic bottom screen"},
        {{"H"}, "Hide/show bottom screen on pause"}}},
      {"MENUS",
       {{{label(keys.a), label(keys.b)}, "A, B"},
        {{label(keys.x), label(keys.y)}, "X, Y"},
        {{label(keys.start), label(keys.select)}, "Start, Select"},
        {{label(keys.up)}, "D-pad up"},
        {{"Esc"}, "Emulator menu"}}},
  };
}

}  // namespace velmor::menus::controls_card
