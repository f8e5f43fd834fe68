// Message expressions of log filters over std::regex.
//
// libstdc++ 12's regex compiler trips GCC's maybe-uninitialized analysis at -O2 with the
// sanitizers (a false positive inside std::function); this file holds the only instantiation.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "velmor-base/src/log_message_filter.hpp"

#include <regex>

namespace velmor::log {

struct MessageFilter {
  std::regex expression;
};

std::shared_ptr<const MessageFilter> compile_message_filter(std::string_view expression) {
  try {
    return std::make_shared<const MessageFilter>(
        MessageFilter{std::regex(expression.begin(), expression.end())});
  } catch (const std::regex_error&) {
    return nullptr;
  }
}

bool message_matches(const MessageFilter& filter, std::string_view message) {
  return std::regex_search(message.begin(), message.end(), filter.expression);
}

}  // namespace velmor::log
