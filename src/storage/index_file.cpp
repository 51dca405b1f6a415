// The index file format is laid out, offset by offset, in index_file.h.
#include "storage/index_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "storage/dbf_common.h"

namespace tbx::detail {
namespace {

constexpr std::size_t kHeaderSumOffset = 16;
constexpr std::size_t kSummedFrom = 24;
constexpr std::size_t kStampOffset = 24;
constexpr std::size_t kRecordCountOffset = 48;
constexpr std::size_t kEntryCountOffset = 52;
constexpr std::size_t kContentLengthOffset = 56;
constexpr std::size_t kTableSumOffset = 64;
constexpr std::size_t kTableSumTakenOffset = 72;
constexpr std::size_t kWidthOffset = 74;
constexpr std::size_t kExpressionLengthOffset = 76;
constexpr std::size_t kBaseCountOffset = 80;
constexpr std::size_t kBaseSumOffset = 88;
constexpr std::uint8_t kTableSumTaken = 0x01;
constexpr std::size_t kIoChunk = 1 << 20;

bool valid_expression(const std::string& e) {
  if (e.empty()) return false;
  return std::all_of(e.begin(), e.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '(' ||
           c == ')';
  });
}

std::uint32_t get_recno(const std::uint8_t* r) {
  return (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) | (std::uint32_t{r[2]} << 8) |
         std::uint32_t{r[3]};
}

struct HeaderFields {
  TableStamp stamp;
  std::optional<std::uint64_t> table_sum;
  std::uint32_t entry_count = 0;
  std::uint64_t content_length = 0;
  std::uint32_t base_count = 0;
  std::uint64_t base_sum = 0;
};

// The header bytes (fixed part and expression), clean, with their checksum.
std::vector<std::uint8_t> make_header(const std::string& expression, std::size_t key_width,
                                      const HeaderFields& f) {
  std::vector<std::uint8_t> h(kIndexFixedHeader + expression.size(), 0);
  std::memcpy(h.data(), kIndexMagic, sizeof kIndexMagic);
  h[kIndexStateOffset] = kIndexClean;
  put_u64le(h.data() + kStampOffset, f.stamp.file.size);
  put_u64le(h.data() + kStampOffset + 8, static_cast<std::uint64_t>(f.stamp.file.mtime_ns));
  put_u64le(h.data() + kStampOffset + 16, f.stamp.file.inode);
  put_u32le(h.data() + kRecordCountOffset, f.stamp.record_count);
  put_u32le(h.data() + kEntryCountOffset, f.entry_count);
  put_u64le(h.data() + kContentLengthOffset, f.content_length);
  if (f.table_sum) {
    put_u64le(h.data() + kTableSumOffset, *f.table_sum);
    h[kTableSumTakenOffset] = kTableSumTaken;
  }
  put_u16le(h.data() + kWidthOffset, static_cast<std::uint16_t>(key_width));
  put_u16le(h.data() + kExpressionLengthOffset, static_cast<std::uint16_t>(expression.size()));
  put_u32le(h.data() + kBaseCountOffset, f.base_count);
  put_u64le(h.data() + kBaseSumOffset, f.base_sum);
  std::memcpy(h.data() + kIndexFixedHeader, expression.data(), expression.size());
  put_u64le(h.data() + kHeaderSumOffset, XXH3_64bits(h.data() + kSummedFrom, h.size() - kSummedFrom));
  return h;
}

// An XXH3-64 checksum of bytes given in pieces.
class Checksum {
 public:
  Checksum() : state_(XXH3_createState()) {
    if (state_ == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(state_);
  }
  ~Checksum() { XXH3_freeState(state_); }
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;
  void add(const std::uint8_t* data, std::size_t n) { XXH3_64bits_update(state_, data, n); }
  std::uint64_t value() const { return XXH3_64bits_digest(state_); }

 private:
  XXH3_state_t* state_;
};

// The table's checksum when the index file, just written after the table's
// last change, carries no later time than the table: the stamp alone could
// then miss a change made in the same tick.
std::optional<std::uint64_t> racy_sum(FileSystem& fs, const std::string& index_path,
                                      const TableStamp& stamp, const TableChecksum& table_sum) {
  const auto written = fs.stamp(index_path);
  if (written && written->mtime_ns > stamp.file.mtime_ns) return std::nullopt;
  return table_sum();
}

}  // namespace

std::uint64_t file_checksum(File& file) {
  Checksum sum;
  std::vector<std::uint8_t> buffer(kIoChunk);
  const std::uint64_t size = file.size();
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, size - at));
    const std::size_t got = file.read_at(at, {buffer.data(), want});
    sum.add(buffer.data(), got);
    if (got < want) break;
    at += got;
  }
  return sum.value();
}

std::optional<IndexHeader> read_index_header(File& file, std::uint64_t file_size) {
  if (file_size < kIndexFixedHeader) return std::nullopt;
  std::uint8_t h[kIndexFixedHeader];
  if (file.read_at(0, h) != kIndexFixedHeader) return std::nullopt;
  if (std::memcmp(h, kIndexMagic, sizeof kIndexMagic) != 0) return std::nullopt;
  const std::uint8_t state = h[kIndexStateOffset];
  if (state != kIndexClean && state != kIndexDirty) return std::nullopt;
  IndexHeader header;
  header.dirty = state == kIndexDirty;
  header.stamp.file.size = get_u64le(h + kStampOffset);
  header.stamp.file.mtime_ns = static_cast<std::int64_t>(get_u64le(h + kStampOffset + 8));
  header.stamp.file.inode = get_u64le(h + kStampOffset + 16);
  header.stamp.record_count = get_u32le(h + kRecordCountOffset);
  header.entry_count = get_u32le(h + kEntryCountOffset);
  header.content_length = get_u64le(h + kContentLengthOffset);
  header.key_width = get_u16le(h + kWidthOffset);
  header.base_count = get_u32le(h + kBaseCountOffset);
  header.base_sum = get_u64le(h + kBaseSumOffset);
  const std::size_t expression_length = get_u16le(h + kExpressionLengthOffset);
  if (header.key_width == 0 || expression_length == 0 || expression_length > kMaxExpression) {
    return std::nullopt;
  }
  const std::uint8_t taken = h[kTableSumTakenOffset];
  if (taken == kTableSumTaken) header.table_sum = get_u64le(h + kTableSumOffset);
  else if (taken != 0) return std::nullopt;
  header.entries_offset = kIndexFixedHeader + expression_length;
  if (header.entries_offset > file_size) return std::nullopt;
  std::vector<std::uint8_t> whole(header.entries_offset);
  std::memcpy(whole.data(), h, kIndexFixedHeader);
  if (file.read_at(kIndexFixedHeader, {whole.data() + kIndexFixedHeader, expression_length}) !=
      expression_length) {
    return std::nullopt;
  }
  header.expression.assign(reinterpret_cast<const char*>(whole.data()) + kIndexFixedHeader,
                           expression_length);
  if (!valid_expression(header.expression)) return std::nullopt;
  // A header whose checksum fails still names its key, so the index can be
  // built again; nothing else in it is trusted.
  const bool summed = XXH3_64bits(whole.data() + kSummedFrom, whole.size() - kSummedFrom) ==
                      get_u64le(h + kHeaderSumOffset);
  const std::uint64_t base_end =
      header.entries_offset + std::uint64_t{header.base_count} * (header.key_width + 4);
  header.whole = summed && header.content_length == file_size && base_end <= file_size;
  return header;
}

bool load_index_entries(File& file, const IndexHeader& header, KeyIndex& keys) {
  keys.clear();
  if (!header.whole || keys.key_width() != header.key_width) return false;
  const std::size_t width = header.key_width;
  const std::size_t esize = keys.entry_size();
  const std::uint32_t final_count = header.entry_count;
  const auto fail = [&] {
    keys.clear();
    return false;
  };
  std::vector<bool> seen(std::size_t{final_count} + 1, false);

  // The base: sorted, each record number once.
  const std::size_t per_chunk = std::max<std::size_t>(1, kIoChunk / esize);
  std::vector<std::uint8_t> buffer(per_chunk * esize);
  std::vector<std::uint8_t> previous(esize);
  Checksum sum;
  std::uint64_t at = header.entries_offset;
  for (std::uint32_t done = 0; done < header.base_count;) {
    const std::size_t n = std::min<std::size_t>(per_chunk, header.base_count - done);
    const std::size_t bytes = n * esize;
    if (file.read_at(at, {buffer.data(), bytes}) != bytes) return fail();
    sum.add(buffer.data(), bytes);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* e = buffer.data() + i * esize;
      const std::uint32_t recno = get_recno(e + width);
      if (recno == 0 || recno > final_count || seen[recno]) return fail();
      seen[recno] = true;
      if ((done > 0 || i > 0) && std::memcmp(previous.data(), e, esize) >= 0) return fail();
    }
    std::memcpy(previous.data(), buffer.data() + (n - 1) * esize, esize);
    keys.append_sorted(buffer.data(), n);
    at += bytes;
    done += static_cast<std::uint32_t>(n);
  }
  if (sum.value() != header.base_sum) return fail();

  // The change blocks, in the order they were made.
  const std::size_t csize = esize + 1;
  while (at < header.content_length) {
    std::uint8_t block[kChangeBlockHeader];
    if (header.content_length - at < kChangeBlockHeader) return fail();
    if (file.read_at(at, block) != kChangeBlockHeader) return fail();
    const std::uint32_t count = get_u32le(block);
    const std::uint64_t bytes = std::uint64_t{count} * csize;
    at += kChangeBlockHeader;
    if (count == 0 || bytes > header.content_length - at) return fail();
    buffer.resize(static_cast<std::size_t>(bytes));
    if (file.read_at(at, buffer) != buffer.size()) return fail();
    if (XXH3_64bits_withSeed(buffer.data(), buffer.size(), count) != get_u64le(block + 8)) {
      return fail();
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* c = buffer.data() + i * csize;
      const std::uint8_t* e = c + 1;
      const std::uint32_t recno = get_recno(e + width);
      if (recno == 0 || recno > final_count) return fail();
      if (c[0] == kChangeInsert) {
        if (seen[recno]) return fail();
        seen[recno] = true;
        keys.insert_entry(e);
      } else if (c[0] == kChangeErase) {
        if (!seen[recno] || !keys.erase_entry(e)) return fail();
        seen[recno] = false;
      } else {
        return fail();
      }
    }
    at += bytes;
  }
  // Distinct record numbers up to the count, as many as the count: all of them.
  if (keys.size() != final_count) return fail();
  return true;
}

IndexFileState write_index_file(FileSystem& fs, const std::string& path,
                                const std::string& expression, const TableStamp& stamp,
                                const TableChecksum& table_sum, const KeyIndex& keys) {
  const std::string temp = path + ".tmp";
  std::unique_ptr<File> file = create_scratch(fs, temp, path);
  try {
    HeaderFields fields;
    fields.stamp = stamp;
    fields.entry_count = static_cast<std::uint32_t>(keys.size());
    fields.base_count = fields.entry_count;
    const std::uint64_t entries_offset = kIndexFixedHeader + expression.size();
    fields.content_length = entries_offset + std::uint64_t{fields.base_count} * keys.entry_size();

    Checksum sum;
    std::uint64_t at = entries_offset;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kIoChunk + keys.block_capacity() * keys.entry_size());
    const auto flush = [&] {
      sum.add(buffer.data(), buffer.size());
      file->write_at(at, buffer);
      at += buffer.size();
      buffer.clear();
    };
    keys.for_each_block([&](const std::uint8_t* data, std::size_t count) {
      buffer.insert(buffer.end(), data, data + count * keys.entry_size());
      if (buffer.size() >= kIoChunk) flush();
    });
    if (!buffer.empty()) flush();
    fields.base_sum = sum.value();
    // The file was made after the table's last change: its time tells.
    fields.table_sum = racy_sum(fs, temp, stamp, table_sum);
    const std::vector<std::uint8_t> header = make_header(expression, keys.key_width(), fields);
    file->write_at(0, header);
    file.reset();
    const auto written = fs.stamp(temp);
    try {
      fs.rename(temp, path);
    } catch (const FileError& e) {
      // The file cannot take that name (a directory in the way, say).
      try {
        fs.remove(temp);
      } catch (const FileError&) {
      }
      throw_open_error(path, e.errno_value);
    }
    IndexFileState state;
    state.length = fields.content_length;
    state.inode = written ? written->inode : 0;
    state.base_count = fields.base_count;
    state.base_sum = fields.base_sum;
    return state;
  } catch (const FileError& e) {
    file.reset();
    try {
      fs.remove(temp);
    } catch (const FileError&) {
    }
    throw_write_error(path, e.errno_value);
  }
}

bool append_index_changes(FileSystem& fs, const std::string& path, const std::string& expression,
                          const TableStamp& stamp, const TableChecksum& table_sum,
                          const KeyIndex& keys, std::span<const std::uint8_t> changes,
                          std::uint32_t count, IndexFileState& state) {
  if (state.length == 0) return false;
  const auto before = fs.stamp(path);
  if (!before || before->size != state.length || before->inode != state.inode) return false;
  return writing(path, [&] {
    auto file = fs.open(path, OpenMode::ReadWrite);
    std::uint64_t length = state.length;
    if (count > 0) {
      std::vector<std::uint8_t> block(kChangeBlockHeader + changes.size());
      put_u32le(block.data(), count);
      put_u64le(block.data() + 8, XXH3_64bits_withSeed(changes.data(), changes.size(), count));
      std::memcpy(block.data() + kChangeBlockHeader, changes.data(), changes.size());
      file->write_at(length, block);
      length += block.size();
    } else {
      // Only the stamp changes; the file still needs a time after the table's.
      const std::uint8_t dirty = kIndexDirty;
      file->write_at(kIndexStateOffset, {&dirty, 1});
    }
    HeaderFields fields;
    fields.stamp = stamp;
    fields.entry_count = static_cast<std::uint32_t>(keys.size());
    fields.content_length = length;
    fields.base_count = state.base_count;
    fields.base_sum = state.base_sum;
    fields.table_sum = racy_sum(fs, path, stamp, table_sum);
    file->write_at(0, make_header(expression, keys.key_width(), fields));
    state.block_bytes += length - state.length;
    state.length = length;
    return true;
  });
}

void mark_index_dirty(FileSystem& fs, const std::string& path) {
  writing(path, [&] {
    // A file that has gone cannot be mistaken for a current index.
    if (!fs.exists(path)) return;
    auto file = fs.open(path, OpenMode::ReadWrite);
    const std::uint8_t dirty = kIndexDirty;
    file->write_at(kIndexStateOffset, {&dirty, 1});
  });
}

}  // namespace tbx::detail
