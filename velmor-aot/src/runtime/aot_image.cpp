// Writing and reading the image file. The reader checks sizes against the file before it
// allocates, every table invariant before it trusts a table, and the trailing SHA-256 before the
// code becomes executable.
#include "velmor-aot/src/runtime/aot_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "velmor-aot/src/runtime/aot_runtime.hpp"
#include "velmor-aot/src/runtime/exec_buffer.hpp"
#include "velmor-aot/src/runtime/image_io.hpp"
#include "velmor-base/src/bytes.hpp"
#include "velmor-base/src/sha256.hpp"

namespace velmor::aot::runtime {

namespace {

// Writes through the sink and into the digest.
class DigestWriter {
 public:
  // Only a reference is kept, so the sink must outlive the writer.
  explicit DigestWriter(ByteSink& sink) : sink_(sink) {}

  // The digest takes the bytes before the sink's result is known. That is enough, because write_to
  // stops at the first failed write and then never uses the digest.
  base::Status<std::string> bytes(std::span<const std::uint8_t> bytes) {
    digest_.update(bytes);
    return sink_.write(bytes);
  }
  // The argument's type sets how many bytes are written, so a size_t must be cast to the field's
  // width first. store_le fixes the byte order whatever the host's is.
  template <std::unsigned_integral T>
  base::Status<std::string> le(T value) {
    std::array<std::uint8_t, sizeof(T)> out{};
    base::store_le(out.data(), value);
    return bytes(out);
  }
  base::Sha256Digest finish() { return digest_.finish(); }

 private:
  ByteSink& sink_;
  base::Sha256 digest_;
};

// Little-endian fields of a block already read.
class FieldReader {
 public:
  // The reader is a view: the block must stay alive and unmoved while fields are taken.
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t u32() { return take<std::uint32_t>(); }
  std::uint64_t u64() { return take<std::uint64_t>(); }

 private:
  // There is no bounds check. The caller must size the block for every field it takes, as
  // read_from does for the 44 header bytes after the magic and for table_bytes.
  template <class T>
  T take() {
    const T value = base::load_le<T>(bytes_.data() + at_);
    at_ += sizeof(T);
    return value;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::unexpected<std::string> corrupt(std::string text) {
  return std::unexpected("corrupt AOT image: " + std::move(text));
}

// The tables as parsed from the file; nothing in them may be used as an index until check_tables
// has passed.
struct Tables {
  std::vector<AotEntry> entries;
  std::vector<std::uint32_t> owners;
  std::vector<Piece> pieces;
  std::vector<Origin> functions;
  std::vector<Run> runs;
};

// The block must hold e * 12 + p * 16 + f * 12 + r * 8 bytes, where an entry's 12 are 8 for the
// pair and 4 for its owner. All entries come first and then all owners, in the same order as
// write_to puts them.
Tables split_tables(std::span<const std::uint8_t> block, std::uint32_t e, std::uint32_t p,
                    std::uint32_t f, std::uint32_t r) {
  FieldReader in(block);
  Tables t;
  t.entries.resize(e);
  for (AotEntry& entry : t.entries) {
    entry.address = in.u32();
    entry.offset = in.u32();
  }
  t.owners.resize(e);
  for (std::uint32_t& owner : t.owners) owner = in.u32();
  t.pieces.resize(p);
  for (Piece& piece : t.pieces) {
    piece.start = in.u32();
    piece.end = in.u32();
    piece.hash = in.u64();
  }
  t.functions.resize(f);
  for (Origin& function : t.functions) {
    function.first = in.u32();
    function.count = in.u32();
    function.start = in.u32();
  }
  t.runs.resize(r);
  for (Run& run : t.runs) {
    run.first = in.u32();
    run.end = in.u32();
  }
  return t;
}

// The first broken rule decides the error text, so the order of the checks shows in the messages.
// An empty table passes its own loop, but the code must have at least one byte.
base::Status<std::string> check_tables(const Tables& t, std::uint32_t code_length,
                                       std::uint32_t enter_offset) {
  if (code_length == 0 || enter_offset >= code_length) {
    return corrupt(
        fmt::format("invalid enter_offset {} for code length {}", enter_offset, code_length));
  }
  for (std::size_t i = 1; i < t.entries.size(); ++i) {
    // Equal addresses are refused too. Bit 0 takes part in the comparison, so 0x100020 and
    // 0x100021 are two different entries.
    if (t.entries[i].address <= t.entries[i - 1].address) {
      return corrupt("entry table is not strictly sorted");
    }
  }
  for (const AotEntry& entry : t.entries) {
    if (entry.offset >= code_length) {
      return corrupt(fmt::format("entry 0x{:08X} offset {} out of bounds ({})", entry.address,
                                 entry.offset, code_length));
    }
  }
  const std::uint64_t function_count = t.functions.size();
  for (const std::uint32_t owner : t.owners) {
    // NO_ORIGIN marks an entry without a function and is let through before the bound is applied.
    if (owner != NO_ORIGIN && owner >= function_count) {
      return corrupt("owner index out of bounds");
    }
  }
  if (!t.pieces.empty()) {
    for (std::size_t i = 0; i < t.pieces.size(); ++i) {
      const Piece& piece = t.pieces[i];
      // Pieces may be empty and may touch: a start equal to the previous end passes, one byte less
      // is an overlap.
      if (piece.start > piece.end || (i > 0 && piece.start < t.pieces[i - 1].end)) {
        return corrupt("origin piece ranges invalid or unsorted");
      }
    }
    // The loop has shown the pieces to be in order, so the first start and the last end enclose
    // them all, gaps included.
    const std::uint32_t first = t.pieces.front().start;
    const std::uint32_t last = t.pieces.back().end;
    if (last < first) return corrupt("origin span underflow");
    if (last - first > MAX_ORIGIN_SPAN) {
      return corrupt(fmt::format("origin span {} exceeds 128 MiB", last - first));
    }
  }
  for (const Origin& function : t.functions) {
    // The 32-bit sum can wrap: first 0xFFFFFFFF with count 1 gives 0, which is below first and is
    // refused. A function with count 0 may have first equal to the number of runs.
    const std::uint32_t end = function.first + function.count;
    if (end < function.first || end > t.runs.size()) {
      return corrupt("function run range out of bounds");
    }
  }
  for (const Run& run : t.runs) {
    // A run indexes pieces, not runs, and its end is exclusive, so end may equal the number of
    // pieces.
    if (run.first > run.end || run.end > t.pieces.size()) {
      return corrupt("origin run piece index out of bounds");
    }
  }
  return {};
}

}  // namespace

// The order of these writes is the file format, and read_from must take the fields in the same
// order. Magic 8, version 4, keys 16, enter_offset 4 and five counts of 4 give the 52 bytes of
// IMAGE_HEADER_SIZE.
base::Status<std::string> AotImage::write_to(ByteSink& sink) const {
  DigestWriter out(sink);
  VELMOR_TRY_STATUS(out.bytes(IMAGE_MAGIC));
  VELMOR_TRY_STATUS(out.le(IMAGE_VERSION));
  VELMOR_TRY_STATUS(out.le(title_id));
  VELMOR_TRY_STATUS(out.le(text_hash));
  VELMOR_TRY_STATUS(out.le(enter_offset));
  VELMOR_TRY_STATUS(out.le(static_cast<std::uint32_t>(code.size())));
  VELMOR_TRY_STATUS(out.le(static_cast<std::uint32_t>(entries.size())));
  VELMOR_TRY_STATUS(out.le(static_cast<std::uint32_t>(pieces.size())));
  VELMOR_TRY_STATUS(out.le(static_cast<std::uint32_t>(functions.size())));
  VELMOR_TRY_STATUS(out.le(static_cast<std::uint32_t>(runs.size())));
  for (const AotEntry& entry : entries) {
    VELMOR_TRY_STATUS(out.le(entry.address));
    VELMOR_TRY_STATUS(out.le(entry.offset));
  }
  // Owners have no count of their own in the header. The reader expects one per entry, so this
  // vector must be as long as entries, or each later table is read from the wrong place.
  for (const std::uint32_t owner : owners) VELMOR_TRY_STATUS(out.le(owner));
  for (const Piece& piece : pieces) {
    VELMOR_TRY_STATUS(out.le(piece.start));
    VELMOR_TRY_STATUS(out.le(piece.end));
    VELMOR_TRY_STATUS(out.le(piece.hash));
  }
  for (const Origin& function : functions) {
    VELMOR_TRY_STATUS(out.le(function.first));
    VELMOR_TRY_STATUS(out.le(function.count));
    VELMOR_TRY_STATUS(out.le(function.start));
  }
  for (const Run& run : runs) {
    VELMOR_TRY_STATUS(out.le(run.first));
    VELMOR_TRY_STATUS(out.le(run.end));
  }
  VELMOR_TRY_STATUS(out.bytes(code));
  // The digest is closed first and then written straight to the sink, because it covers only the
  // bytes before itself.
  const base::Sha256Digest digest = out.finish();
  VELMOR_TRY_STATUS(sink.write(digest));
  return sink.flush();
}

base::Result<AotRuntime, std::string> AotImage::read_from(FileReader reader) {
  base::Sha256 digest;
  // Every byte the digest covers must be read through this helper; a direct read_exact would leave
  // it out of the sum.
  const auto read = [&](std::span<std::uint8_t> dest) -> base::Status<std::string> {
    VELMOR_TRY_STATUS(reader.read_exact(dest));
    digest.update(dest);
    return {};
  };

  std::array<std::uint8_t, 8> magic{};
  VELMOR_TRY_STATUS(read(magic));
  if (magic != IMAGE_MAGIC) return std::unexpected(std::string("invalid AOT cache magic"));

  std::array<std::uint8_t, IMAGE_HEADER_SIZE - 8> header{};
  // The version is read alone, so a file of another version gets the version message even if the
  // rest of its header is shorter or laid out differently.
  VELMOR_TRY_STATUS(read(std::span(header).first(4)));
  // The view spans the whole header, though only its first 4 bytes are filled yet. The other
  // fields may be taken only after the second read below.
  FieldReader fields(header);
  const std::uint32_t version = fields.u32();
  if (version != IMAGE_VERSION) {
    return std::unexpected(
        fmt::format("AOT cache version {} != current {}", version, IMAGE_VERSION));
  }
  VELMOR_TRY_STATUS(read(std::span(header).subspan(4)));
  const std::uint64_t title_id = fields.u64();
  const std::uint64_t text_hash = fields.u64();
  const std::uint32_t enter_offset = fields.u32();
  const std::uint32_t code_length = fields.u32();
  const std::uint32_t e = fields.u32();
  const std::uint32_t p = fields.u32();
  const std::uint32_t f = fields.u32();
  const std::uint32_t r = fields.u32();

  // Counts are held against the file before anything is allocated for them.
  const std::uint64_t table_bytes =
      std::uint64_t{e} * 12 + std::uint64_t{p} * 16 + std::uint64_t{f} * 12 + std::uint64_t{r} * 8;
  // The sum is 64 bits wide. Even four counts of 0xFFFFFFFF need less than 2^38 table bytes, so it
  // cannot wrap and slip under the file size.
  const std::uint64_t needed = IMAGE_HEADER_SIZE + table_bytes + code_length + IMAGE_DIGEST_SIZE;
  // Only a shortage is an error; bytes after the digest are left unread.
  if (needed > reader.size()) {
    return corrupt(
        fmt::format("{} bytes of tables and code, the file has {}", needed, reader.size()));
  }

  std::vector<std::uint8_t> block(table_bytes, 0);
  VELMOR_TRY_STATUS(read(block));
  Tables tables = split_tables(block, e, p, f, r);
  block = {};
  VELMOR_TRY_STATUS(check_tables(tables, code_length, enter_offset));

  // By now check_tables has refused a code length of 0, so the buffer reserved here is never
  // empty.
  VELMOR_TRY(ExecBuffer::Draft draft, ExecBuffer::reserve(code_length));
  VELMOR_TRY_STATUS(read(draft.bytes()));
  // The stored digest is read past the helper, since it is not part of what it sums up.
  base::Sha256Digest stored{};
  VELMOR_TRY_STATUS(reader.read_exact(stored));
  if (digest.finish() != stored) return corrupt("SHA-256 mismatch");
  // Sealing comes after the comparison, so on a mismatch the draft is dropped without ever
  // becoming an ExecBuffer.
  VELMOR_TRY(ExecBuffer code, std::move(draft).seal());

  // The owners go last here, although they come second in the file.
  return AotRuntime(title_id, text_hash, enter_offset, std::move(code), std::move(tables.entries),
                    std::move(tables.pieces), std::move(tables.functions), std::move(tables.runs),
                    std::move(tables.owners));
}

}  // namespace velmor::aot::runtime
