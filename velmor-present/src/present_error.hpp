// The error of a screen presenter: a swapchain that had to be rebuilt, or a failure's text.
#pragma once

#include <string>
#include <utility>

namespace velmor::present {

class PresentError {
 public:
  // The swapchain no longer matched the window and was rebuilt; the frame is dropped.
  [[nodiscard]] static PresentError out_of_date() { return PresentError(true, {}); }
  [[nodiscard]] static PresentError failed(std::string text) {
    return PresentError(false, std::move(text));
  }

  [[nodiscard]] bool is_out_of_date() const { return out_of_date_; }
  [[nodiscard]] std::string to_string() const;

  bool operator==(const PresentError&) const = default;

 private:
  PresentError(bool out_of_date, std::string text)
      : out_of_date_(out_of_date), text_(std::move(text)) {}

  bool out_of_date_;
  std::string text_;
};

}  // namespace velmor::present
