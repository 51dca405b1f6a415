// The catalogue's records as the exports and find give them: members,
// archives and diskettes with exact figures where the member and archive
// tables hold them (core/members.h), typed for machines (numbers in bytes,
// ISO 8601 dates and times, names in UTF-8), and the several catalogues a
// command may read, one after another.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/member_search.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/session.h"
#include "core/app.h"

namespace tbx::cli {

// A disk number as stored ("  7") as a number; -1 when it is none ("XXX").
long disk_value(std::string_view disk);
// The disk number as a number, or its text when it is none.
Value disk_cell(std::string_view disk);
// "GAMES.ZIP" of a ZNAM, in UTF-8.
std::string archive_file(std::string_view znam);
// The bytes a Part size text stands for when it is exact ("1023b" and less);
// nullopt for kilobytes, which are rounded.
std::optional<std::uint64_t> bytes_of_size_text(std::string_view text);
// "1993-06-15T14:30:22" of FDAT "06-15-93" and FTIM "14:30:22" (a year 80
// to 99 is 19xx, else 20xx, as DOS dates run from 1980); nullopt when they
// make no real date and time.
std::optional<std::string> iso_of_part(std::string_view date, std::string_view time);
// The same of a member's DOS date and time.
std::optional<std::string> iso_of(const MemberFacts& member);

template <typename N>
Value number_or_none(const std::optional<N>& n) {
  return n ? Value::num(*n) : Value::none();
}
inline Value text_or_none(const std::optional<std::string>& t) {
  return t ? Value::of(*t) : Value::none();
}

// A diskette's label and the medium it was last read from, as the diskette
// identity table keeps them; none where it has no record.
struct DiskNames {
  std::optional<std::string> label;
  std::optional<std::string> medium;
};
class DiskNamer {
 public:
  explicit DiskNamer(App& app) : app_(app) {}
  const DiskNames& of(const std::string& disk);

 private:
  App& app_;
  std::map<std::string, DiskNames> known_;
};

// Who a diskette is, as export disks gives it after its figures: serial,
// label, medium, first catalogued, last updated, last verified and what it
// found, the last deep check, what it found and its counts of good, damaged
// and unreadable archives; nothing known for a disk not updated since the
// identity table came.
inline const std::vector<std::string> kIdentityColumns = {
    "serial",        "label",           "medium",     "first_catalogued", "last_updated",
    "last_verified", "verification",    "last_deep_check", "deep_check",   "good",
    "damaged",       "unreadable"};
std::vector<Value> identity_values(App& app, const std::string& disk);

// One member as the exports give it.
struct MemberRow {
  std::string disk;     // FDN0 as stored
  std::string archive;  // "GAMES.ZIP"
  std::string path;     // the whole name with its path, UTF-8 (FNAM's when not known exactly)
  std::optional<std::uint64_t> size, compressed;
  std::optional<std::uint32_t> crc;
  std::optional<std::uint16_t> method;
  std::optional<std::string> modified;  // ISO 8601
};
MemberRow member_row(const CatalogueMatch& m);

// One archive as the exports give it, from the ZIPS record the area stands
// on: its figures in bytes where the archive table has them (a size text
// in bytes otherwise), and its number of files counted from FILES where the
// Part field overflowed.
struct ArchiveRow {
  std::string disk;
  std::string archive;
  std::string type, description;
  std::optional<std::uint64_t> zip_size, size, files;
};
ArchiveRow archive_row(App& app);

// Runs `work` on each catalogue a command reads: the session's, then each
// further -C in turn (taken from where the program was started; one named
// twice is read once). `name` is the directory as given. The status: 0, or
// the first failure's (1 a failure of the tables, 2 a catalogue that cannot
// be used), after the others were read. `opened`, when given, tells whether
// any catalogue was there to read.
int over_catalogues(const Options& options, Session& first,
                    const std::function<void(App& app, const std::string& name)>& work,
                    bool* opened = nullptr);

// The first columns of a row of several catalogues: "catalogue".
inline bool several_catalogues(const Options& options) { return !options.more_catalogues.empty(); }

}  // namespace tbx::cli
