// The entries of the button-label combo box and the style each names.
#pragma once

#include <optional>
#include <string_view>

#include "velmor/src/gamepad/pad_style.hpp"
#include "velmor/src/settings/settings_enums.hpp"

namespace velmor::qel_options {

// "Auto (detect controller)", "Xbox / Steam Deck", ...; empty past the list.
[[nodiscard]] std::string_view entry_text(settings::PadLabels labels);

// Adds the entries to the open combo box; true when a choice changed the style.
bool pad_label_style_options(settings::PadLabels& labels);

// The closed box's text: the entry's, but Auto names the first pad's family (kinds 1-3),
// "Auto (Generic)" without one.
[[nodiscard]] std::string_view pad_label_style_text(settings::PadLabels labels,
                                                    std::optional<gamepad::PadStyle> kind);

// The style the pad rows name buttons in: the chosen one, or Auto's detected family (Generic
// without one).
[[nodiscard]] gamepad::PadStyle label_style(settings::PadLabels labels,
                                            std::optional<gamepad::PadStyle> kind);

}  // namespace velmor::qel_options
