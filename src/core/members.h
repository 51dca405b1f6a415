// Every member exactly: the tables kept beside FILES and ZIPS with what their
// fields cannot hold (the full UTF-8 name with its path inside the archive,
// sizes in bytes, CRC-32, method, the DOS date and time at full precision),
// and the archive's own figures in bytes.
//
// MEMBERS (QVMBR.DBF) is kept record for record beside FILES, and ARCHIVES
// (QVARC.DBF) beside ZIPS: record n of the one describes record n of the
// other. Neither has an index. A record of theirs counts only while it agrees
// with its Part record (the same disk and archive, and the Part's own texts
// made from its facts: name, size texts, date and time), so a catalogue
// written before these tables, by an earlier version or by another dBASE
// program, is read for what its Part tables say until the diskette is next
// updated. Free records follow the Part tables' convention (0x04 in the text
// fields, blanks in the numeric ones) and carry the dBASE deletion mark, so
// that other readers skip them; the reindex packs the same records as the
// Part table's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/table.h"

namespace tbx {

struct App;
class FileSystem;
struct TableDef;

// One member of an archive as its headers give it.
struct MemberFacts {
  std::string path;               // full name with its path inside the archive, UTF-8
  std::uint64_t compressed = 0;   // bytes
  std::uint64_t uncompressed = 0; // bytes
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;       // compression method (0 stored, 8 deflated, ...)
  std::uint16_t date = 0;         // DOS date word, as the header holds it
  std::uint16_t time = 0;         // DOS time word
};

// An archive as a whole.
struct ArchiveFacts {
  std::uint64_t size = 0;     // length of the archive file in bytes
  std::uint64_t members = 0;  // entries
  std::uint64_t total = 0;    // sum of the uncompressed sizes (saturating)
};

// What QVDRZ read exactly of the archive it listed into TEMP: one member per
// TEMP record, in the same order.
struct ExactListing {
  ArchiveFacts archive;
  std::vector<MemberFacts> members;
};

inline constexpr const char* kMembersTable = "QVMBR.DBF";
inline constexpr const char* kMembersMemo = "QVMBR.DBT";       // names too long for MPTH
inline constexpr const char* kMembersCodePage = "QVMBR.CPG";   // "UTF-8", for GIS readers
inline constexpr const char* kArchivesTable = "QVARC.DBF";
// MPTH holds a name of at most this many bytes; a longer one (or one that
// ends in a blank) is kept whole in the memo file, and MPTH holds its start.
inline constexpr std::size_t kPathWidth = 100;

// --- the texts the Part tables make of the facts -------------------------------------

// FNAM: the name after the last "/" in CP437 ("?" for what it cannot hold),
// cut to 12 bytes.
std::string part_name_of(std::string_view path);
// The name after the last "/" of a path ("" for a directory entry "DOCS/").
std::string_view name_of(std::string_view path);
// "1993-06-15T14:30:22": the DOS date and time words as ISO 8601 text, the
// fields as they come (a date word 0 gives "1980-00-00T00:00:00").
std::string iso_date_time(std::uint16_t date, std::uint16_t time);
// True when those fields make a real date and time (month 1-12, a day the
// month has, hours below 24, minutes and seconds below 60).
bool valid_date_time(std::uint16_t date, std::uint16_t time);
// The CRC as eight lower-case hex digits.
std::string crc_text(std::uint32_t crc);

// --- reading ------------------------------------------------------------------------

// The exact facts of FILES record `recno`, when MEMBERS holds them for it as
// it stands. Every table keeps its place.
std::optional<MemberFacts> exact_member(App& app, std::uint32_t recno);
// The same when the caller has the FILES record's fields at hand (FZIP,
// FDN0, FNAM, FCSZ, FRSZ, FDAT, FTIM as stored), as a scan has.
struct PartMember {
  std::string_view zip, disk, name, csz, rsz, date, time;
};
std::optional<MemberFacts> exact_member(App& app, std::uint32_t recno, const PartMember& part);
// The member table read record after record, as a search or an export
// does: its fields are looked up once. Every call keeps the table's place.
class WorkArea;
class MemberReader {
 public:
  explicit MemberReader(App& app);
  // The whole name kept at record `recno`, not yet checked against its
  // FILES record: a search tries it before it asks for the facts.
  std::optional<std::string> name_at(std::uint32_t recno);
  // The facts of FILES record `recno`, when the member table holds them for
  // it as it stands (`part`: its fields).
  std::optional<MemberFacts> facts(std::uint32_t recno, const PartMember& part);
  // The same from a member record a scan of the member table hands on.
  std::optional<MemberFacts> facts(const RecordView& record, const PartMember& part);
  // The same from a member record's bytes as the table holds them (the
  // deletion flag first), copied out of a scan.
  std::optional<MemberFacts> facts(std::span<const std::uint8_t> record, const PartMember& part);
  std::optional<std::string> name_of(std::span<const std::uint8_t> record);
  // The member table, for a scan of its own.
  WorkArea& table() { return members_; }

 private:
  // Record `recno`'s bytes (read into one_), empty when there is none.
  std::span<const std::uint8_t> record_at(std::uint32_t recno);
  // The name a whole record not marked keeps: its field, or its memo block.
  std::optional<std::string> whole_name(std::span<const std::uint8_t> record);
  // Field `i` of a record's bytes; whether they are a whole record not marked.
  std::string_view field_in(std::span<const std::uint8_t> record, int i) const;
  bool live(std::span<const std::uint8_t> record) const;

  App& app_;
  WorkArea& members_;
  int disk_ = 0, zip_ = 0, path_ = 0, block_ = 0, compressed_ = 0, uncompressed_ = 0, crc_ = 0,
      method_ = 0, stamp_ = 0;
  // Where each field begins in a record's bytes, and its width.
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::size_t record_length_ = 0;
  std::vector<std::uint8_t> one_;
};

// The member table beside a pass through FILES in record order: where its
// records are asked for close after one another, a large run of them is
// read at once and kept, else the record alone is read.
class ForwardMembers {
 public:
  explicit ForwardMembers(MemberReader& members) : members_(members) {}
  std::optional<std::string> name_at(std::uint32_t recno);
  bool holds(std::uint32_t recno) const { return in_run(recno); }
  // The facts of a record asked for by name_at before, from the run it was read with.
  std::optional<MemberFacts> facts(std::uint32_t recno, const PartMember& part);

 private:
  static constexpr std::uint32_t kClose = 64;   // records apart
  static constexpr std::uint32_t kRun = 4096;  // records read at once

  bool in_run(std::uint32_t recno) const { return recno >= first_ && recno - first_ < count_; }
  std::span<const std::uint8_t> record(std::uint32_t recno) const {
    return {bytes_.data() + std::size_t{recno - first_} * length_, length_};
  }
  // The record from the run, read now when it is close after the last one asked for.
  std::optional<std::span<const std::uint8_t>> held(std::uint32_t recno);

  MemberReader& members_;
  std::vector<std::uint8_t> bytes_;  // count_ records from first_ on
  std::size_t length_ = 0;
  std::uint32_t first_ = 0, count_ = 0, last_ = 0;
};

// The figures of ZIPS record `recno` in bytes, when ARCHIVES holds them.
std::optional<ArchiveFacts> exact_archive(App& app, std::uint32_t recno);

// One member as the catalogue holds it.
struct CataloguedMember {
  std::uint32_t recno = 0;           // its FILES record
  std::string name;                  // FNAM as stored (CP437, 12 bytes)
  std::optional<MemberFacts> exact;  // nullopt: only the Part record is known
};
// The members catalogued for the archive ZNAM on the diskette DNUM (both as
// stored: "GAMES   ", "  7"), in the order of the archive's headers. Every
// table keeps its place.
std::vector<CataloguedMember> archive_members(App& app, std::string_view disk, std::string_view zip);

// --- writing (the update) ------------------------------------------------------------

// Stores the facts beside FILES record `recno` (just written: disk FDN0, zip
// FZIP, the `position`-th entry from 1), in the one write of a record.
void store_member(App& app, std::uint32_t recno, std::string_view disk, std::string_view zip,
                  std::uint64_t position, const MemberFacts& facts);
// Frees the record beside FILES record `recno`, when there is one.
void free_member(App& app, std::uint32_t recno);
void store_archive(App& app, std::uint32_t recno, std::string_view disk, std::string_view zip,
                   const ArchiveFacts& facts);
void free_archive(App& app, std::uint32_t recno);
// Makes the names written to the memo file since the last call durable;
// the update calls it before it commits the tables, so no committed record
// points past them.
void sync_member_names(App& app);

// --- any table kept record for record beside another ---------------------------------

// Record `recno` of `area` (beside a table whose record `recno` was just
// written) takes `values`; records short of it are appended free
// (`free_values`, with the deletion mark). Nothing when `area` is not open.
void store_beside(WorkArea& area, std::uint32_t recno, std::span<const FieldValue> values,
                  const std::vector<FieldValue>& free_values);
// Record `recno` of `area` takes `free_values` and the deletion mark, when
// there is one.
void free_beside(WorkArea& area, std::uint32_t recno, const std::vector<FieldValue>& free_values);

// --- the reindex --------------------------------------------------------------------

// Before the table `part_alias` ("FILES", "ZIPS", "IDENT") is packed: its
// companion's records get the deletion marks the Part's have (records past
// the Part's end are marked too), and the companion is packed, so that both
// keep their records at the same numbers.
void pack_beside(App& app, const char* part_alias);
// Writes the memo file anew with the names of the records in use.
void compact_member_names(App& app);

// --- start-up -----------------------------------------------------------------------

// After QVSET created a table of these: the header's version byte says a
// memo file belongs to it, its language byte claims no code page (the text
// is UTF-8; QVMBR.CPG says so), and the memo file is made.
void prepare_members_table(FileSystem& fs, const TableDef& table);
// The same for a table of UTF-8 text without a memo file: the language byte
// 0, and `code_page_file` saying "UTF-8".
void prepare_utf8_table(FileSystem& fs, const TableDef& table, const char* code_page_file);

}  // namespace tbx
