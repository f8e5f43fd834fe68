// Decoding emitted code back with capstone, for the encoder's and the stubs' tests.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmor::aot::x64::testing {

struct Decoded {
  std::string text;  // "mnemonic operands"
  std::size_t size;
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

// Every instruction from the start; stops at the first byte capstone cannot decode.
inline std::vector<Decoded> disassemble(std::span<const std::uint8_t> code) {
  std::vector<Decoded> out;
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return out;
  cs_insn* insn = nullptr;
  const std::size_t count = cs_disasm(handle, code.data(), code.size(), 0, 0, &insn);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = insn[i].mnemonic;
    if (insn[i].op_str[0] != '\0') text += std::string(" ") + insn[i].op_str;
    out.push_back({text, insn[i].size, static_cast<std::size_t>(insn[i].address),
                   std::vector<std::uint8_t>(insn[i].bytes, insn[i].bytes + insn[i].size)});
  }
  if (count > 0) cs_free(insn, count);
  cs_close(&handle);
  return out;
}

}  // namespace velmor::aot::x64::testing
