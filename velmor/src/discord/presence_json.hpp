// The JSON texts of the presence frames, written by hand: no white space, the texts escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/src/app/seams/rich_presence.hpp"

namespace velmor::discord {

// The text, decoded lossily as UTF-8, for use inside a JSON string: tab, line feed, carriage
// return, quotation mark and reverse solidus escaped, the other characters below U+0020 dropped.
[[nodiscard]] std::string escape_json_text(std::string_view text);

// The activity object, or null: details, state when present and not empty, the start time, and
// the button to the release page when there is one.
[[nodiscard]] std::string activity_json(const std::optional<app::seams::Activity>& activity,
                                        std::string_view release_page);

// The handshake's payload for the application.
[[nodiscard]] std::string handshake_json(std::string_view application_id);

// The SET_ACTIVITY command of process `pid`.
[[nodiscard]] std::string set_activity_json(std::uint32_t pid,
                                            const std::optional<app::seams::Activity>& activity,
                                            std::string_view release_page);

}  // namespace velmor::discord
