// The guest test programs: C kernels built for the guest in ARM and in Thumb state with
// soft-float, and in ARM state with the VFP, and the same C built for the host, whose results are
// the expected ones.
//
// A program image is a raw binary linked at LOAD_ADDRESS. It runs in ARM state from LOAD_ADDRESS
// with r0 = the kernel number and needs MEMORY_SIZE bytes of zeroed or dirty memory from
// LOAD_ADDRESS (code, data and the stack at the top). It ends by reaching the SVC 0 at
// STOP_ADDRESS with the kernel's result in r0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmor-base/src/bytes.hpp"

namespace velmor::testing::guest {

enum class Isa { Arm, Thumb, Vfp };  // Vfp: ARM state, floating point on the VFP

inline constexpr std::uint32_t LOAD_ADDRESS = 0x00100000;
inline constexpr std::uint32_t MEMORY_SIZE = 0x40000;
inline constexpr std::uint32_t STOP_ADDRESS = LOAD_ADDRESS + 4;

struct Kernel {
  std::string_view name;
  std::uint32_t number;     // passed in r0
  std::uint32_t (*host)();  // the same C on the host: the expected result
};

[[nodiscard]] std::span<const Kernel> kernels();

[[nodiscard]] base::Bytes image(Isa isa);

// A FUNC symbol of a kernel image's ELF: its value keeps the Thumb bit.
struct FunctionSymbol {
  std::uint32_t value;
  std::string_view name;
};

[[nodiscard]] std::span<const FunctionSymbol> function_symbols(Isa isa);

[[nodiscard]] std::string_view isa_name(Isa isa);

// The supervisor-call program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the
// kernels. It checks the answers of the calls it makes, prints one line per failed check and
// then "svc checks: N of M passed" through OutputDebugString, and ends with ExitProcess. Its
// main thread must have priority 0x30, and application memory must start out unused.
[[nodiscard]] base::Bytes svc_program_image();

// The IPC program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels. It
// connects to "srv:", asks it for service handles and checks the services' answers through
// SendSyncRequest, prints one line per failed check and then "ipc checks: N of M passed"
// through OutputDebugString, and ends with ExitProcess.
[[nodiscard]] base::Bytes ipc_program_image();

// The services program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels. It
// reads the user-name block and the region from "cfg:u", reports a result failure to "err:f"
// (result 0xD900458B at pc 0x00100000), registers a task with "boss:U" and draws bytes from
// "ssl:C", checking the answers for a console of the default configuration; prints one line per
// failed check and then "services checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes services_program_image();

// The applet program: laid out like the services program; through "APT:U" it runs the start-up
// (lock, events, a wait for the wake-up parameter, its receipt), asks for the shared font, reads
// its header and glyph information through the image's pointers, maps the block again at
// 0x0A000000 and checks the pointers moved with it; prints one line per failed check and then
// "apt checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes apt_program_image();

// The keyboard program: laid out like the services program; through "APT:U" it starts up, makes
// a block of 0x1000 bytes from its own memory with "hi" at offset 0x100, and starts applet
// 0x401 with a configuration of 0x400 bytes (two buttons, NotEmpty, hint "Your name?", no
// maximum length) and the block; it checks the keyboard is registered and waits on the
// parameter event, which the test answers with "h\u00E9llo" on button 1. It then checks the
// keyboard is no longer registered, the closing parameter with result 2 and length 5 in the
// configuration, and the text in its block; prints one line per failed check and then
// "keyboard checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes keyboard_program_image();

// The code-module program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels.
// It expects a static module (CRS) at LDR_RO_CRS_BUFFER and a module (CRO) at
// LDR_RO_CRO_BUFFER, in memory the test mapped with the data and BSS buffers after them
// (LDR_RO_DATA_BUFFER, LDR_RO_BSS_BUFFER, LDR_RO_BUFFER_SIZE bytes each). The static module
// has the handler (mvn r0, #0; mov r1, #0; bx lr) at the start of its code, a data segment
// whose first word imports "module_entry" and whose second exports "static_value". The module
// exports "module_entry", a function that answers r0 + its data segment's first word +
// "static_value" in r0 and its own address in r1. The program registers the static module
// with ldr:ro, loads the module with auto link at LDR_RO_MAPPING, calls it through the
// import, unloads it and calls the handler; prints one line per failed check and then
// "ldr:ro checks: N of M passed", and ends with ExitProcess.
inline constexpr std::uint32_t LDR_RO_CRS_BUFFER = 0x08000000;
inline constexpr std::uint32_t LDR_RO_CRO_BUFFER = 0x08004000;
inline constexpr std::uint32_t LDR_RO_DATA_BUFFER = 0x08008000;
inline constexpr std::uint32_t LDR_RO_BSS_BUFFER = 0x08009000;
inline constexpr std::uint32_t LDR_RO_BUFFER_SIZE = 0x1000;
inline constexpr std::uint32_t LDR_RO_MAPPING = 0x00180000;
[[nodiscard]] base::Bytes ldr_ro_program_image();

// The input program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels. It
// maps the HID block at 0x10000000, waits on "HID:PadOrTouch1" four times and prints each new
// pad entry as "pad <index> <state> <pressed> <released> <circle>" (hexadecimal words); it
// starts ir:rst with a 10 ms period and checks its first sample, then gives ir:USER a block of
// its own, requires the connection to device 1, sends 01 08 and checks the first report. It
// needs frames fed with the C-stick at (0.7, 0) and ZR held (0x8000 in the buttons); prints
// one line per failed check and then "input checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes input_program_image();
// The file-system program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels.
// Through "srv:" and "fs:USER" it formats its save data (which must not exist yet), writes
// "saved by the guest" to "/save.bin", reads it back, lists the save's root, reads
// "greeting.txt" ("hello from the RomFS", the RomFS's only file) through archive 3, reads
// "CFOG" from the console's Mii database and opens the region manifest through the NCCH
// archive; prints one line per failed check, then "region manifest size 0x...", then
// "fs checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes fs_program_image();
// The title program: the raw code image of a title whose .text starts at LOAD_ADDRESS, with
// .rodata and .data each on the next page; words 1 to 4 are the byte sizes of .text, .rodata,
// .data and .bss. Booted by the loader, it reads its table, data and BSS, recurses on the main
// stack and leaves TITLE_RESULT_WORDS words at the start of .data: TITLE_DONE, the table's sum
// (80), the initialised word 0x12345678, the OR of 64 BSS words (0), fib(15) (610), its stack
// pointer on entry to its main function, and the configuration page's word at 0x40. It ends
// with ExitProcess.
[[nodiscard]] base::Bytes title_program_image();
inline constexpr std::uint32_t TITLE_RESULT_WORDS = 8;
inline constexpr std::uint32_t TITLE_DONE = 0x600DF00D;
// The busy title program: laid out like the title program, it never ends; it keeps stirring a
// table in its BSS, so each frame of a run interprets a frame's worth of instructions.
[[nodiscard]] base::Bytes busy_title_program_image();
// The counter title program: laid out like the title program, it never ends; each round adds
// COUNTER_STEP to its first result word with the one instruction COUNTER_STEP_ADD of its code
// and leaves the step it added in the second.
[[nodiscard]] base::Bytes counter_title_program_image();
inline constexpr std::uint32_t COUNTER_STEP = 21;
inline constexpr std::uint32_t COUNTER_STEP_ADD = 0xE2800015;  // add r0, r0, #21
// Where the counter title, loaded at 0x00100000, has its step instruction and result words.
struct CounterTitleLayout {
  std::uint32_t step_add = 0;
  std::uint32_t results = 0;
};
[[nodiscard]] CounterTitleLayout counter_title_layout();
// The save-state title program: laid out like the title program, it never ends. A worker thread
// reads the RomFS file STATE_TITLE_FILE a 100-byte piece at a time whenever the main thread
// signals its event, folding the bytes into a sum under a mutex; the main thread waits on a
// periodic timer of one frame and prints "frame <n> pieces <p> sum <hex>" each time.
[[nodiscard]] base::Bytes state_title_program_image();
inline constexpr const char* STATE_TITLE_FILE = "state.bin";
inline constexpr std::size_t STATE_TITLE_FILE_SIZE = 3050;
// The bytes of that file, the same on every call.
[[nodiscard]] std::vector<std::uint8_t> state_title_file();
// The drawing title program: laid out like the title program; through srv: and gsp::Gpu it
// fills, draws and transfers both screens as testing/guest/title/draw_title.h describes, reports
// at DRAW_STATUS and ends once DRAW_GO holds DRAW_GO_VALUE.
[[nodiscard]] base::Bytes draw_title_program_image();
// The list-playing title program: laid out like the title program; every frame it sends the
// fills, command lists, display transfers and buffer swaps of its RomFS file "/frames.bin" and
// writes the file's game-mode word to the hooks' mailbox, as testing/guest/title/list_title.h
// describes. It never ends.
[[nodiscard]] base::Bytes list_title_program_image();
// The same, but its top triangle is drawn into DRAW_OFFSCREEN_BUFFER, which a quad then samples
// onto the top buffer: three draws.
[[nodiscard]] base::Bytes draw_texture_title_program_image();
// The drawing title that repeats its fills, list and transfers once it reported.
[[nodiscard]] base::Bytes draw_repeat_title_program_image();
// The file-writing title program: laid out like the title program; it writes 64 MiB to a file
// of its save data from unmapped memory (refused) and from a 64 MiB alias, then prints
// "fs write checks: N of M passed" through OutputDebugString and ends.
[[nodiscard]] base::Bytes fs_write_title_program_image();
// The pad-reading title program: laid out like the title program; through srv: and hid:USER it
// maps the HID block and, after each "HID:PadOrTouch1" signal, prints the newest pad entry's
// state and circle words and the newest touch entry (pressed, x, y) as "pad <state> <circle>
// touch <pressed> <x> <y>" in hexadecimal whenever they changed; it ends once Start and Select
// are held together.
[[nodiscard]] base::Bytes pad_title_program_image();
// The keyboard program as a title: laid out like the title program, its checks run from the
// title's entry and print "keyboard checks: N of M passed" before it ends.
[[nodiscard]] base::Bytes keyboard_title_program_image();
// The menu-screens title program: laid out like the title program, with the game's data
// addresses up to 0x00EE4000 in its .bss; it points the game's menu word at a menu record in
// linear memory with the special scene up and, after each "HID:PadOrTouch1" signal, writes the
// on-foot game mode to the hooks' mailbox and prints the newest touch entry as "touch <pressed>
// <x> <y>" whenever it changed. Once a touch was let go it takes the menu down ("menu down"),
// stops writing the mode and ends 600 frames later.
[[nodiscard]] base::Bytes screens_title_program_image();
// The hook title program: laid out like the title program, with a function at 0x006EA040 (the
// port's on-foot report, which counts its calls in the word after the status word) that its
// frame loop calls after each "HID:PadOrTouch1" signal; then it copies the host mailbox's
// game-mode word into its status word, the first of its .data. It never ends.
[[nodiscard]] base::Bytes hook_title_program_image();
// The refused-GX-work title program: laid out like the title program; through srv: and
// gsp::Gpu it posts two memory fills past VRAM's end and a DMA from unmapped memory to the GX
// command queue, triggers it and waits without a time limit for their interrupts; then it
// prints "gx refused checks: N of M passed" through OutputDebugString and ends.
[[nodiscard]] base::Bytes gx_refused_title_program_image();

// The kernel title program, in ARM or in Thumb state (Vfp gives ARM): laid out like the title
// program; it runs kernel kernel_run[0] kernel_run[1] times, leaves the sum of their results in
// kernel_run[2] and DONE in kernel_run[3], and ends with ExitProcess. `kernel_run` is the first
// four words of .data, which the writer of the title sets.
[[nodiscard]] base::Bytes kernel_title_program_image(Isa isa);
// The frames program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels. It
// waits twenty times on a periodic timer of 50 ms and then sleeps 100 ms, checking the guest
// ticks each took; prints one line per failed check and then "frames checks: N of M passed",
// and ends with ExitProcess.
[[nodiscard]] base::Bytes frames_program_image();
// The GPU service program: ARM state from LOAD_ADDRESS, in MEMORY_SIZE bytes like the kernels.
// It registers for the GSP interrupts, maps the GSP block at 0x10000000, posts a command list
// (register 0x41 = 0x00ABCDEF, the low half of register 0x42 = 0x3344) and a fill of
// [0x1F001000, 0x1F001100) with 0x11223344 to the GX queue, triggers it and waits for both
// interrupts; prints one line per failed check and then "gsp checks: N of M passed", and ends
// with ExitProcess. Guest VRAM must be mapped.
[[nodiscard]] base::Bytes gsp_program_image();

// The DSP program: laid out like the services programs; through srv: and dsp::DSP it registers
// an event and takes the semaphore event, starts the audio path (state 0), reads back the 15
// shared-record addresses and waits on its event for six DSP periods; prints one line per
// failed check and then "dsp checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes dsp_program_image();

// The tone program: laid out like the services programs; through srv: and dsp::DSP it starts
// the audio path, puts a looping PCM16 sine of 32 samples a period (amplitude 16384) in linear
// memory and plays it on voice 0 (rate 1.0, bus 0 channels 0 and 1 at 1.0) at a master volume
// of 1.0, through region 0 of the DSP memory, which must be mapped at its physical addresses;
// prints one line per failed check and then "tone checks: N of M passed", and then sleeps
// without end.
[[nodiscard]] base::Bytes tone_program_image();

// The converter program: laid out like the services programs; through srv: and y2r:u it takes
// the end event, converts an 8 x 2 picture (4:2:2 8-bit, luma 128 then 0, neutral chroma) of
// its own memory to 24-bit RGB with standard set 0, waits on the end event and checks the
// bytes; prints one line per failed check and then "y2r checks: N of M passed", and ends with
// ExitProcess.
[[nodiscard]] base::Bytes y2r_program_image();

// The camera program: laid out like the services programs; through srv: and cam:u it activates
// camera 0, sets RGB565 at 320 x 240 in context A, starts capture on port 0, sets up a receive
// of the whole frame into its own buffer and waits on the received event; prints one line per
// failed check and then "cam checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes cam_program_image();

// The local-wireless program: through "srv:" it opens "nwm::UDS", initialises it with a node
// record, hosts a network of up to four nodes (id 0x12345678, passphrase "velmor"), checks the
// status event was signalled and reads the connection status; it leaves the status, its own
// node id and the node bitmask in host mailbox words 0 to 2, prints one line per failed check
// and then "uds checks: N of M passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes uds_program_image();

// The Download Play host program: through "srv:" it opens "dlp:SRVR", initialises it for four
// guests, offers the child on channel 1, waits for one guest (node 2), starts the distribution,
// waits for server state 8 and gives the passphrase "velmor-dl". It leaves the final server
// state, the guest's node id, its state word, the child's piece count and the pieces done in
// host mailbox words 0 to 4, prints one line per failed check and then "dlp checks: N of M
// passed", and ends with ExitProcess.
[[nodiscard]] base::Bytes dlp_host_program_image();

}  // namespace velmor::testing::guest
