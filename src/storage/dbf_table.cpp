// The table file format is laid out, offset by offset, in dbf_table.h.
#include "storage/dbf_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "storage/dbf_common.h"
#include "storage/index_file.h"

namespace tbx::detail {
namespace {

// Offsets inside a field descriptor.
constexpr std::size_t kTypeOffset = 11;
constexpr std::size_t kWidthOffset = 16;
constexpr std::size_t kDecimalsOffset = 17;

// Records read or copied at a time by pack.
constexpr std::size_t kChunkBytes = 256 << 10;
// Records kept in memory: pages of about this size (a page of the file
// system), and how many (4 MiB).
constexpr std::size_t kPageBytes = 4 << 10;
constexpr std::size_t kMaxPages = 1024;
// A table the pages can hold is read whole, in one read, once this many of
// its pages were missed: it is being read all over (the archives of a
// search's matches), and one read costs less than a read for every page.
constexpr std::uint32_t kMissesBeforeWhole = 32;

bool known_version(std::uint8_t v) {
  // The low three bits are the dBASE level (III, IV, V, with memo and SQL
  // flags above them); 0x30-0x32 are the later FoxPro tables.
  const int level = v & 0x07;
  return level == 3 || level == 4 || level == 5 || v == 0x30 || v == 0x31 || v == 0x32;
}

bool valid_name_char(char c, bool first) {
  if (c >= 'A' && c <= 'Z') return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '_';
}

void put_date(std::uint8_t* header, DbfDate date) {
  header[kDateOffset] = static_cast<std::uint8_t>(std::clamp(date.year - 1900, 0, 255));
  header[kDateOffset + 1] = static_cast<std::uint8_t>(std::clamp(date.month, 1, 12));
  header[kDateOffset + 2] = static_cast<std::uint8_t>(std::clamp(date.day, 1, 31));
}

[[noreturn]] void bad_field(const std::string& what) {
  throw PlatformError(ErrorKind::Db, "invalid field definition", "_1", {what});
}

std::span<std::uint8_t> bytes_of(std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

}  // namespace

DbfDate dbf_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::optional<DbfLayout> parse_dbf_header(std::span<const std::uint8_t> header,
                                          std::uint64_t file_size) {
  if (header.size() < kDbfHeaderSize + kDescriptorSize + 1) return std::nullopt;
  const std::uint8_t* h = header.data();
  if (!known_version(h[0])) return std::nullopt;
  DbfLayout layout;
  layout.record_count = le32(h + kCountOffset);
  layout.header_length = le16(h + kHeaderLengthOffset);
  layout.record_length = le16(h + kRecordLengthOffset);
  if (layout.header_length != header.size()) return std::nullopt;

  std::uint32_t offset = 1;  // after the deletion byte
  std::size_t pos = kDbfHeaderSize;
  for (;;) {
    if (pos >= header.size()) return std::nullopt;  // no terminator inside the header
    if (h[pos] == kHeaderTerminator) break;
    // A descriptor must end before the last byte, which the terminator needs.
    if (pos + kDescriptorSize >= header.size()) return std::nullopt;
    if (layout.fields.size() == kMaxFields) return std::nullopt;
    const std::uint8_t* d = h + pos;
    std::size_t name_len = 0;
    while (name_len < kFieldNameSize && d[name_len] != 0) ++name_len;
    FieldDef field;
    for (std::size_t i = 0; i < name_len; ++i) {
      char c = static_cast<char>(d[i]);
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      field.name.push_back(c);
    }
    if (field.name.empty()) return std::nullopt;
    const std::uint8_t type = d[kTypeOffset];
    if (type < 0x20 || type > 0x7E) return std::nullopt;
    field.type = static_cast<char>(type);
    field.length = d[kWidthOffset];
    field.decimals = d[kDecimalsOffset];
    if (field.length == 0) return std::nullopt;
    layout.offsets.push_back(offset);
    offset += static_cast<std::uint32_t>(field.length);
    layout.fields.push_back(std::move(field));
    pos += kDescriptorSize;
  }
  if (layout.fields.empty() || offset != layout.record_length) return std::nullopt;
  const std::uint64_t needed = std::uint64_t{layout.header_length} +
                               std::uint64_t{layout.record_count} * layout.record_length;
  if (needed > file_size) return std::nullopt;
  return layout;
}

std::vector<std::uint8_t> make_dbf_header(const std::vector<FieldDef>& fields, DbfDate date) {
  if (fields.empty() || fields.size() > kMaxFields) bad_field(std::to_string(fields.size()));
  const std::size_t header_length = kDbfHeaderSize + kDescriptorSize * fields.size() + 1;
  std::vector<std::uint8_t> header(header_length, 0);
  std::uint32_t record_length = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    if (f.name.empty() || f.name.size() > kFieldNameSize - 1) bad_field(f.name);
    if (f.length < 1 || f.length > 255 || f.decimals < 0 || f.decimals > 255) bad_field(f.name);
    if (f.type < 0x21 || f.type > 0x7E) bad_field(f.name);
    std::uint8_t* d = header.data() + kDbfHeaderSize + kDescriptorSize * i;
    for (std::size_t k = 0; k < f.name.size(); ++k) {
      char c = f.name[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!valid_name_char(c, k == 0)) bad_field(f.name);
      d[k] = static_cast<std::uint8_t>(c);
    }
    char type = f.type;
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    d[kTypeOffset] = static_cast<std::uint8_t>(type);
    d[kWidthOffset] = static_cast<std::uint8_t>(f.length);
    d[kDecimalsOffset] = static_cast<std::uint8_t>(f.decimals);
    record_length += static_cast<std::uint32_t>(f.length);
  }
  header[0] = kDbfVersion3;
  header[kLanguageDriverOffset] = kLanguageDriverCp437;
  put_date(header.data(), date);
  put_le32(header.data() + kCountOffset, 0);
  put_le16(header.data() + kHeaderLengthOffset, static_cast<std::uint16_t>(header_length));
  put_le16(header.data() + kRecordLengthOffset, static_cast<std::uint16_t>(record_length));
  header[header_length - 1] = kHeaderTerminator;
  return header;
}

DbfTable::DbfTable(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
  try {
    file_ = fs_.open(path_, OpenMode::ReadWrite);
  } catch (const FileError& e) {
    // A table on read-only media still reads; its writes fail when tried,
    // as the host refused them.
    if (e.errno_value != EACCES && e.errno_value != EROFS && e.errno_value != EPERM) {
      throw_open_error(path_, e.errno_value);
    }
    file_ = open_or_throw(fs_, path_, OpenMode::Read);
    refused_ = e.errno_value;
  }
  std::uint8_t fixed[kDbfHeaderSize];
  const std::uint64_t size = reading(path_, [&] { return file_->size(); });
  if (size < kDbfHeaderSize) throw_damaged(path_);
  if (reading(path_, [&] { return file_->read_at(0, fixed); }) != kDbfHeaderSize) {
    throw_damaged(path_);
  }
  const std::uint16_t header_length = le16(fixed + kHeaderLengthOffset);
  if (header_length < kDbfHeaderSize + kDescriptorSize + 1 || header_length > size) {
    throw_damaged(path_);
  }
  header_.resize(header_length);
  if (reading(path_, [&] { return file_->read_at(0, bytes_of(header_)); }) != header_length) {
    throw_damaged(path_);
  }
  auto layout = parse_dbf_header(header_, size);
  if (!layout) throw_damaged(path_);
  layout_ = std::move(*layout);
  physical_size_ = size;
  durable_count_ = base_count_ = layout_.record_count;
  page_records_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, kPageBytes / layout_.record_length));
  own_code_page_ = fs_.exists(std::filesystem::path(path_).replace_extension(".CPG").string());
}

void DbfTable::create(FileSystem& fs, const std::string& path, const std::vector<FieldDef>& fields) {
  std::vector<std::uint8_t> bytes = make_dbf_header(fields, dbf_today());
  bytes.push_back(kEndOfFile);
  const std::string temp = path + ".tmp";
  try {
    auto file = create_scratch(fs, temp, path);
    writing(path, [&] {
      file->write_at(0, bytes);
      file->sync();
    });
    file.reset();
    try {
      fs.replace(temp, path);
    } catch (const FileError& e) {
      // The table cannot take its name (a directory in the way, say).
      throw_open_error(path, e.errno_value);
    }
  } catch (...) {
    try {
      fs.remove(temp);
    } catch (...) {
    }
    throw;
  }
}

DbfTable::Page* DbfTable::held_page(std::uint32_t recno) {
  // Records are mostly read near the one read before.
  if (last_page_ < pages_.size() && recno >= pages_[last_page_].first &&
      recno - pages_[last_page_].first < page_records_)
    return &pages_[last_page_];
  const std::uint32_t number = (recno - 1) / page_records_;
  if (number >= page_slots_.size() || page_slots_[number] == kNoSlot) return nullptr;
  last_page_ = page_slots_[number];
  return &pages_[last_page_];
}

DbfTable::Page& DbfTable::page_of(std::uint32_t recno) {
  Page* page = held_page(recno);
  if (page == nullptr) {
    std::size_t slot = pages_.size();
    if (slot < kMaxPages) {
      pages_.emplace_back();
    } else {
      // The first page not read since the hand last passed it goes.
      for (;; page_hand_ = (page_hand_ + 1) % pages_.size()) {
        Page& p = pages_[page_hand_];
        if (!p.referenced) break;
        p.referenced = false;
      }
      slot = page_hand_;
      page_hand_ = (page_hand_ + 1) % pages_.size();
      page_slots_[(pages_[slot].first - 1) / page_records_] = kNoSlot;
    }
    page = &pages_[slot];
    last_page_ = slot;
    page->first = (recno - 1) / page_records_ * page_records_ + 1;
    page->count = 0;
    const std::uint32_t number = (recno - 1) / page_records_;
    if (number >= page_slots_.size()) page_slots_.resize(std::size_t{number} + 1, kNoSlot);
    page_slots_[number] = static_cast<std::uint32_t>(slot);
  }
  page->referenced = true;
  if (recno - page->first >= page->count) {
    // New, or read when the file held fewer records.
    const std::uint32_t n = std::min(page_records_, base_count_ - page->first + 1);
    const std::size_t bytes = std::size_t{n} * layout_.record_length;
    page->bytes.resize(bytes);
    page->count = 0;
    const std::size_t got = reading(
        path_, [&] { return file_->read_at(record_offset(page->first), {page->bytes.data(), bytes}); });
    if (got != bytes) throw_read_error(path_, EIO);
    page->count = n;
  }
  return *page;
}

const std::uint8_t* DbfTable::file_record(std::uint32_t recno) {
  const std::size_t rl = layout_.record_length;
  if (recno <= whole_count_)
    return mapped_ ? mapped_record(recno) : whole_.data() + std::size_t{recno - 1} * rl;
  const std::uint32_t number = (recno - 1) / page_records_;
  const Page* held = held_page(recno);
  if (held != nullptr && recno - held->first < held->count) {
    const Page& page = page_of(recno);
    return page.bytes.data() + std::size_t{recno - page.first} * layout_.record_length;
  }
  // Read alone lately? (A record has one place among those so read.)
  const std::size_t slot = recno % kSingles;
  if (!single_recnos_.empty() && single_recnos_[slot] == recno) return singles_.data() + slot * rl;
  // A miss. A table that the pages kept can hold reads its pages; in a
  // larger one, a record next to the one missed before it reads its page,
  // and so does one far from it when records near the one read alone before
  // were wanted next (the members of an archive found through an index);
  // else only the record is read (a search's matches, scattered in the order
  // of another field), and kept among a few read so.
  const bool fits = std::uint64_t{base_count_} * rl <= kMaxPages * kPageBytes;
  const bool near = number + 1 >= last_miss_ && number <= last_miss_ + 1;
  if (last_single_ != UINT32_MAX) {
    const bool followed = number == last_single_;
    far_score_ = std::clamp(far_score_ + (followed ? 1 : -1), -8, 8);
    last_single_ = UINT32_MAX;
  }
  last_miss_ = number;
  if (fits && !map_refused_ && map_whole()) return mapped_record(recno);
  if (fits && ++fit_misses_ >= kMissesBeforeWhole) {
    read_whole();
    return whole_.data() + std::size_t{recno - 1} * rl;
  }
  if (fits || near || far_score_ > 0) {
    const Page& page = page_of(recno);
    return page.bytes.data() + std::size_t{recno - page.first} * rl;
  }
  last_single_ = number;
  if (single_recnos_.empty()) {
    singles_.resize(kSingles * rl);
    single_recnos_.assign(kSingles, 0);
  }
  std::uint8_t* out = singles_.data() + slot * rl;
  single_recnos_[slot] = 0;
  const std::size_t got =
      reading(path_, [&] { return file_->read_at(record_offset(recno), {out, rl}); });
  if (got != rl) throw_read_error(path_, EIO);
  single_recnos_[slot] = recno;
  return out;
}

bool DbfTable::map_whole() {
  const std::size_t bytes = std::size_t{base_count_} * layout_.record_length;
  std::unique_ptr<MappedFile> mapped = MappedFile::map(*file_, record_offset(1), bytes);
  if (!mapped) {
    // Not a file to map (one this process writes), or the host said no.
    map_refused_ = true;
    return false;
  }
  forget_pages();
  mapped_ = std::move(mapped);
  mapped_copy_.resize(layout_.record_length);
  whole_count_ = base_count_;
  return true;
}

const std::uint8_t* DbfTable::mapped_record(std::uint32_t recno) {
  const std::size_t rl = layout_.record_length;
  std::uint8_t* out = mapped_copy_.data();
  std::memcpy(out, mapped_->data() + std::size_t{recno - 1} * rl, rl);
  file_->settle(record_offset(recno), {out, rl});
  if (mapped_->torn()) {
    // The file was cut short behind our back.
    forget_whole();
    throw_read_error(path_, EIO);
  }
  return out;
}

std::uint8_t* DbfTable::changed_record(std::uint32_t recno) {
  const auto it = changed_.find(recno);
  return it == changed_.end() ? nullptr
                              : changed_bytes_.data() + std::size_t{it->second} * layout_.record_length;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> DbfTable::changes_in_record_order() const {
  // Slots are handed out in the order records are first changed, which is
  // mostly their order (a walk marking records, an update filling a run of
  // free ones): laid out by slot, the list needs sorting only when it is not.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order(changed_.size());
  for (const auto& [recno, slot] : changed_) order[slot] = {recno, slot};
  if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
  return order;
}

void DbfTable::drop_changes() {
  {
    decltype(changed_) empty(&changes_arena_);
    changed_.swap(empty);
  }
  changes_arena_.release();
}

const std::uint8_t* DbfTable::changed_record(std::uint32_t recno) const {
  const auto it = changed_.find(recno);
  return it == changed_.end() ? nullptr
                              : changed_bytes_.data() + std::size_t{it->second} * layout_.record_length;
}

void DbfTable::read_whole() {
  forget_pages();
  const std::size_t bytes = std::size_t{base_count_} * layout_.record_length;
  whole_ = MappedBlock(bytes);
  const std::size_t got =
      reading(path_, [&] { return file_->read_at(record_offset(1), {whole_.data(), bytes}); });
  if (got != bytes) {
    forget_whole();
    throw_read_error(path_, EIO);
  }
  whole_count_ = base_count_;
}

void DbfTable::forget(std::uint32_t recno) {
  if (recno == 0 || recno > base_count_) return;
  if (recno <= whole_count_) forget_whole();
  if (Page* page = held_page(recno)) page->count = 0;
  if (!single_recnos_.empty() && single_recnos_[recno % kSingles] == recno) single_recnos_[recno % kSingles] = 0;
}

void DbfTable::read_records(std::uint32_t first, std::uint32_t n, std::uint8_t* out) {
  if (n == 0) return;
  if (first == 0 || std::uint64_t{first} + n - 1 > layout_.record_count) {
    throw_read_error(path_, EINVAL);
  }
  const std::size_t rl = layout_.record_length;
  // The records of the file, with their changes.
  const std::uint32_t from_file =
      first > base_count_ ? 0 : std::min(n, base_count_ - first + 1);
  if (from_file == 1) {
    const std::uint8_t* changed = changed_record(first);
    std::memcpy(out, changed != nullptr ? changed : file_record(first), rl);
  } else if (from_file > 1) {
    const std::size_t bytes = std::size_t{from_file} * rl;
    const std::size_t got =
        reading(path_, [&] { return file_->read_at(record_offset(first), {out, bytes}); });
    // The file was cut short behind our back.
    if (got != bytes) throw_read_error(path_, EIO);
    if (changed_.size() < from_file) {
      for (const auto& [recno, slot] : changed_) {
        if (recno >= first && recno - first < from_file)
          std::memcpy(out + std::size_t{recno - first} * rl, changed_bytes_.data() + std::size_t{slot} * rl, rl);
      }
    } else {
      for (std::uint32_t i = 0; i < from_file; ++i) {
        if (const std::uint8_t* changed = changed_record(first + i)) std::memcpy(out + i * rl, changed, rl);
      }
    }
  }
  // The records appended since.
  if (from_file < n) {
    const std::uint32_t at = first + from_file - base_count_ - 1;
    std::memcpy(out + std::size_t{from_file} * rl, appended_.data() + std::size_t{at} * rl,
                std::size_t{n - from_file} * rl);
  }
}

void DbfTable::write_record_bytes(std::uint32_t recno, std::uint32_t offset,
                                  std::span<const std::uint8_t> bytes) {
  if (recno == 0 || recno > layout_.record_count || offset + bytes.size() > layout_.record_length) {
    throw_write_error(path_, EINVAL);
  }
  const std::size_t rl = layout_.record_length;
  std::uint8_t* record = nullptr;
  if (recno > base_count_) {
    record = appended_.data() + std::size_t{recno - base_count_ - 1} * rl;
  } else {
    record = changed_record(recno);
    if (record == nullptr) {
      const std::uint8_t* now = file_record(recno);
      const auto slot = static_cast<std::uint32_t>(changed_.size());
      changed_bytes_.insert(changed_bytes_.end(), now, now + rl);
      changed_.emplace(recno, slot);
      record = changed_bytes_.data() + std::size_t{slot} * rl;
    }
  }
  std::memcpy(record + offset, bytes.data(), bytes.size());
}

void DbfTable::append(std::span<const std::uint8_t> record) {
  if (record.size() != layout_.record_length) throw_write_error(path_, EINVAL);
  if (layout_.record_count == UINT32_MAX) throw_write_error(path_, EFBIG);
  appended_.insert(appended_.end(), record.begin(), record.end());
  ++layout_.record_count;
}

void DbfTable::zap() {
  // Only records the file holds (or a tail after them) need it written.
  if (durable_count_ > 0 || physical_size_ > std::uint64_t{layout_.header_length} + 1) zapped_ = true;
  base_count_ = 0;
  layout_.record_count = 0;
  drop_changes();
  changed_bytes_.clear();
  appended_.clear();
  forget_pages();
}

void DbfTable::restore_end(std::uint64_t end) noexcept {
  // A full disk may have taken part of the records: cutting the file back
  // first frees what they took, so the 0x1A then fits where it was.
  try {
    file_->truncate(end + 1);
    const std::uint8_t eof = kEndOfFile;
    file_->write_at(end, {&eof, 1});
    physical_size_ = end + 1;
  } catch (...) {
    // The header still counts only whole records; the next commit cuts the tail.
  }
}

bool DbfTable::pack(const std::function<void()>& before_change, const KeptRecords& kept_records) {
  const std::string temp = path_ + ".tmp";
  std::unique_ptr<File> out;
  std::uint32_t kept = 0;
  // The records changed in place, in record order, laid over the file's
  // bytes as each chunk is read (no lookup for every record). The map is
  // given back while the pack runs (what is built from the records it keeps
  // takes memory too), and made again should the pack not replace the file.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes = changes_in_record_order();
  drop_changes();
  // The pack reads the file itself: the records kept in memory are given
  // back as well.
  forget_pages();
  const auto restore_changes = [&] {
    if (changed_.empty()) changed_.insert(changes.begin(), changes.end());
  };
  try {
    out = create_scratch(fs_, temp, path_);
    std::vector<std::uint8_t> header = header_;
    put_date(header.data(), dbf_today());
    if (!own_code_page_ && header[kLanguageDriverOffset] == 0)
      header[kLanguageDriverOffset] = kLanguageDriverCp437;
    writing(path_, [&] { out->write_at(0, header); });

    const std::uint32_t rl = layout_.record_length;
    const std::uint32_t per_chunk = static_cast<std::uint32_t>(std::max<std::size_t>(1, kChunkBytes / rl));
    std::vector<std::uint8_t> in(std::size_t{per_chunk} * rl);
    std::vector<std::uint8_t> kept_bytes(in.size());
    std::size_t next_change = 0;
    std::uint64_t at = layout_.header_length;
    for (std::uint32_t first = 1; first <= layout_.record_count;) {
      const std::uint32_t n = std::min(per_chunk, layout_.record_count - first + 1);
      const std::uint32_t from_file = first > base_count_ ? 0 : std::min(n, base_count_ - first + 1);
      if (from_file > 0) {
        const std::size_t bytes = std::size_t{from_file} * rl;
        const std::size_t got =
            reading(path_, [&] { return file_->read_at(record_offset(first), {in.data(), bytes}); });
        // The file was cut short behind our back.
        if (got != bytes) throw_read_error(path_, EIO);
        for (; next_change < changes.size() && changes[next_change].first < first + from_file; ++next_change) {
          const auto [recno, slot] = changes[next_change];
          std::memcpy(in.data() + std::size_t{recno - first} * rl,
                      changed_bytes_.data() + std::size_t{slot} * rl, rl);
        }
      }
      if (from_file < n) {
        const std::uint32_t appended_at = first + from_file - base_count_ - 1;
        std::memcpy(in.data() + std::size_t{from_file} * rl, appended_.data() + std::size_t{appended_at} * rl,
                    std::size_t{n - from_file} * rl);
      }
      std::uint32_t kept_here = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* rec = in.data() + std::size_t{i} * rl;
        if (rec[0] == kDeletedRecord) continue;
        std::memcpy(kept_bytes.data() + std::size_t{kept_here++} * rl, rec, rl);
      }
      kept += kept_here;
      const std::span<const std::uint8_t> written(kept_bytes.data(), std::size_t{kept_here} * rl);
      writing(path_, [&] { out->write_at(at, written); });
      if (kept_records && kept_here > 0) kept_records(kept_bytes.data(), kept_here, kept - kept_here + 1);
      at += written.size();
      first += n;
    }
    if (kept == layout_.record_count) {
      restore_changes();
      out.reset();
      try {
        fs_.remove(temp);
      } catch (const FileError&) {
        // A leftover scratch file is harmless; the next pack truncates it.
      }
      return false;
    }
    const std::uint8_t eof = kEndOfFile;
    put_le32(header.data() + kCountOffset, kept);
    writing(path_, [&] {
      out->write_at(at, {&eof, 1});
      out->write_at(0, {header.data(), kCountOffset + 4});
      out->sync();
    });
    before_change();
    writing(path_, [&] { fs_.replace(temp, path_); });
    header_ = std::move(header);
    physical_size_ = at + 1;
  } catch (...) {
    restore_changes();
    out.reset();
    try {
      fs_.remove(temp);
    } catch (...) {
    }
    throw;
  }
  // The new file's handle stays valid across the rename: it is now the table,
  // and holds every change.
  file_ = std::move(out);
  forget_pages();
  layout_.record_count = durable_count_ = base_count_ = kept;
  zapped_ = unsynced_ = header_pending_ = false;
  // The new file holds every change: what they took is given back.
  drop_changes();
  changed_bytes_ = {};
  appended_ = {};
  return true;
}

void DbfTable::overwritten(const std::function<void(std::uint64_t, std::uint64_t)>& f) const {
  if (zapped_) return;  // the records go, they are not overwritten: see write_pending
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> order = changes_in_record_order();
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && order[j].first == order[j - 1].first + 1) ++j;
    f(record_offset(order[i].first), std::uint64_t{j - i} * layout_.record_length);
    i = j;
  }
}

void DbfTable::write_header_fields() {
  put_date(header_.data(), dbf_today());
  put_le32(header_.data() + kCountOffset, layout_.record_count);
  // The tables hold code page 437 whatever wrote them last, but for one
  // whose code page file names its own.
  if (!own_code_page_ && header_[kLanguageDriverOffset] == 0)
    header_[kLanguageDriverOffset] = kLanguageDriverCp437;
  writing(path_, [&] {
    file_->write_at(kDateOffset,
                    {header_.data() + kDateOffset, kLanguageDriverOffset + 1 - kDateOffset});
  });
}

void DbfTable::read_file(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::size_t got = reading(path_, [&] { return file_->read_at(offset, out); });
  if (got < out.size()) std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0);
}

void DbfTable::write_pending() {
  if (!modified()) return;
  if (refused_ != 0) throw_write_error(path_, refused_);
  const std::size_t rl = layout_.record_length;
  unsynced_ = header_pending_ = true;
  if (zapped_ && durable_count_ > 0) {
    // The count first: a header promising fewer records than the file holds
    // is whole; one promising more is not.
    std::uint8_t count[4] = {0, 0, 0, 0};
    writing(path_, [&] { file_->write_at(kCountOffset, count); });
    put_le32(header_.data() + kCountOffset, 0);
    durable_count_ = 0;
  }
  if (zapped_) {
    writing(path_, [&] {
      file_->truncate(layout_.header_length);
      physical_size_ = layout_.header_length;
    });
    zapped_ = false;
  }
  // The records changed in place, each run of neighbours in one write.
  if (!changed_.empty()) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> order = changes_in_record_order();
    std::vector<std::uint8_t> run;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i;
      run.clear();
      do {
        const std::uint8_t* rec = changed_bytes_.data() + std::size_t{order[j].second} * rl;
        run.insert(run.end(), rec, rec + rl);
        ++j;
      } while (j < order.size() && order[j].first == order[j - 1].first + 1);
      writing(path_, [&] { file_->write_at(record_offset(order[i].first), run); });
      for (std::size_t k = i; k < j; ++k) forget(order[k].first);
      i = j;
    }
    // What the changes took goes back: a reindex marks many records at once.
    drop_changes();
    std::vector<std::uint8_t>().swap(changed_bytes_);
  }
  // The records appended and the 0x1A after them, then the count: a crash in
  // between leaves a longer file whose header still promises only whole
  // records.
  const std::uint64_t end = record_offset(base_count_ + 1);
  if (!appended_.empty() || physical_size_ <= end) {
    appended_.push_back(kEndOfFile);
    try {
      file_->write_at(end, appended_);
      physical_size_ = std::max(physical_size_, end + appended_.size());
    } catch (const FileError& e) {
      appended_.pop_back();
      restore_end(end);
      throw_write_error(path_, e.errno_value);
    }
    appended_.clear();
  }
  base_count_ = layout_.record_count;
  write_header_fields();
  durable_count_ = layout_.record_count;
  header_pending_ = false;
  // A tail left by an earlier crash goes now that the header is right.
  const std::uint64_t expected = record_offset(layout_.record_count + 1) + 1;
  if (physical_size_ > expected) {
    writing(path_, [&] {
      const std::uint8_t eof = kEndOfFile;
      file_->write_at(expected - 1, {&eof, 1});
      file_->truncate(expected);
      physical_size_ = expected;
    });
  }
}

void DbfTable::sync() {
  if (!unsynced_) return;
  writing(path_, [&] { file_->sync(); });
  unsynced_ = false;
}

void DbfTable::start_sync() noexcept {
  if (unsynced_) file_->start_sync();
}

void DbfTable::commit() {
  write_pending();
  sync();
}

std::uint64_t DbfTable::file_checksum() {
  return reading(path_, [&] { return detail::file_checksum(*file_); });
}

}  // namespace tbx::detail
