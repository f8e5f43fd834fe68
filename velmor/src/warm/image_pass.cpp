// The walk over the program's image by the regions of /proc/self/maps, and the image's extent.
#include "velmor/src/warm/image_pass.hpp"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace velmor::warm {
namespace {

// Reads a hexadecimal address from the front of `text`, leaving the rest.
std::optional<std::uintptr_t> take_address(std::string_view& text) {
  std::uintptr_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

std::uint64_t whole_pages(std::uintptr_t begin, std::uintptr_t end) {
  return (static_cast<std::uint64_t>(end - begin) + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
}

// The maps text line by line; the empty rest after the last line feed is its end.
class MapsLines {
 public:
  explicit MapsLines(std::string_view text) : rest_(text) {}

  [[nodiscard]] bool at_end() const { return rest_.empty(); }
  [[nodiscard]] std::string_view peek() const { return rest_.substr(0, rest_.find('\n')); }
  void advance() {
    const auto feed = rest_.find('\n');
    rest_ = feed == std::string_view::npos ? std::string_view{} : rest_.substr(feed + 1);
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<MapsRegion> parse_maps_line(std::string_view line) {
  const auto begin = take_address(line);
  if (!begin || !line.starts_with('-')) return std::nullopt;
  line.remove_prefix(1);
  const auto end = take_address(line);
  if (!end || *end < *begin || line.size() < 5 || line[0] != ' ') return std::nullopt;
  const std::string_view perms = line.substr(1, 4);
  if (perms.find(' ') != std::string_view::npos) return std::nullopt;
  return MapsRegion{.range = {*begin, *end}, .readable = perms[0] == 'r'};
}

ImagePass plan_image_pass(AddressRange image, std::string_view maps) {
  ImagePass pass;
  MapsLines lines(maps);
  std::uintptr_t at = image.begin;
  while (at < image.end) {
    // The region holding `at`: a line of the text, or the hole before the next line (to the end
    // of the address space after the last one).
    MapsRegion region{.range = {at, std::numeric_limits<std::uintptr_t>::max()}};
    while (!lines.at_end()) {
      const auto line = parse_maps_line(lines.peek());
      if (!line) return pass;
      if (line->range.end <= at) {
        lines.advance();
        continue;
      }
      if (line->range.begin <= at) {
        region = *line;
      } else {
        region.range.end = line->range.begin;
      }
      break;
    }
    const std::uintptr_t part_end = std::min(region.range.end, image.end);
    if (region.readable) {
      pass.parts.push_back({at, part_end});
      pass.touched += whole_pages(at, part_end);
    }
    if (region.range.end >= image.end) break;
    at = part_end;
  }
  return pass;
}

AddressRange own_image_extent() {
  AddressRange extent;
  // The first object the loader lists is the main program.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t /*size*/, void* data) {
        auto& found = *static_cast<AddressRange*>(data);
        std::uintptr_t low = std::numeric_limits<std::uintptr_t>::max();
        std::uintptr_t high = 0;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          low = std::min<std::uintptr_t>(low, info->dlpi_addr + segment.p_vaddr);
          high =
              std::max<std::uintptr_t>(high, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        }
        if (low < high) {
          found.begin = low / PAGE_BYTES * PAGE_BYTES;
          found.end = (high + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
        }
        return 1;
      },
      &extent);
  return extent;
}

}  // namespace velmor::warm
