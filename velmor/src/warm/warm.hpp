// The warm-up at start-up: a thread "warm" that brings the program's own pages and the game
// file into memory while start-up goes on, with two counters of how far it got.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "velmor/src/warm/image_pass.hpp"

namespace velmor::warm {

// Process-wide progress of the warm-up. The total is written once, before any work: the game
// file's size plus the image's. The menus read both without a lock.
extern std::atomic<std::uint64_t> warm_bytes_total;
extern std::atomic<std::uint64_t> warm_bytes_done;

// Starts the detached thread "warm" with its own copy of the path, unless VELMOR_NO_WARM is
// present (with any value). A thread that cannot start is a warning; this never fails.
void start_warm_thread(const std::optional<std::filesystem::path>& game);

// The thread's body: sets the total, touches the image, reads the file through, logs how much
// it brought in and how long that took.
void warm_thread_main(const std::optional<std::filesystem::path>& game);

// Reads one byte of every readable page of the program's image, adding 4096 to the done counter
// per page and, at the end, the image bytes it did not touch. Answers the bytes touched.
std::uint64_t touch_own_image();

// touch_own_image's work over a given extent and maps text (which must describe this process).
std::uint64_t touch_image(AddressRange image, std::string_view maps);

// Reads the file through in 8 MiB pieces, adding each piece to the done counter. Answers the
// bytes read; a file that cannot be opened gives 0 and a failing read ends it.
std::uint64_t read_file_through(const std::filesystem::path& path);

}  // namespace velmor::warm
