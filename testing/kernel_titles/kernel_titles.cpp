// Writes titles that compute for many frames into the folder named by the first argument, for
// measuring the program's engines: kernel_<isa>_<kernel>.cxi runs one guest kernel, in ARM or
// in Thumb state or in ARM with the VFP, for about the instructions the second argument gives (in
// millions, 100 when absent), then exits; beside each, <name>.aot holds its code compiled to x86-64
// and <name>/<title ID>.so the library castforge built of it with gcc. Each has the port's title
// ID, so the program boots it. Prints one line per title: its name and the rounds and guest
// instructions of its kernel.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/fixtures/title_writer.hpp"
#include "testing/guest/guest_programs.hpp"
#include "testing/native/harness/kernel_harness.hpp"
#include "testing/title_files/title_files.hpp"
#include "velmor-base/src/bytes.hpp"

namespace {

namespace guest = velmor::testing::guest;

// The kernel's instructions on the interpreter, from its image's start to its stop.
std::uint64_t kernel_instructions(guest::Isa isa, const guest::Kernel& kernel) {
  auto memory = velmor::testing::native::kernel_memory(isa);
  return velmor::testing::native::run_kernel_interpreted(*memory, kernel).cpu.ticks;
}

bool write_kernel_title(const std::filesystem::path& folder, guest::Isa isa,
                        const guest::Kernel& kernel, std::uint64_t instructions) {
  const std::uint64_t once = kernel_instructions(isa, kernel);
  const auto rounds = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, instructions / once));
  const velmor::testing::Bytes code = velmor::testing::titles::kernel_title_code(
      guest::kernel_title_program_image(isa), kernel.number, rounds);
  if (code.empty()) return false;
  velmor::testing::NcchFields fields = velmor::testing::title_program_fields(code);
  // The recursion kernel goes deep.
  fields.exheader.stack_size = 0x40000;
  const velmor::testing::NcchImage title = velmor::testing::ncch_image(fields);
  const std::string name = fmt::format("kernel_{}_{}", guest::isa_name(isa), kernel.name);
  const std::filesystem::path dump = folder / (name + ".cxi");
  if (!velmor::testing::titles::write(dump, title.bytes, title.bytes.size()) ||
      !velmor::testing::titles::write_compiled(folder / (name + ".aot"), title, code,
                                               velmor::testing::TITLE_ID) ||
      !velmor::testing::titles::build_library(dump, folder / name)) {
    return false;
  }
  fmt::print("{} {} rounds {} instructions\n", name, rounds, once * rounds);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t millions = 100;
  if (argc == 3) {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), millions);
    if (error != std::errc{} || end != text.data() + text.size() || millions == 0) argc = 0;
  }
  if (argc != 2 && argc != 3) {
    fmt::print(stderr, "usage: {} <folder> [millions of instructions]\n",
               argc > 0 ? argv[0] : "kernel_titles");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const guest::Isa isa : {guest::Isa::Arm, guest::Isa::Thumb, guest::Isa::Vfp}) {
    for (const guest::Kernel& kernel : guest::kernels()) {
      if (!write_kernel_title(folder, isa, kernel, millions * 1'000'000)) {
        fmt::print(stderr, "cannot write the kernel titles into {}\n", folder.string());
        return 1;
      }
    }
  }
  return 0;
}
