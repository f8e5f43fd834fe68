/* What the list title and the tests that write its frames agree on: the RomFS file it plays,
   its layout, and where the title keeps what it copies. Plain C, read by the guest program and
   by the host writer.

   The file "/frames.bin", little-endian words:
     LIST_MAGIC, the game-mode word, the frames that write it (then 0 is written, once a frame
     is past them), the blob count, the record count;
     each blob: its guest address, its byte size, its bytes padded to whole words (copied once,
     before the first frame);
     each record: its kind (bits 0-7; bits 8-11, when not 0, a period p: sent only on the frames
     f with f % p equal to bits 12-15; bits 16-31, when not 0, the last frame that sends it),
     its word count n, n words.
   Every frame the title sends the records in order (a fill, a command list copied to linear
   memory, a display transfer or a buffer swap, each the words of its gsp::Gpu request after the
   header), waits for the interrupts they bring, writes the game-mode word to LIST_MAILBOX_MODE
   and waits for the top screen's frame end. */
#ifndef VELMOR_GUEST_LIST_TITLE_H
#define VELMOR_GUEST_LIST_TITLE_H

#define LIST_MAGIC 0x4C445548u /* "HUDL" */
#define LIST_FILE "/frames.bin"

#define LIST_RECORD_FILL 1u     /* 8 words: SetMemoryFill */
#define LIST_RECORD_LIST 2u     /* the command list's words, copied to linear memory */
#define LIST_RECORD_TRANSFER 3u /* 5 words: SetDisplayTransfer */
#define LIST_RECORD_SWAP 4u     /* 6 words: SetBufferSwap */

/* The host mailbox word the game's hooks write the game mode to. */
#define LIST_MAILBOX_MODE 0x0700000Cu
/* The title writes its frame count here after each frame (guest VRAM, for the scan tool). */
#define LIST_FRAMES 0x1F5FF000u
/* Set when a check of the title failed: the count of failed checks. */
#define LIST_FAILED 0x1F5FF004u

/* The most bytes of records the title reads, and its command lists' room in linear memory. */
#define LIST_RECORDS_LIMIT 0x10000u
#define LIST_LINEAR_BYTES 0x40000u

#endif
