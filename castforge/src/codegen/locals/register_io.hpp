// One line of a generated function's body, written against the context, rewritten to use the
// function's locals, with what it reads and writes and where control or the context leaves it.
// A small lexical model of the C the generator writes, not a parser: every access comes in one
// of a few fixed shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "castforge/src/codegen/locals/slots.hpp"

namespace castforge::codegen::locals {

enum class AccessKind {
  Read,
  Write,
  Boundary,  // ";", "{" or "}"
  Sync,      // CALL, INTERPRET, VFP_VECTOR: the context complete, other code runs, locals reloaded
  Leave,     // SVC and the returns
  Dispatch,  // JUMP_TO, goto dispatch
  Goto,      // a block label
  Block,     // a budget check
};

struct Access {
  AccessKind kind;
  std::uint32_t slot = 0;
  bool whole = false;  // a Write that assigns the slot outright
  bool conditional = false;
  std::string label;  // of a Goto
};

// Shared by all lines of one function: an opened block's condition holds across lines.
struct BraceState {
  std::vector<bool> stack;
  bool pending = false;

  [[nodiscard]] bool conditional() const;
};

struct LineRecord {
  std::string text;
  std::vector<Access> accesses;
  std::optional<std::string> label;  // when the line is only a label
};

[[nodiscard]] LineRecord emit_register_io(std::string_view line, SlotSet& used, BraceState& braces);

struct NumberMatch {
  std::uint32_t number;
  std::size_t length;
};

// prefix, one or more decimal digits that fit in 32 bits, suffix, at the start of text.
[[nodiscard]] std::optional<NumberMatch> match_numbered(std::string_view text,
                                                        std::string_view prefix,
                                                        std::string_view suffix);

enum class AccessUse { Read, Write, ReadWrite };

// How the statement uses the reference at [start, end) of line.
[[nodiscard]] AccessUse classify_access(std::string_view line, std::size_t start, std::size_t end);

}  // namespace castforge::codegen::locals
