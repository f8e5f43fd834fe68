// The regular expression part of a log filter, kept out of the facade's header.
#pragma once

#include <memory>
#include <string_view>

namespace velmor::log {

struct MessageFilter;

// Nothing when the expression does not compile: such a filter lets every message through.
[[nodiscard]] std::shared_ptr<const MessageFilter> compile_message_filter(
    std::string_view expression);

// Whether the expression matches somewhere in the message.
[[nodiscard]] bool message_matches(const MessageFilter& filter, std::string_view message);

}  // namespace velmor::log
