// The member and archive tables beside FILES and ZIPS (members.h).
//
// MEMBERS record (QVMBR.DBF; text UTF-8, numbers right-aligned digits):
//
//   FIELD TYPE WIDTH MEANING
//   MDN0  C    3     the disk number, as FDN0
//   MZIP  C    8     the archive, as FZIP
//   MSEQ  N    7     the entry's place among the archive's headers, from 1
//   MPTH  C    100   the full name with its path inside the archive; when it is
//                    longer or ends in a blank, its start (whole characters)
//   MLNG  M    10    blank, or the memo block holding the whole name
//   MCSZ  N    20    compressed size in bytes
//   MRSZ  N    20    uncompressed size in bytes
//   MCRC  C    8     CRC-32, lower-case hex
//   MMOD  C    19    the DOS date and time, "1993-06-15T14:30:22"
//   MMTH  N    5     compression method
//
// ARCHIVES record (QVARC.DBF): ADN0 C 3 and ANAM C 8 as ZDN0 and ZNAM, ASIZ
// N 20 the archive's length, AMEM N 10 its entries, ATOT N 20 the sum of
// their uncompressed sizes.
//
// Bounds: numbers are read digit by digit and refused when they overflow or
// hold anything else; a record counts only when its Part record's texts are
// what its facts make, so no damaged or foreign record is ever taken as exact.
#include "core/members.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "catalog/catalog.h"
#include "catalog/zip_reader.h"
#include "core/app.h"
#include "core/catalogue.h"
#include "core/members_memo.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/cp437.h"
#include "storage/dbf_common.h"
#include "storage/dbf_table.h"

namespace tbx {
namespace {

constexpr std::size_t kDiskWidth = 3;
constexpr std::size_t kZipWidth = 8;
constexpr std::size_t kFnamWidth = 12;
constexpr int kSequenceWidth = 7;
constexpr int kBlockWidth = 10;
constexpr int kBytesWidth = 20;
constexpr int kMethodWidth = 5;
constexpr int kMembersWidth = 10;

// The header bytes of a table with a dBASE III memo file, and of text that
// claims no code page.
constexpr std::uint8_t kDbfWithMemo = 0x83;
constexpr std::uint8_t kNoCodePage = 0x00;
constexpr const char* kCodePageText = "UTF-8";

// A record set free: 0x04 in the text fields, blanks in numbers and memo.
const std::vector<FieldValue>& free_member_values() {
  static const std::string fill = free_fill(kPathWidth);
  static const std::vector<FieldValue> values = {
      {"MDN0", std::string_view(fill).substr(0, kDiskWidth)},
      {"MZIP", std::string_view(fill).substr(0, kZipWidth)},
      {"MSEQ", ""},
      {"MPTH", fill},
      {"MLNG", ""},
      {"MCSZ", ""},
      {"MRSZ", ""},
      {"MCRC", std::string_view(fill).substr(0, 8)},
      {"MMTH", ""},
      {"MMOD", std::string_view(fill).substr(0, 19)},
  };
  return values;
}

const std::vector<FieldValue>& free_archive_values() {
  static const std::string fill = free_fill(kZipWidth);
  static const std::vector<FieldValue> values = {
      {"ADN0", std::string_view(fill).substr(0, kDiskWidth)},
      {"ANAM", fill},
      {"ASIZ", ""},
      {"AMEM", ""},
      {"ATOT", ""},
  };
  return values;
}

// A whole number right-aligned in `width` digits.
std::string number_text(std::uint64_t value, int width) {
  std::string digits = std::to_string(value);
  if (digits.size() < static_cast<std::size_t>(width))
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  return digits;
}

// A number field's text in a buffer of the update's, without a string made
// for it: the update writes a record for every member.
struct NumberField {
  std::array<char, 24> text{};
  std::size_t length = 0;
  NumberField(std::uint64_t value, int width) {
    std::array<char, 20> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const auto n = static_cast<std::size_t>(end - digits.data());
    const std::size_t pad = n < static_cast<std::size_t>(width) ? static_cast<std::size_t>(width) - n : 0;
    std::fill_n(text.data(), pad, ' ');
    std::copy(digits.data(), end, text.data() + pad);
    length = pad + n;
  }
  std::string_view view() const { return {text.data(), length}; }
};

// "1993-06-15T14:30:22" into `out` (19 characters).
void write_iso(std::uint16_t date, std::uint16_t time, char* out) {
  const unsigned year = 1980u + date / 512u;
  const unsigned parts[] = {date / 32u % 16u, date % 32u, time / 2048u, time / 32u % 64u,
                            time % 32u * 2u};
  out[0] = static_cast<char>('0' + year / 1000 % 10);
  out[1] = static_cast<char>('0' + year / 100 % 10);
  out[2] = static_cast<char>('0' + year / 10 % 10);
  out[3] = static_cast<char>('0' + year % 10);
  const char separators[] = {'-', '-', 'T', ':', ':'};
  for (std::size_t i = 0; i < 5; ++i) {
    out[4 + 3 * i] = separators[i];
    out[5 + 3 * i] = static_cast<char>('0' + parts[i] / 10 % 10);
    out[6 + 3 * i] = static_cast<char>('0' + parts[i] % 10);
  }
}

// A number field's value: blanks around digits; nullopt for anything else.
std::optional<std::uint64_t> number_of(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> crc_of(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The DOS words of "YYYY-MM-DDTHH:MM:SS" as iso_date_time writes them.
std::optional<std::pair<std::uint16_t, std::uint16_t>> dos_words_of(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  auto field = [&](std::size_t at, std::size_t n) { return number_of(text.substr(at, n)); };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const auto hours = field(11, 2), minutes = field(14, 2), seconds = field(17, 2);
  if (!year || !month || !day || !hours || !minutes || !seconds) return std::nullopt;
  if (*year < 1980 || *year > 1980 + 127 || *month > 15 || *day > 31 || *hours > 31 ||
      *minutes > 63 || *seconds > 62 || *seconds % 2 != 0)
    return std::nullopt;
  const auto date = static_cast<std::uint16_t>((*year - 1980) << 9 | *month << 5 | *day);
  const auto time = static_cast<std::uint16_t>(*hours << 11 | *minutes << 5 | *seconds / 2);
  return std::pair{date, time};
}

// The name as MPTH and the memo keep it: whole in MPTH when it fits and does
// not end in a blank (the padding would swallow it), else in the memo.
bool needs_memo(std::string_view path) {
  return path.size() > kPathWidth || (!path.empty() && path.back() == ' ');
}

// Puts a table back on the record it stood on.
class KeepRecord {
 public:
  explicit KeepRecord(WorkArea& area) : area_(area), recno_(area.recno()) {}
  ~KeepRecord() { area_.go_to(recno_); }
  KeepRecord(const KeepRecord&) = delete;
  KeepRecord& operator=(const KeepRecord&) = delete;

 private:
  WorkArea& area_;
  std::uint32_t recno_;
};

// Writes `values` into record `recno` of a table kept beside a Part table,
// appending free records up to it when the table is shorter (a catalogue
// from before it existed), and takes the removal mark off.
// A program that opened only the Part tables writes none of ours.
bool agrees(const MemberFacts& m, const PartMember& part) {
  return padded(part_name_of(m.path), kFnamWidth) == part.name &&
         size_text(m.compressed) == part.csz && size_text(m.uncompressed) == part.rsz &&
         dos_date_text(m.date) == part.date && dos_time_text(m.time) == part.time;
}

}  // namespace

void store_beside(WorkArea& area, std::uint32_t recno, std::span<const FieldValue> values,
                  const std::vector<FieldValue>& free_values) {
  if (!area.used()) return;
  if (area.reccount() >= recno) {
    area.go_to(recno);
    area.recall();
    area.replace(values);
    return;
  }
  while (area.reccount() + 1 < recno) {
    area.append(free_values);
    area.delete_record();
  }
  area.append(values);
}

void free_beside(WorkArea& area, std::uint32_t recno, const std::vector<FieldValue>& free_values) {
  if (!area.used() || recno == 0 || area.reccount() < recno) return;
  area.go_to(recno);
  area.replace(free_values);
  area.delete_record();
}

std::string_view name_of(std::string_view path) {
  if (path.ends_with('/')) return {};
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string part_name_of(std::string_view path) {
  return cp437::from_utf8(name_of(path)).substr(0, kFnamWidth);
}

std::string iso_date_time(std::uint16_t date, std::uint16_t time) {
  std::string out(19, ' ');
  write_iso(date, time, out.data());
  return out;
}

bool valid_date_time(std::uint16_t date, std::uint16_t time) {
  static constexpr std::array<unsigned, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned year = 1980u + date / 512u, month = date / 32u % 16u, day = date % 32u;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  return time / 2048u < 24 && time / 32u % 64u < 60 && time % 32u * 2u < 60;
}

std::string crc_text(std::uint32_t crc) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) out[static_cast<std::size_t>(i)] = kHex[crc & 0xF];
  return out;
}

MemberReader::MemberReader(App& app) : app_(app), members_(app.db.area(kMembersArea)) {
  if (!members_.used()) return;
  auto at = [&](const char* name) { return members_.field_index(name); };
  disk_ = at("MDN0"), zip_ = at("MZIP"), path_ = at("MPTH"), block_ = at("MLNG");
  compressed_ = at("MCSZ"), uncompressed_ = at("MRSZ"), crc_ = at("MCRC"), method_ = at("MMTH");
  stamp_ = at("MMOD");
  std::size_t offset = 1;  // after the deletion flag
  for (const FieldDef& field : members_.fields()) {
    const auto width = static_cast<std::size_t>(field.length);
    spans_.emplace_back(offset, width);
    offset += width;
  }
  record_length_ = offset;
}

std::span<const std::uint8_t> MemberReader::record_at(std::uint32_t recno) {
  if (!members_.used() || recno == 0 || members_.reccount() < recno ||
      members_.read_run(recno, 1, one_) != 1)
    return {};
  return one_;
}

std::optional<std::string> MemberReader::whole_name(std::span<const std::uint8_t> record) {
  const std::string_view block = field_in(record, block_);
  if (block.find_first_not_of(' ') == std::string_view::npos) {
    // Most names fit their field: read where they lie, copied once.
    const std::string_view path = without_trailing_blanks(field_in(record, path_));
    if (!utf8::valid(path)) return std::nullopt;
    return std::string(path);
  }
  const auto number = number_of(block);
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return read_memo(app_.fs, kMembersMemo, static_cast<std::uint32_t>(*number));
}

std::optional<std::string> MemberReader::name_at(std::uint32_t recno) { return name_of(record_at(recno)); }

std::optional<MemberFacts> MemberReader::facts(std::uint32_t recno, const PartMember& part) {
  return facts(record_at(recno), part);
}

std::string_view MemberReader::field_in(std::span<const std::uint8_t> record, int i) const {
  const auto [at, width] = spans_[static_cast<std::size_t>(i)];
  return {reinterpret_cast<const char*>(record.data()) + at, width};
}

bool MemberReader::live(std::span<const std::uint8_t> record) const {
  return !spans_.empty() && record.size() >= record_length_ && record[0] != '*';
}

std::optional<std::string> MemberReader::name_of(std::span<const std::uint8_t> record) {
  if (!live(record)) return std::nullopt;
  return whole_name(record);
}

std::optional<MemberFacts> MemberReader::facts(std::span<const std::uint8_t> record,
                                               const PartMember& part) {
  if (!live(record)) return std::nullopt;
  const auto field = [&](int i) { return field_in(record, i); };
  if (field(disk_) != part.disk || field(zip_) != part.zip) return std::nullopt;
  const auto compressed = number_of(field(compressed_));
  const auto uncompressed = number_of(field(uncompressed_));
  const auto crc = crc_of(field(crc_));
  const auto method = number_of(field(method_));
  const auto stamp = dos_words_of(field(stamp_));
  if (!compressed || !uncompressed || !crc || !method || *method > 0xFFFF || !stamp)
    return std::nullopt;
  auto path = whole_name(record);
  if (!path) return std::nullopt;
  MemberFacts m{std::move(*path), *compressed, *uncompressed, *crc,
                static_cast<std::uint16_t>(*method), stamp->first, stamp->second};
  if (!agrees(m, part)) return std::nullopt;
  return m;
}

std::optional<MemberFacts> MemberReader::facts(const RecordView& record, const PartMember& part) {
  return facts(record.bytes(), part);
}

std::optional<std::string> ForwardMembers::name_at(std::uint32_t recno) {
  if (const auto record = held(recno)) return members_.name_of(*record);
  return members_.name_at(recno);
}

std::optional<MemberFacts> ForwardMembers::facts(std::uint32_t recno, const PartMember& part) {
  if (in_run(recno)) return members_.facts(record(recno), part);
  return members_.facts(recno, part);
}

std::optional<std::span<const std::uint8_t>> ForwardMembers::held(std::uint32_t recno) {
  if (in_run(recno)) return record(recno);
  const bool close = last_ != 0 && recno > last_ && recno - last_ <= kClose;
  last_ = recno;
  if (!close) return std::nullopt;
  first_ = recno;
  count_ = members_.table().read_run(recno, kRun, bytes_);
  length_ = count_ == 0 ? 0 : bytes_.size() / count_;
  if (!in_run(recno)) return std::nullopt;
  return record(recno);
}

std::optional<MemberFacts> exact_member(App& app, std::uint32_t recno, const PartMember& part) {
  return MemberReader(app).facts(recno, part);
}

std::optional<MemberFacts> exact_member(App& app, std::uint32_t recno) {
  WorkArea& files = app.db.area("FILES");
  WorkArea& members = app.db.area(kMembersArea);
  if (!members.used() || recno == 0 || files.reccount() < recno || members.reccount() < recno)
    return std::nullopt;
  const KeepRecord keep(files);
  files.go_to(recno);
  const std::string zip = files.field("FZIP"), disk = files.field("FDN0"),
                    name = files.field("FNAM"), csz = files.field("FCSZ"),
                    rsz = files.field("FRSZ"), date = files.field("FDAT"),
                    time = files.field("FTIM");
  return exact_member(app, recno, {zip, disk, name, csz, rsz, date, time});
}

std::optional<ArchiveFacts> exact_archive(App& app, std::uint32_t recno) {
  WorkArea& zips = app.db.area("ZIPS");
  WorkArea& archives = app.db.area(kArchivesArea);
  if (!archives.used() || recno == 0 || zips.reccount() < recno || archives.reccount() < recno)
    return std::nullopt;
  const KeepRecord keep_zips(zips);
  const KeepRecord keep_archives(archives);
  zips.go_to(recno);
  archives.go_to(recno);
  if (archives.deleted() || archives.field("ADN0") != zips.field("ZDN0") ||
      archives.field("ANAM") != zips.field("ZNAM"))
    return std::nullopt;
  const auto size = number_of(archives.field("ASIZ"));
  const auto count = number_of(archives.field("AMEM"));
  const auto total = number_of(archives.field("ATOT"));
  if (!size || !count || !total) return std::nullopt;
  const std::string files = *count > 999 ? "***" : right_aligned(static_cast<long long>(*count), 3);
  if (size_text(*size) != zips.field("ZCSZ") || size_text(*total) != zips.field("ZRSZ") ||
      files != zips.field("ZNOF"))
    return std::nullopt;
  return ArchiveFacts{*size, *count, *total};
}

std::vector<CataloguedMember> archive_members(App& app, std::string_view disk, std::string_view zip) {
  std::vector<CataloguedMember> out;
  WorkArea& files = app.db.area("FILES");
  const int order = files.order();
  const KeepRecord keep(files);
  files.set_order(1);  // FZIP+FDN0: an archive's records together, in entry order
  const std::string key = padded(zip, kZipWidth) + padded(disk, kDiskWidth);
  for (bool more = files.seek(key); more && !files.eof() && files.key() == key; files.skip(1)) {
    CataloguedMember m;
    m.recno = files.recno();
    m.name = files.field("FNAM");
    const std::string csz = files.field("FCSZ"), rsz = files.field("FRSZ"),
                      date = files.field("FDAT"), time = files.field("FTIM");
    m.exact = exact_member(app, m.recno,
                           {key.substr(0, kZipWidth), key.substr(kZipWidth), m.name, csz, rsz, date, time});
    out.push_back(std::move(m));
  }
  files.set_order(order);
  return out;
}

void store_member(App& app, std::uint32_t recno, std::string_view disk, std::string_view zip,
                  std::uint64_t position, const MemberFacts& facts) {
  WorkArea& members = app.db.area(kMembersArea);
  if (!members.used()) return;
  std::string block;
  std::string_view path = facts.path;
  // A memo cannot hold its own terminator: such a name is kept cut, and its
  // record then no longer agrees with its Part record.
  if (needs_memo(facts.path) && facts.path.find('\x1A') == std::string::npos) {
    block = number_text(append_memo(app.fs, kMembersMemo, facts.path), kBlockWidth);
    app.ZMEMO = true;
    path = utf8::cut(facts.path, kPathWidth);
  } else if (facts.path.size() > kPathWidth) {
    path = utf8::cut(facts.path, kPathWidth);
  }
  const NumberField sequence(position, kSequenceWidth);
  const NumberField compressed(facts.compressed, kBytesWidth);
  const NumberField uncompressed(facts.uncompressed, kBytesWidth);
  const NumberField method(facts.method, kMethodWidth);
  const std::string crc = crc_text(facts.crc32);
  std::array<char, 19> stamp{};
  write_iso(facts.date, facts.time, stamp.data());
  const std::array<FieldValue, 10> values = {{{"MDN0", disk},
                                              {"MZIP", zip},
                                              {"MSEQ", sequence.view()},
                                              {"MPTH", path},
                                              {"MLNG", block},
                                              {"MCSZ", compressed.view()},
                                              {"MRSZ", uncompressed.view()},
                                              {"MCRC", crc},
                                              {"MMTH", method.view()},
                                              {"MMOD", std::string_view(stamp.data(), stamp.size())}}};
  store_beside(members, recno, values, free_member_values());
}

void free_member(App& app, std::uint32_t recno) {
  free_beside(app.db.area(kMembersArea), recno, free_member_values());
}

void store_archive(App& app, std::uint32_t recno, std::string_view disk, std::string_view zip,
                   const ArchiveFacts& facts) {
  const std::string size = number_text(facts.size, kBytesWidth);
  const std::string count = number_text(facts.members, kMembersWidth);
  const std::string total = number_text(facts.total, kBytesWidth);
  const std::array<FieldValue, 5> values = {
      {{"ADN0", disk}, {"ANAM", zip}, {"ASIZ", size}, {"AMEM", count}, {"ATOT", total}}};
  store_beside(app.db.area(kArchivesArea), recno, values, free_archive_values());
}

void free_archive(App& app, std::uint32_t recno) {
  free_beside(app.db.area(kArchivesArea), recno, free_archive_values());
}

void sync_member_names(App& app) {
  if (!app.ZMEMO) return;
  sync_memo_file(app.fs, kMembersMemo);
  app.ZMEMO = false;
}

void pack_beside(App& app, const char* part_alias) {
  const std::string_view alias = part_alias;
  const bool members = alias == "FILES";
  WorkArea& part = app.db.area(part_alias);
  WorkArea& side =
      app.db.area(members ? kMembersArea : alias == "ZIPS" ? kArchivesArea : kMediaArea);
  if (!side.used() || side.reccount() == 0) return;
  // Which Part records are marked, read in large runs; only a record beside
  // whose mark differs is changed.
  std::vector<bool> part_gone(std::size_t{side.reccount()} + 1, true);
  part.scan(1, side.reccount(), [&](const RecordView& r) {
    part_gone[r.recno()] = r.deleted();
    return true;
  });
  std::vector<std::uint32_t> differ;
  side.scan([&](const RecordView& r) {
    if (r.deleted() != part_gone[r.recno()]) differ.push_back(r.recno());
    return true;
  });
  for (const std::uint32_t n : differ) {
    side.go_to(n);
    if (part_gone[n])
      side.delete_record();
    else
      side.recall();
  }
  side.pack();
  if (members) compact_member_names(app);
}

void compact_member_names(App& app) {
  WorkArea& members = app.db.area(kMembersArea);
  const std::string fresh = std::string(kMembersMemo) + ".tmp";
  create_memo_file(app.fs, fresh);
  // Only the records whose names are kept in blocks are visited.
  const int block_field = members.field_index("MLNG");
  std::vector<std::uint32_t> with_blocks;
  members.scan([&](const RecordView& r) {
    if (r.field(block_field).find_first_not_of(' ') != std::string_view::npos)
      with_blocks.push_back(r.recno());
    return true;
  });
  for (const std::uint32_t recno : with_blocks) {
    members.go_to(recno);
    const std::string block = members.field(block_field);
    const auto number = number_of(block);
    std::optional<std::string> name;
    if (number && *number <= std::numeric_limits<std::uint32_t>::max())
      name = read_memo(app.fs, kMembersMemo, static_cast<std::uint32_t>(*number));
    // A name that cannot be read is dropped with its block: the record then
    // no longer agrees with its Part record.
    members.replace("MLNG", name ? number_text(append_memo(app.fs, fresh, *name), kBlockWidth) : "");
  }
  sync_memo_file(app.fs, fresh);
  members.commit();
  detail::writing(kMembersMemo, [&] { app.fs.replace(fresh, kMembersMemo); });
}

void prepare_utf8_table(FileSystem& fs, const TableDef& table, const char* code_page_file) {
  {
    std::unique_ptr<File> file = detail::open_or_throw(fs, table.file, OpenMode::ReadWrite);
    detail::writing(table.file, [&] {
      file->write_at(detail::kLanguageDriverOffset, std::array<std::uint8_t, 1>{kNoCodePage});
      file->sync();
    });
  }
  std::unique_ptr<File> code_page = detail::open_or_throw(fs, code_page_file, OpenMode::Create);
  detail::writing(code_page_file, [&] {
    code_page->write_at(0, std::span(reinterpret_cast<const std::uint8_t*>(kCodePageText), 5));
    code_page->sync();
  });
}

void prepare_members_table(FileSystem& fs, const TableDef& table) {
  prepare_utf8_table(fs, table, kMembersCodePage);
  {
    std::unique_ptr<File> file = detail::open_or_throw(fs, table.file, OpenMode::ReadWrite);
    detail::writing(table.file, [&] {
      file->write_at(0, std::array<std::uint8_t, 1>{kDbfWithMemo});
      file->sync();
    });
  }
  create_memo_file(fs, kMembersMemo);
}

}  // namespace tbx
