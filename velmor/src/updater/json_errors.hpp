// Where the record reader is in its JSON text, and the one-line texts of its errors: the
// reason, then " at line {} column {}" (the line from 1; the column counts the bytes of that line
// read so far, the byte that stopped the reading included).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::updater::json {

// The position after any blanks (space, tab, line feed, carriage return) from `at`.
[[nodiscard]] std::size_t skip_blanks(std::string_view text, std::size_t at);

// Where the token after `at` starts: past blanks and one ',' or ':' between them.
[[nodiscard]] std::size_t token_start(std::string_view text, std::size_t at);

// Where a well-formed string starting with its quote at `at` ends (after the closing quote).
[[nodiscard]] std::size_t string_end(std::string_view text, std::size_t at);

// Where a well-formed number starting at `at` ends.
[[nodiscard]] std::size_t number_end(std::string_view text, std::size_t at);

// The reason with the position after `read` bytes.
[[nodiscard]] std::string error_at(std::string_view text, std::size_t read,
                                   std::string_view reason);

// What the reader expected after the last well-formed token.
enum class Place {
  TopValue,     // the top value
  TopEnd,       // the end, the top value read
  ArrayStart,   // an element or ']' after '['
  ArrayNext,    // ',' or ']' after an element
  ArrayFull,    // ']' after the last field of a record written as an array
  ObjectStart,  // a key or '}' after '{'
  ObjectColon,  // ':' after a key
  ObjectNext,   // ',' or '}' after a member
};

// The error text of malformed JSON found after `from`, the end of the last well-formed token,
// where `place` was expected.
[[nodiscard]] std::string syntax_error(std::string_view text, std::size_t from, Place place);

}  // namespace velmor::updater::json
