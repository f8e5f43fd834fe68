/* A guest program that uses the file system the way a title does: through srv: it reaches
   fs:USER, formats its save data, creates, writes, reopens and reads a file, lists the save's
   root, reads a file of its RomFS through OpenFileDirectly on archive 3, reads the console's
   Mii database from the shared extra data 0xF000000B and opens the region manifest of the
   system data archives. Every failed check prints one line through OutputDebugString; the
   size of the region manifest and the count of the checks end the output. */
#include <stdint.h>

#include "../hos/hos.h"

#define FILL 0xAAAAAAAAu
#define PATH_EMPTY 1u
#define PATH_BINARY 2u
#define PATH_ASCII 3u
#define ENTRY_SIZE 0x228u

static const char save_text[] = "saved by the guest";
static const char romfs_text[] = "hello from the RomFS";

static uint8_t data[0x400];
static uint8_t entries[4 * ENTRY_SIZE];

static Regs call(void (*svc)(Regs*), uint32_t r0, uint32_t r1) {
  Regs regs = {{r0, r1, 0, 0, 0, 0}};
  svc(&regs);
  return regs;
}

static uint32_t addr(const void* p) {
  return (uint32_t)(uintptr_t)p;
}

/* Fills the command buffer, writes the request's words and sends it on the handle. */
static void send(uint32_t handle, const uint32_t* words, int n) {
  volatile uint32_t* cmd = command_buffer();
  for (int i = 0; i < 32; ++i) cmd[i] = FILL;
  for (int i = 0; i < n; ++i) cmd[i] = words[i];
  check("SendSyncRequest", call(svc_send_sync_request, handle, 0).r[0], 0);
}

static uint32_t word(int i) {
  return command_buffer()[i];
}

static uint32_t length(const char* s) {
  uint32_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

static uint32_t bytes_equal(const uint8_t* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != (uint8_t)b[i]) return 0;
  }
  return 1;
}

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void close_session(uint32_t session, uint32_t command) {
  const uint32_t close[] = {command};
  send(session, close, 1);
  check("close result", word(1), 0);
  check("CloseHandle", call(svc_close_handle, session, 0).r[0], 0);
}

/* An ASCII path of the text, its size counting the NUL. */
static uint32_t open_file(uint32_t fs, uint32_t lo, uint32_t hi, const char* path, uint32_t flags) {
  const uint32_t n = length(path) + 1;
  const uint32_t request[] = {0x080201C2,        0,         lo, hi, PATH_ASCII, n, flags, 0,
                              (n << 14) | 0x802, addr(path)};
  send(fs, request, 10);
  check("OpenFile header", word(0), 0x08020042);
  check("OpenFile result", word(1), 0);
  return word(3);
}

static uint32_t open_file_directly(uint32_t fs, uint32_t archive, uint32_t archive_type,
                                   const void* archive_path, uint32_t archive_size,
                                   uint32_t path_type, const void* path, uint32_t size) {
  const uint32_t request[] = {0x08030204,
                              0,
                              archive,
                              archive_type,
                              archive_size,
                              path_type,
                              size,
                              1,
                              0,
                              (archive_size << 14) | 0x802,
                              addr(archive_path),
                              (size << 14) | 0x2,
                              addr(path)};
  send(fs, request, 13);
  check("OpenFileDirectly header", word(0), 0x08030042);
  check("OpenFileDirectly result", word(1), 0);
  return word(3);
}

/* Reads into data; answers the bytes read. */
static uint32_t read_file(uint32_t file, uint32_t offset, uint32_t size) {
  const uint32_t request[] = {0x080200C2, offset, 0, size, (size << 4) | 0xC, addr(data)};
  send(file, request, 6);
  check("Read header", word(0), 0x08020082);
  check("Read result", word(1), 0);
  return word(2);
}

static uint32_t file_size(uint32_t file) {
  const uint32_t request[] = {0x08040000};
  send(file, request, 1);
  check("GetSize header", word(0), 0x080400C0);
  check("GetSize high", word(3), 0);
  return word(2);
}

static void check_save_data(uint32_t fs) {
  /* Fresh save data: the archive opens only after the format. */
  const uint32_t open[] = {0x080C00C2, 4, PATH_EMPTY, 0, 0x802, 0};
  send(fs, open, 6);
  check("OpenArchive before the format", word(1), 0xC8A04554);
  const uint32_t format[] = {0x084C0242, 4, PATH_EMPTY, 0, 0x10, 4, 4, 0, 0, 0, 0x2, 0};
  send(fs, format, 12);
  check("FormatSaveData header", word(0), 0x084C0040);
  check("FormatSaveData result", word(1), 0);
  send(fs, open, 6);
  check("OpenArchive header", word(0), 0x080C00C0);
  check("OpenArchive result", word(1), 0);
  const uint32_t lo = word(2);
  const uint32_t hi = word(3);

  static const char file_path[] = "/save.bin";
  const uint32_t create[] = {0x08080202,       0, lo, hi, PATH_ASCII,
                             sizeof file_path, 0, 0,  0,  (sizeof file_path << 14) | 0x402,
                             addr(file_path)};
  send(fs, create, 11);
  check("CreateFile result", word(1), 0);
  send(fs, create, 11);
  check("CreateFile again", word(1), 0xC82044B4);

  uint32_t file = open_file(fs, lo, hi, file_path, 0x3);
  const uint32_t n = length(save_text);
  const uint32_t write[] = {0x08030102, 0, 0, n, 1, (n << 4) | 0xA, addr(save_text)};
  send(file, write, 7);
  check("Write header", word(0), 0x08030082);
  check("Write result", word(1), 0);
  check("Write count", word(2), n);
  close_session(file, 0x08080000);

  file = open_file(fs, lo, hi, file_path, 0x1);
  check("reopened size", file_size(file), n);
  check("Read count", read_file(file, 0, sizeof data), n);
  check("Read bytes", bytes_equal(data, save_text, n), 1);
  close_session(file, 0x08080000);

  static const char dir_path[] = "/dir";
  const uint32_t mkdir[] = {
      0x08090182,    0, lo, hi, PATH_ASCII, sizeof dir_path, 0, (sizeof dir_path << 14) | 0x402,
      addr(dir_path)};
  send(fs, mkdir, 9);
  check("CreateDirectory result", word(1), 0);

  static const char root[] = "/";
  const uint32_t open_dir[] = {
      0x080B0102, lo, hi, PATH_ASCII, sizeof root, (sizeof root << 14) | 0x402, addr(root)};
  send(fs, open_dir, 7);
  check("OpenDirectory header", word(0), 0x080B0042);
  const uint32_t dir = word(3);
  const uint32_t list[] = {0x08010042, 4, ((4 * ENTRY_SIZE) << 4) | 0xC, addr(entries)};
  send(dir, list, 4);
  check("directory Read header", word(0), 0x08010082);
  check("directory entries", word(2), 2);
  /* Sorted by name: "dir" first, a directory; then "save.bin" with its size. */
  check("entry 0 name", le32(entries), 'd' | ('i' << 16));
  check("entry 0 is a directory", entries[0x21C], 1);
  check("entry 1 name", le32(entries + ENTRY_SIZE), 's' | ('a' << 16));
  check("entry 1 size", le32(entries + ENTRY_SIZE + 0x220), n);
  close_session(dir, 0x08020000);

  const uint32_t close_archive[] = {0x080E0080, lo, hi};
  send(fs, close_archive, 3);
  check("CloseArchive result", word(1), 0);
}

/* Archive 3 kind 0 is the RomFS from its level 3: the header, then the one file's entry and
   its data. */
static void check_romfs(uint32_t fs) {
  static const uint32_t kind[3] = {0, 0, 0};
  static const uint32_t none = 0;
  const uint32_t romfs =
      open_file_directly(fs, 3, PATH_EMPTY, &none, 0, PATH_BINARY, kind, sizeof kind);
  check("RomFS header", read_file(romfs, 0, 0x28), 0x28);
  check("RomFS header size", le32(data), 0x28);
  const uint32_t file_table = le32(data + 0x1C);
  const uint32_t file_data = le32(data + 0x24);
  check("file entry", read_file(romfs, file_table, 0x40), 0x40);
  const uint32_t offset = le32(data + 0x08);
  const uint32_t size = le32(data + 0x10);
  check("file name length", le32(data + 0x1C), 2 * length("greeting.txt"));
  check("file name", le32(data + 0x20), 'g' | ('r' << 16));
  check("file size", size, length(romfs_text));
  check("file read", read_file(romfs, file_data + offset, size), size);
  check("file bytes", bytes_equal(data, romfs_text, size), 1);
  close_session(romfs, 0x08080000);
}

static void check_system_archives(uint32_t fs) {
  /* The console's Mii database: NAND media, extra-data id 0x00048000F000000B. */
  static const uint32_t mii_extdata[3] = {0, 0xF000000B, 0x00048000};
  static const char database[] = "/CFL_DB.dat";
  const uint32_t db = open_file_directly(fs, 7, PATH_BINARY, mii_extdata, sizeof mii_extdata,
                                         PATH_ASCII, database, sizeof database);
  check("CFL_DB.dat read", read_file(db, 0, 4), 4);
  check("CFL_DB.dat magic", bytes_equal(data, "CFOG", 4), 1);
  close_session(db, 0x08080000);

  /* The region manifest through the NCCH archive: its title ID and media type 0. */
  static const uint32_t manifest_title[4] = {0x00010402, 0x0004009B, 0, 0};
  static const uint32_t romfs_path[5] = {0, 0, 0, 0, 0};
  const uint32_t manifest =
      open_file_directly(fs, 0x2345678A, PATH_BINARY, manifest_title, sizeof manifest_title,
                         PATH_BINARY, romfs_path, sizeof romfs_path);
  const uint32_t size = file_size(manifest);
  check("region manifest read", read_file(manifest, 0, 4), 4);
  close_session(manifest, 0x08080000);

  char line[48];
  char* p = put_text(line, "region manifest size ");
  p = put_hex(p, size);
  *p++ = '\n';
  print(line, (uint32_t)(p - line));
}

int guest_program_main(void) {
  static const char srv_name[] = "srv:";
  const Regs port = call(svc_connect_to_port, 0, addr(srv_name));
  check("ConnectToPort", port.r[0], 0);
  const uint32_t srv = port.r[1];
  const uint32_t register_client[] = {0x00010002, 0x20, 0};
  send(srv, register_client, 3);
  check("RegisterClient result", word(1), 0);
  /* "fs:USER" in two words, seven bytes long. */
  const uint32_t get_fs[] = {0x00050100, 0x553A7366, 0x00524553, 7, 0};
  send(srv, get_fs, 5);
  check("GetServiceHandle result", word(1), 0);
  const uint32_t fs = word(3);

  const uint32_t initialize[] = {0x08010002, 0x20, 0};
  send(fs, initialize, 3);
  check("Initialize header", word(0), 0x08010040);
  check("Initialize result", word(1), 0);

  check_save_data(fs);
  check_romfs(fs);
  check_system_archives(fs);

  report_checks("fs");
  return 0;
}
