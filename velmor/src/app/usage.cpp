// The usage texts, byte for byte; usage.txt and library_usage.txt in testdata are their golden
// copies.
#include "velmor/src/app/usage.hpp"

namespace velmor::app {

// --test-pattern is accepted but not listed.
const std::string_view USAGE_TEXT = R"usage(velmor - a high-level-emulation Nintendo 3DS emulator

usage: velmor [rom.3ds|.cxi] [options]

Without a game it opens the library, the games in a folder you pick. The
options below override the settings for this run.

options:
  --renderer <vulkan|gl|software>  presentation backend (default: vulkan,
                                   or gl where Vulkan does not start)
  --rasterizer <hardware|software> where the 3D is drawn (default: hardware,
                                   the host GPU through Vulkan, or software
                                   where that does not start)
  --scale <n>                      window scale factor (default: 2)
  --resolution <1-16>              internal 3D resolution scale (up to 16x = 6400x3840)
  (Esc opens the menu over a game, F1 pauses, F11 goes fullscreen)
  --headless <frames>              run without a window and print a report
  --new3ds                         emulate a New 3DS
  --profile                        collect a sampling profile and print it
  --recompiled <path>              run code castforge built for the title, a
                                   library or a directory holding <title id>.so
                                   (.dll on Windows, default: the one castforge
                                   build installed for it, in the system's
                                   place for data, ~/.local/share/castforge or
                                   %APPDATA%\castforge)
  --interpreter                    interpret everything, even with recompiled
                                   code around
  --mute                           play no sound
  --save-icon <file.ico>           write the game's icon as a Windows icon
                                   file and quit, for a port to carry
  --portable                       keep all game data, saves, cache, and
                                   settings in a portable/ folder next to the
                                   app (Portable / Local mode)
  --data <dir>                     where saves, cache, and settings live
                                   (default: the system's place for data,
                                   ~/.local/share/velmor or %APPDATA%\velmor)
  -h, --help                       show this message

The system font cannot be generated: put a dump at sysdata/shared_font.bin, in
the working directory or where saves live, for titles that render text with it.
)usage";

// Holds its own copy of the option list, so an option added to or reworded in USAGE_TEXT has to be
// changed here by hand too. The two differ on purpose in places: --recompiled, --save-icon and
// --data are worded for the library, and the closing paragraph on the system font is left out.
// Inside the raw string each line break and leading space is output, so indenting the text with
// the code would shift the printed columns, while the quotes around "Recompile" need no escape.
// The header has to stay included: its extern declaration gives this const external linkage,
// without which other sources could not link to it.
const std::string_view LIBRARY_USAGE_TEXT =
    R"usage(velmor-library - the games library of velmor: any decrypted title, and its code
recompiled with castforge

usage: velmor-library [rom.3ds|.cxi] [options]

Without a game it opens the library, the games in a folder you pick. Each card
plays its game or recompiles its code ("Recompile"); velmor runs the port's game
on the library built here from its next start. Data, saves and settings are
velmor's. The options below override the settings for this run.

options:
  --renderer <vulkan|gl|software>  presentation backend (default: vulkan,
                                   or gl where Vulkan does not start)
  --rasterizer <hardware|software> where the 3D is drawn (default: hardware,
                                   the host GPU through Vulkan, or software
                                   where that does not start)
  --scale <n>                      window scale factor (default: 2)
  --resolution <1-16>              internal 3D resolution scale (up to 16x = 6400x3840)
  (Esc opens the menu over a game, F1 pauses, F11 goes fullscreen)
  --headless <frames>              run without a window and print a report
  --new3ds                         emulate a New 3DS
  --profile                        collect a sampling profile and print it
  --recompiled <path>              run code castforge built for the title, a
                                   library or a directory holding <title id>.so
                                   (default: the one the library's Recompile
                                   installed for it, in the system's place for
                                   data, ~/.local/share/castforge)
  --interpreter                    interpret everything, even with recompiled
                                   code around
  --mute                           play no sound
  --save-icon <file.ico>           write the game's icon as a Windows icon
                                   file and quit
  --portable                       keep all game data, saves, cache, and
                                   settings in a portable/ folder next to the
                                   app (Portable / Local mode)
  --data <dir>                     where saves, cache, and settings live
                                   (default: ~/.local/share/velmor, as velmor's)
  -h, --help                       show this message
)usage";

}  // namespace velmor::app
