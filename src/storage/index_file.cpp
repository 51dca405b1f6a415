// The index file format is laid out, offset by offset, in index_file.h.
#include "storage/index_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

// The library's XXH3 for the pages: it takes the widest vector unit of the
// processor it runs on (the same sums whichever), where the inline one is
// built for the oldest. A search checks every page it reads.
extern "C" std::uint64_t XXH3_64bits_dispatch(const void* input, std::size_t length);

#include "storage/dbf_common.h"

namespace tbx::detail {
namespace {

// The header sum at 16 covers the bytes from 24 to the end of the expression, so the bytes before
// 24 can change without a new sum. make_header and read_index_header share these offsets, and a
// field moved here changes the format for both.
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
constexpr std::size_t kPageSizeOffset = 84;
constexpr std::size_t kBaseEndOffset = 88;
constexpr std::uint8_t kTableSumTaken = 0x01;
constexpr std::size_t kIoChunk = 1 << 20;
// Whole pages gathered for one write while a base is written.
constexpr std::size_t kPagesPerWrite = 64;

// Only names in capitals, digits, underscores, plus signs and parentheses pass, as in
// "UPPER(FNAM)"; a space, a small letter or an empty string makes read_index_header refuse the
// file.
bool valid_expression(const std::string& e) {
  if (e.empty()) return false;
  return std::all_of(e.begin(), e.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '(' ||
           c == ')';
  });
}

// Record numbers are stored high byte first, unlike the little-endian header fields, so comparing
// whole entries byte by byte puts equal keys in record order. Record 258 is 00 00 01 02 and sorts
// after record 3, 00 00 00 03; low byte first would reverse them.
std::uint32_t get_recno(const std::uint8_t* r) {
  return (std::uint32_t{r[0]} << 24) | (std::uint32_t{r[1]} << 16) | (std::uint32_t{r[2]} << 8) |
         std::uint32_t{r[3]};
}

// The header values that differ from one write to the next. table_sum stays empty when the file's
// time alone proves the index newer than the table, and entry_count differs from base_count once
// change blocks insert or erase entries.
struct HeaderFields {
  TableStamp stamp;
  std::optional<std::uint64_t> table_sum;
  std::uint32_t entry_count = 0;
  std::uint64_t content_length = 0;
  std::uint32_t base_count = 0;
  std::uint32_t page_size = 0;
  std::uint64_t base_end = 0;
};

// The header bytes (fixed part and expression), clean, with their checksum.
std::vector<std::uint8_t> make_header(const std::string& expression, std::size_t key_width,
                                      const HeaderFields& f) {
  // Zeroed first because bytes that are not set below are summed too, and because the reader
  // accepts only 0 or kTableSumTaken in the flag byte of the table's sum.
  std::vector<std::uint8_t> h(kIndexFixedHeader + expression.size(), 0);
  std::memcpy(h.data(), kIndexMagic, sizeof kIndexMagic);
  h[kIndexStateOffset] = kIndexClean;
  put_le64(h.data() + kStampOffset, f.stamp.file.size);
  put_le64(h.data() + kStampOffset + 8, static_cast<std::uint64_t>(f.stamp.file.mtime_ns));
  put_le64(h.data() + kStampOffset + 16, f.stamp.file.inode);
  put_le32(h.data() + kRecordCountOffset, f.stamp.record_count);
  put_le32(h.data() + kEntryCountOffset, f.entry_count);
  put_le64(h.data() + kContentLengthOffset, f.content_length);
  if (f.table_sum) {
    put_le64(h.data() + kTableSumOffset, *f.table_sum);
    h[kTableSumTakenOffset] = kTableSumTaken;
  }
  // Both lengths are stored in 16 bits, so the key width and the expression length must not exceed
  // 65535.
  put_le16(h.data() + kWidthOffset, static_cast<std::uint16_t>(key_width));
  put_le16(h.data() + kExpressionLengthOffset, static_cast<std::uint16_t>(expression.size()));
  put_le32(h.data() + kBaseCountOffset, f.base_count);
  put_le32(h.data() + kPageSizeOffset, f.page_size);
  put_le64(h.data() + kBaseEndOffset, f.base_end);
  std::memcpy(h.data() + kIndexFixedHeader, expression.data(), expression.size());
  // The sum comes last, once every field and the expression are in place; anything set after it
  // from offset 24 on would make the header fail its check.
  put_le64(h.data() + kHeaderSumOffset, XXH3_64bits(h.data() + kSummedFrom, h.size() - kSummedFrom));
  return h;
}

// The table's checksum when the index file, just written after the table's
// last change, carries no later time than the table: the stamp alone could
// then miss a change made in the same tick.
std::optional<std::uint64_t> racy_sum(FileSystem& fs, const std::string& index_path,
                                      const TableStamp& stamp, const TableChecksum& table_sum) {
  const auto written = fs.stamp(index_path);
  // Only a strictly later time will do. With the table at 1000, an index at 1001 needs no sum,
  // while one at 1000 gets it, as does one whose stamp cannot be had.
  if (written && written->mtime_ns > stamp.file.mtime_ns) return std::nullopt;
  return table_sum();
}

// The sum leaves out the last kPageChecksum bytes, where it is stored itself, but takes in the
// page number and the zero filling. A page copied to another place therefore passes this sum and
// is caught by its number.
std::uint64_t page_sum(const std::uint8_t* page, std::size_t page_size) {
  return XXH3_64bits_dispatch(page, page_size - kPageChecksum);
}

}  // namespace

// Rounds the page up to whole multiples of kIndexPageSize so that at least one entry fits beside
// the page header and checksum. An entry that just fills one unit keeps one; a byte more makes the
// page two units long.
PageGeometry::PageGeometry(std::size_t key_width)
    : PageGeometry(key_width,
                   (key_width + 4 + kPageHeader + kPageChecksum + kIndexPageSize - 1) /
                       kIndexPageSize * kIndexPageSize) {}

// Takes the page size as given. It must exceed the page header and checksum together, or the
// unsigned subtraction wraps round. The division rounds down, and what is left over at the end of
// a page is written as zeros.
PageGeometry::PageGeometry(std::size_t key_width, std::size_t page)
    : entry_size(key_width + 4),
      page_size(page),
      per_page((page - kPageHeader - kPageChecksum) / (key_width + 4)) {}

// Lays out the base as levels of pages, the entries first and then each level of fences, one fence
// for each page below. With 100 entries a page, 25,000 entries take pages 0 to 249, their 250
// fences pages 250 to 252, and those 3 fences page 253: 254 pages in all. No entries means no
// levels and no pages.
BaseLevels::BaseLevels(const PageGeometry& g, std::uint64_t entries) {
  if (entries == 0) return;
  std::uint64_t first = 0;
  for (;;) {
    const std::uint64_t pages = g.pages_for(entries);
    levels.push_back({first, pages, entries});
    first += pages;
    if (pages <= 1) break;
    entries = pages;
  }
  total_pages = first;
}

// Sums the file in pieces of kIoChunk, so memory use does not depend on its size. The size is
// taken once, at the start, and bytes added later are not read.
std::uint64_t file_checksum(File& file) {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state);
  std::vector<std::uint8_t> buffer(kIoChunk);
  try {
    const std::uint64_t size = file.size();
    for (std::uint64_t at = 0; at < size;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kIoChunk, size - at));
      const std::size_t got = file.read_at(at, {buffer.data(), want});
      XXH3_64bits_update(state, buffer.data(), got);
      // The file ended sooner than its size said; the sum then covers the bytes that were read.
      if (got < want) break;
      at += got;
    }
  } catch (...) {
    // The state comes from a C library and has no destructor, so a failed read must free it before
    // the exception goes on.
    XXH3_freeState(state);
    throw;
  }
  const std::uint64_t sum = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return sum;
}

// There are three outcomes: nothing when the file does not name a usable key, a header with
// `whole` false when the key is readable but the rest does not hold together, and a header with
// `whole` true. A dirty file is reported through `dirty`, separately from `whole`.
std::optional<IndexHeader> read_index_header(File& file, std::uint64_t file_size) {
  if (file_size < kIndexFixedHeader) return std::nullopt;
  std::uint8_t h[kIndexFixedHeader];
  if (file.read_at(0, h) != kIndexFixedHeader) return std::nullopt;
  if (std::memcmp(h, kIndexMagic, sizeof kIndexMagic) != 0) return std::nullopt;
  const std::uint8_t state = h[kIndexStateOffset];
  if (state != kIndexClean && state != kIndexDirty) return std::nullopt;
  IndexHeader header;
  header.dirty = state == kIndexDirty;
  header.stamp.file.size = le64(h + kStampOffset);
  header.stamp.file.mtime_ns = static_cast<std::int64_t>(le64(h + kStampOffset + 8));
  header.stamp.file.inode = le64(h + kStampOffset + 16);
  header.stamp.record_count = le32(h + kRecordCountOffset);
  header.entry_count = le32(h + kEntryCountOffset);
  header.content_length = le64(h + kContentLengthOffset);
  header.key_width = le16(h + kWidthOffset);
  header.base_count = le32(h + kBaseCountOffset);
  header.page_size = le32(h + kPageSizeOffset);
  header.base_end = le64(h + kBaseEndOffset);
  const std::size_t expression_length = le16(h + kExpressionLengthOffset);
  // The length is bounded before it is used to size a buffer, and a zero width is refused before
  // any page geometry is worked out from it.
  if (header.key_width == 0 || expression_length == 0 || expression_length > kMaxExpression) {
    return std::nullopt;
  }
  const std::uint8_t taken = h[kTableSumTakenOffset];
  if (taken == kTableSumTaken) header.table_sum = le64(h + kTableSumOffset);
  else if (taken != 0) return std::nullopt;
  const std::size_t expression_end = kIndexFixedHeader + expression_length;
  if (expression_end > file_size) return std::nullopt;
  // The fixed part and the expression are joined in one buffer because make_header summed them as
  // one run of bytes.
  std::vector<std::uint8_t> whole(expression_end);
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
                      le64(h + kHeaderSumOffset);
  // The length must match exactly. A file that grew by a change block but never got the header
  // that counts it fails here.
  bool sane = summed && header.content_length == file_size;
  if (sane) {
    // The page size must be the one this width is written with, and the base
    // must end where its pages say.
    const PageGeometry g(header.key_width);
    // The 1 stands for the first page, which holds the header: a base of 254 pages ends at 255
    // times the page size. The expression has to end within that first page, or it would run into
    // the base.
    sane = header.page_size == g.page_size && expression_end <= g.page_size &&
           header.base_end == g.page_size * (1 + BaseLevels(g, header.base_count).total_pages) &&
           header.base_end <= file_size;
  }
  header.whole = sane;
  return header;
}

// `number` counts base pages from 0, leaving out the header's page, so page 0 lies one page size
// into the file. `out` must have room for a whole page; after a false return its contents are not
// to be used.
bool read_base_page(File& file, const IndexHeader& header, std::uint32_t number,
                    std::uint8_t* out) {
  const PageGeometry g(header.key_width, header.page_size);
  if (number >= BaseLevels(g, header.base_count).total_pages) return false;
  const std::uint64_t at = std::uint64_t{g.page_size} * (1 + number);
  if (file.read_at(at, {out, g.page_size}) != g.page_size) return false;
  return check_base_page(header, number, out);
}

// Checks a page already in memory against the place it should have in the base. The order is
// checked within the page only; verify_index_file compares across page borders.
bool check_base_page(const IndexHeader& header, std::uint32_t number, const std::uint8_t* out) {
  const PageGeometry g(header.key_width, header.page_size);
  const BaseLevels shape(g, header.base_count);
  if (number >= shape.total_pages) return false;
  if (le64(out + g.page_size - kPageChecksum) != page_sum(out, g.page_size)) return false;
  const std::uint32_t n = le32(out);
  // The number is below total_pages, so this search stops at a level that exists.
  std::size_t level = 0;
  while (number >= shape.levels[level].first_page + shape.levels[level].pages) ++level;
  const BaseLevels::Level& l = shape.levels[level];
  const std::uint64_t in_level = number - l.first_page;
  // Every page of a level is full except perhaps its last. With 25,000 entries at 100 a page, page
  // 252 is the third of the first fence level, which has 250 entries, so it must hold 250 - 200 =
  // 50.
  const std::uint64_t expected =
      in_level + 1 < l.pages ? g.per_page : l.entries - in_level * g.per_page;
  // The count is settled before the entries are walked, so a wrong one cannot lead the loop past
  // the page.
  if (le32(out + 4) != number || n != expected) return false;
  const std::size_t width = header.key_width, esize = g.entry_size;
  const std::uint8_t* e = out + kPageHeader;
  // Each entry after the one before: most differ in their first eight bytes.
  std::uint64_t before = 0;
  for (std::uint32_t i = 0; i < n; ++i, e += esize) {
    std::uint32_t recno;
    // The number is only compared with zero, so the byte order of this copy does not matter.
    std::memcpy(&recno, e + width, sizeof recno);
    if (recno == 0) return false;
    // With a key of up to three bytes an entry is shorter than eight, and reading a leading word
    // would run past its end; such entries are compared whole.
    if (esize < 8) {
      if (i > 0 && !bytes_below(e - esize, e, esize)) return false;
      continue;
    }
    const std::uint64_t lead = leading_word(e);
    // Equal leading words decide nothing, so the whole entries are compared then. The first entry
    // has none before it in this page.
    if (i > 0 && (lead < before || (lead == before && !bytes_below(e - esize, e, esize)))) return false;
    before = lead;
  }
  return true;
}

// Hands each change to `f` in file order, as the change byte and the entry behind it. A false
// return can come after `f` has already taken earlier changes, so the caller must then drop what
// it built from them.
bool read_change_blocks(File& file, const IndexHeader& header,
                        const std::function<bool(std::uint8_t, const std::uint8_t*)>& f) {
  // A change is one byte for its kind, the key, and four bytes of record number: 15 bytes for a
  // key of 10.
  const std::size_t csize = std::size_t{header.key_width} + 5;
  std::vector<std::uint8_t> buffer;
  std::uint64_t at = header.base_end;
  while (at < header.content_length) {
    std::uint8_t block[kChangeBlockHeader];
    if (header.content_length - at < kChangeBlockHeader) return false;
    if (file.read_at(at, block) != kChangeBlockHeader) return false;
    const std::uint32_t count = le32(block);
    // Multiplied in 64 bits, so a large count cannot wrap to a small size and pass the check
    // against the bytes left.
    const std::uint64_t bytes = std::uint64_t{count} * csize;
    at += kChangeBlockHeader;
    // Checked before the buffer is resized, so a damaged count cannot ask for more memory than the
    // file has bytes left.
    if (count == 0 || bytes > header.content_length - at) return false;
    buffer.resize(static_cast<std::size_t>(bytes));
    if (file.read_at(at, buffer) != buffer.size()) return false;
    // The count lies outside the summed bytes; using it as the seed ties it to them, so a changed
    // count fails as well.
    if (XXH3_64bits_withSeed(buffer.data(), buffer.size(), count) != le64(block + 8)) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* c = buffer.data() + i * csize;
      if (c[0] != kChangeInsert && c[0] != kChangeErase) return false;
      const std::uint32_t recno = get_recno(c + 1 + header.key_width);
      if (recno == 0 || recno > header.entry_count) return false;
      if (!f(c[0], c + 1)) return false;
    }
    at += bytes;
  }
  return true;
}

// Reads the whole index and replays its changes in memory. Throughout, `seen` marks just the
// records that have an entry in `keys`, and a change that would break this ends the check.
bool verify_index_file(File& file, const IndexHeader& header) {
  if (!header.whole) return false;
  const PageGeometry g(header.key_width, header.page_size);
  const std::size_t width = header.key_width;
  const std::uint32_t final_count = header.entry_count;
  std::vector<bool> seen(std::size_t{final_count} + 1, false);
  KeyIndex keys(width);
  std::vector<std::uint8_t> page(g.page_size), previous(g.entry_size);
  const BaseLevels shape(g, header.base_count);
  for (std::uint64_t p = 0; p < shape.total_pages; ++p) {
    // The entry pages come first in the base, so from this page number on there are only fences,
    // which hold copies of entries and must not be counted as records again.
    if (p >= g.pages_for(header.base_count)) {
      // A fence page: whole and in order (read_base_page checks both).
      if (!read_base_page(file, header, static_cast<std::uint32_t>(p), page.data())) return false;
      continue;
    }
    if (!read_base_page(file, header, static_cast<std::uint32_t>(p), page.data())) return false;
    const std::uint32_t n = le32(page.data());
    const std::uint8_t* e = page.data() + kPageHeader;
    for (std::uint32_t i = 0; i < n; ++i, e += g.entry_size) {
      const std::uint32_t recno = get_recno(e + width);
      if (recno > final_count || seen[recno]) return false;
      seen[recno] = true;
      // `previous` carries over from one page to the next, which extends the order check across
      // page borders; only the very first entry of the base goes uncompared. Equal entries are
      // refused too.
      if ((p > 0 || i > 0) && std::memcmp(previous.data(), e, g.entry_size) >= 0) return false;
      std::memcpy(previous.data(), e, g.entry_size);
    }
    keys.append_sorted(page.data() + kPageHeader, n);
  }
  // The order of the changes matters: a record whose key changed needs its old entry erased before
  // the new one is inserted. The insert coming first would find the record still marked in `seen`
  // and fail.
  const bool replayed = read_change_blocks(file, header, [&](std::uint8_t change, const std::uint8_t* e) {
    const std::uint32_t recno = get_recno(e + width);
    if (change == kChangeInsert) {
      if (seen[recno]) return false;
      seen[recno] = true;
      keys.insert_entry(e);
      return true;
    }
    // An erase must name the very entry that is there, key included, not just a record that has
    // one.
    if (!seen[recno] || !keys.erase_entry(e)) return false;
    seen[recno] = false;
    return true;
  });
  // Distinct record numbers up to the count, as many as the count: all of them.
  return replayed && keys.size() == final_count;
}

BaseWriter::BaseWriter(File& file, std::size_t key_width)
    : file_(file), geometry_(key_width), page_(geometry_.page_size, 0) {
  // Taken here, on the thread that makes the writer, not by whatever
  // thread fills it.
  pending_.reserve(kPagesPerWrite * geometry_.page_size);
  // The first page is left free for the header, which can be made only when the counts are known,
  // so base pages start one page in.
  written_to_ = geometry_.page_size;
  base_end_ = geometry_.page_size;
}

// Entries must arrive in ascending order over all calls; nothing here checks it. A batch is split
// at page borders: with 100 a page and 90 already in the current one, 250 entries go in as 10,
// 100, 100 and 40.
void BaseWriter::add(const std::uint8_t* entries, std::size_t count) {
  while (count > 0) {
    const std::size_t n = std::min(count, geometry_.per_page - in_page_);
    // The first entry of each page is kept as its fence, from which finish() builds the levels
    // above. These copies stay in memory until then.
    if (in_page_ == 0) fences_.insert(fences_.end(), entries, entries + geometry_.entry_size);
    std::memcpy(page_.data() + kPageHeader + in_page_ * geometry_.entry_size, entries,
                n * geometry_.entry_size);
    in_page_ += n;
    count_ += static_cast<std::uint32_t>(n);
    entries += n * geometry_.entry_size;
    count -= n;
    // A full page is flushed at once, so there is room for at least one entry at the top of the
    // loop and every round makes progress.
    if (in_page_ == geometry_.per_page) flush_page();
  }
}

void BaseWriter::flush_page() {
  const std::size_t used = kPageHeader + in_page_ * geometry_.entry_size;
  // The page buffer is used again for each page, so the rest is cleared; otherwise entries of the
  // page before would stay behind the last one. This must precede the checksum, which covers these
  // bytes and whose own place is cleared here too.
  std::memset(page_.data() + used, 0, geometry_.page_size - used);
  put_le32(page_.data(), static_cast<std::uint32_t>(in_page_));
  // The numbering runs on through the fence levels without starting again, which is what
  // check_base_page expects.
  put_le32(page_.data() + 4, page_number_++);
  put_le64(page_.data() + geometry_.page_size - kPageChecksum, page_sum(page_.data(), geometry_.page_size));
  pending_.insert(pending_.end(), page_.begin(), page_.end());
  // base_end_ counts pages as they are completed, while written_to_ moves only when they reach the
  // file; the two agree once write_pending has run.
  base_end_ += geometry_.page_size;
  in_page_ = 0;
  if (pending_.size() >= kPagesPerWrite * geometry_.page_size) write_pending();
}

void BaseWriter::write_pending() {
  if (pending_.empty()) return;
  file_.write_at(written_to_, pending_);
  written_to_ += pending_.size();
  pending_.clear();
}

// Must run once after the last add(), before base_end() is taken for a header. With no entries it
// writes no page and the base ends where the header's page does.
void BaseWriter::finish() {
  if (in_page_ > 0) flush_page();
  // The fence levels: the first entry of each page of the level below,
  // until a level fits one page.
  const std::size_t esize = geometry_.entry_size;
  // A single fence means the level below had one page, which is the top. With 100 a page, 250
  // fences fill 3 pages, their 3 fences fill 1, and the one left ends the loop.
  while (fences_.size() > esize) {
    next_fences_.clear();
    for (std::size_t at = 0; at < fences_.size(); at += esize) {
      if (in_page_ == 0) next_fences_.insert(next_fences_.end(), fences_.begin() + static_cast<std::ptrdiff_t>(at),
                                             fences_.begin() + static_cast<std::ptrdiff_t>(at + esize));
      std::memcpy(page_.data() + kPageHeader + in_page_ * esize, fences_.data() + at, esize);
      if (++in_page_ == geometry_.per_page) flush_page();
    }
    // The last page of a level is closed even when partly filled, so the next level starts on a
    // page of its own.
    if (in_page_ > 0) flush_page();
    std::swap(fences_, next_fences_);
  }
  write_pending();
}

namespace {

// Removes a file written under a temporary name that is not to take its
// name after all; a failure to remove it leaves a harmless leftover.
void discard(FileSystem& fs, const std::string& temp) {
  // The callers are already dealing with another failure, and a file error thrown from here would
  // take its place.
  try {
    fs.remove(temp);
  } catch (const FileError&) {
  }
}

// The end of writing an index file whole: the last pages, the header, then
// the file's own name. The file is closed unless `opened` takes it.
IndexFileState finish_index_file(FileSystem& fs, const std::string& path, const std::string& temp,
                                 const std::string& expression, const TableStamp& stamp,
                                 const TableChecksum& table_sum, std::size_t key_width,
                                 BaseWriter& writer, std::unique_ptr<File>& file,
                                 std::unique_ptr<File>* opened) {
  // The writer has to finish first, since the count and the end of the base used in the header are
  // final only then.
  writer.finish();
  HeaderFields fields;
  fields.stamp = stamp;
  fields.entry_count = writer.count();
  // A file written whole has no change blocks yet, so the base holds all its entries and the
  // content ends with the base.
  fields.base_count = writer.count();
  fields.page_size = static_cast<std::uint32_t>(writer.geometry().page_size);
  fields.base_end = writer.base_end();
  fields.content_length = writer.base_end();
  // The file was made after the table's last change: its time tells.
  fields.table_sum = racy_sum(fs, temp, stamp, table_sum);
  std::vector<std::uint8_t> header = make_header(expression, key_width, fields);
  // Padded to a full page, so the bytes between the expression and the first base page are zeros.
  header.resize(fields.page_size, 0);
  file->write_at(0, header);
  // An empty base still ends where its (missing) first page would begin.
  if (file->size() < fields.content_length) file->truncate(fields.content_length);
  const auto written = fs.stamp(temp);
  if (opened == nullptr) file.reset();
  try {
    fs.rename(temp, path);
  } catch (const FileError& e) {
    // The file cannot take that name (a directory in the way, say).
    file.reset();
    discard(fs, temp);
    throw_open_error(path, e.errno_value);
  }
  if (opened != nullptr) *opened = std::move(file);
  IndexFileState state;
  state.length = fields.content_length;
  // append_index_changes compares this inode and the length with the file it finds, to tell
  // whether it is still the one written here.
  state.inode = written ? written->inode : 0;
  state.base_count = fields.base_count;
  state.page_size = fields.page_size;
  state.base_end = fields.base_end;
  return state;
}

}  // namespace

IndexFileState write_index_file(FileSystem& fs, const std::string& path,
                                const std::string& expression, const TableStamp& stamp,
                                const TableChecksum& table_sum, std::size_t key_width,
                                const BaseFill& fill, std::unique_ptr<File>* opened) {
  // The index takes its own name only when its pages and header are written, so a failure in
  // `fill` leaves a file already at `path` as it was.
  const std::string temp = path + ".tmp";
  std::unique_ptr<File> file = create_scratch(fs, temp, path);
  try {
    BaseWriter writer(*file, key_width);
    fill(writer);
    return finish_index_file(fs, path, temp, expression, stamp, table_sum, key_width, writer, file,
                             opened);
  } catch (const FileError& e) {
    // The writer, which refers to the file, is gone by now through unwinding; the file is closed
    // before its name is removed.
    file.reset();
    discard(fs, temp);
    throw_write_error(path, e.errno_value);
  } catch (...) {
    // A failure of what filled it (a damaged index read): no file is left.
    file.reset();
    discard(fs, temp);
    throw;
  }
}

// All the files are made before `fill` runs, so one pass can feed them together. They then take
// their names one after another: a failure on the third leaves the first two in place under their
// own names.
std::vector<IndexFileState> write_index_files(FileSystem& fs, std::span<const NewIndexFile> files,
                                              const StampNow& stamp_now, const BasesFill& fill,
                                              std::vector<std::unique_ptr<File>>* opened) {
  const std::size_t n = files.size();
  if (n == 0) return {};
  std::vector<std::string> temps;
  std::vector<std::unique_ptr<File>> open(n);
  std::vector<std::unique_ptr<BaseWriter>> writers;
  std::vector<bool> named(n, false);  // the file has its own name already
  std::size_t at = 0;                 // the file being written, for a failure
  const auto clean_up = [&] {
    // A name is put in `temps` before its file is made, so this count includes a file whose making
    // failed. Files that already have their own name are closed but not removed.
    for (std::size_t i = 0; i < temps.size(); ++i) {
      open[i].reset();
      if (!named[i]) discard(fs, temps[i]);
    }
  };
  try {
    for (at = 0; at < n; ++at) {
      temps.push_back(files[at].path + ".tmp");
      open[at] = create_scratch(fs, temps[at], files[at].path);
      writers.push_back(std::make_unique<BaseWriter>(*open[at], files[at].key_width));
    }
    std::vector<BaseWriter*> each;
    for (auto& writer : writers) each.push_back(writer.get());
    // A failure in `fill` belongs to no one file; the index past the end marks that, and the
    // handler then names the last one. With three files, 3 becomes 2.
    at = n;
    fill(each);
    // Asked for only after `fill` has returned, so the stamp describes the table as it stands
    // after the entries were gathered, and all the indexes carry the same one.
    const auto [stamp, table_sum] = stamp_now();
    std::vector<IndexFileState> states;
    if (opened != nullptr) opened->resize(n);
    for (at = 0; at < n; ++at) {
      states.push_back(finish_index_file(fs, files[at].path, temps[at], files[at].expression, stamp,
                                         table_sum, files[at].key_width, *writers[at], open[at],
                                         opened != nullptr ? &(*opened)[at] : nullptr));
      named[at] = true;
    }
    return states;
  } catch (const FileError& e) {
    clean_up();
    throw_write_error(files[std::min(at, n - 1)].path, e.errno_value);
  } catch (...) {
    clean_up();
    throw;
  }
}

// No header is written to this file: the caller gets it through `header` and must keep it, since
// read_index_header could not recover it from the file. It is marked whole so that the reading
// functions can work with it.
std::unique_ptr<File> write_scratch_index(FileSystem& fs, const std::string& path,
                                          const std::string& expression, std::size_t key_width,
                                          const BaseFill& fill, IndexHeader* header) {
  std::unique_ptr<File> file = writing(path, [&] { return fs.temporary(path); });
  writing(path, [&] {
    BaseWriter writer(*file, key_width);
    fill(writer);
    writer.finish();
    header->dirty = false;
    header->whole = true;
    header->stamp = {};
    header->table_sum.reset();
    header->entry_count = header->base_count = writer.count();
    header->key_width = static_cast<std::uint32_t>(key_width);
    header->page_size = static_cast<std::uint32_t>(writer.geometry().page_size);
    header->base_end = header->content_length = writer.base_end();
    header->expression = expression;
  });
  return file;
}

// Adds one block of `count` changes, each laid out as read_change_blocks reads them, so `changes`
// must hold count * (key_width + 5) bytes. Returns false, with nothing written, when the file at
// `path` is not the one `state` describes.
bool append_index_changes(FileSystem& fs, const std::string& path, const std::string& expression,
                          const TableStamp& stamp, const TableChecksum& table_sum,
                          std::size_t key_width, std::uint32_t entry_count,
                          std::span<const std::uint8_t> changes, std::uint32_t count,
                          IndexFileState& state, std::unique_ptr<File>& writer) {
  if (state.length == 0) return false;
  const auto before = fs.stamp(path);
  if (!before || before->size != state.length || before->inode != state.inode) return false;
  return writing(path, [&] {
    if (!writer) writer = fs.open(path, OpenMode::ReadWrite);
    File* const file = writer.get();
    std::uint64_t length = state.length;
    if (count > 0) {
      std::vector<std::uint8_t> block(kChangeBlockHeader + changes.size());
      put_le32(block.data(), count);
      put_le64(block.data() + 8, XXH3_64bits_withSeed(changes.data(), changes.size(), count));
      std::memcpy(block.data() + kChangeBlockHeader, changes.data(), changes.size());
      // The block goes in before the header that counts it. If writing stops in between, the old
      // header's content length no longer matches the file size and the index is not taken as
      // whole.
      file->write_at(length, block);
      length += block.size();
    } else {
      // Only the stamp changes; the file still needs a time after the table's.
      const std::uint8_t dirty = kIndexDirty;
      file->write_at(kIndexStateOffset, {&dirty, 1});
    }
    HeaderFields fields;
    fields.stamp = stamp;
    fields.entry_count = entry_count;
    fields.content_length = length;
    fields.base_count = state.base_count;
    fields.page_size = state.page_size;
    fields.base_end = state.base_end;
    // Taken after the write above, since it compares the file's time with the table's, and that
    // write is what moved the time on.
    fields.table_sum = racy_sum(fs, path, stamp, table_sum);
    // This also sets the state byte back to clean, whether it was marked here or by
    // mark_index_dirty.
    file->write_at(0, make_header(expression, key_width, fields));
    // `state` changes only after every write has gone through. If one throws after the file grew,
    // the old length stays here and the next call refuses the file by its size.
    state.block_bytes += length - state.length;
    state.length = length;
    return true;
  });
}

// Overwrites the state byte alone and leaves the rest of the header as it was. With a kept
// `writer` the path is not looked at; without one the file is opened just for this byte.
void mark_index_dirty(FileSystem& fs, const std::string& path, File* writer) {
  writing(path, [&] {
    const std::uint8_t dirty = kIndexDirty;
    // A kept file that has since gone, or been replaced, is no current
    // index either: the write that follows the commit finds it changed.
    if (writer != nullptr) {
      writer->write_at(kIndexStateOffset, {&dirty, 1});
      return;
    }
    // A file that has gone cannot be mistaken for a current index.
    if (!fs.exists(path)) return;
    auto file = fs.open(path, OpenMode::ReadWrite);
    file->write_at(kIndexStateOffset, {&dirty, 1});
  });
}

}  // namespace tbx::detail
