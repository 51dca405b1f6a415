// Searching the catalogue for member files and archives by name, with DOS
// wildcards: what the zip list's "Where is" and the command line's find share.
//
// Members are found through FILES order 3 (UPPER(FNAM)+FDN0+FZIP), archives
// through ZIPS order 1 (ZNAM+ZDN0). A pattern with a fixed start ("DOOM*")
// seeks that start and reads only the names that begin with it; one without
// ("*.PCX") reads the whole order. Free records, and zip records detached
// from their diskette, are never matches. The searches leave every table in
// the order and on the record it had.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "dos/dos.h"

namespace tbx {

// A name pattern as typed: up to 8 name bytes, optionally a dot and up to 3
// more, where "*" and "?" are wildcards; letters in either case.
struct NamePattern {
  std::string mask;    // upper case, as typed otherwise
  std::string prefix;  // the bytes before the first wildcard: every match begins with them
  dos::NameMask compiled;

  // A member name as stored (FNAM, trailing blanks ignored).
  bool matches_member(std::string_view fnam) const;
  // The same for a name already folded to upper case (as the name index holds it).
  bool matches_folded(std::string_view name) const;
  // An archive by its ZNAM: the name with ".ZIP".
  bool matches_archive(std::string_view znam) const;
};

// The pattern `typed` stands for, or nullopt with a one-line reason in
// `error` (empty; a byte no DOS name holds; two dots; a name or extension
// too long).
std::optional<NamePattern> parse_name_pattern(std::string_view typed, std::string* error);

// One match: a member file of an archive on a diskette, or an archive whose
// own name matched (`archive` true, no member fields).
struct CatalogueMatch {
  bool archive = false;
  std::uint32_t recno = 0;  // FILES record of a member, ZIPS record of an archive
  std::string disk;         // FDN0 / ZDN0, 3 characters
  std::string zip;          // FZIP / ZNAM, 8 characters
  std::string name;         // FNAM, 12 characters; "" for an archive
  std::string csz, rsz;     // FCSZ, FRSZ of a member; ZCSZ, ZRSZ of an archive
  std::string date, time;   // FDAT, FTIM of a member; "" for an archive
  // Of the archive (the ZIPS record ZNAM+ZDN0): blanks when it has none.
  std::string type, description;
  std::string files;        // ZNOF
};

enum class MatchKinds { Members, Archives, Both };

// Every match in name order (members by UPPER(FNAM), then disk and archive;
// then archives by ZNAM and disk); `found` returns false to stop early.
// `tick` (when set) is called every kTickRecords records read, so a long
// search can turn the spinner. Returns the number of matches passed to
// `found`.
std::uint64_t for_each_match(App& app, const NamePattern& pattern, MatchKinds kinds,
                             const std::function<bool(const CatalogueMatch&)>& found,
                             const std::function<void()>& tick = {});

inline constexpr std::uint32_t kTickRecords = 4096;

// Puts a table back in the order and on the record it had.
class KeepPlace {
 public:
  explicit KeepPlace(WorkArea& area) : area_(area), order_(area.order()), recno_(area.recno()) {}
  ~KeepPlace() {
    area_.set_order(order_);
    area_.go_to(recno_);
  }
  KeepPlace(const KeepPlace&) = delete;
  KeepPlace& operator=(const KeepPlace&) = delete;

 private:
  WorkArea& area_;
  int order_;
  std::uint32_t recno_;
};

// The match of the record FILES (a member) or ZIPS (an archive) stands on,
// with its archive's type and description looked up.
CatalogueMatch member_match(App& app);
CatalogueMatch archive_match(App& app);

// The matches of a pattern one at a time, in either direction, in the order
// for_each_match gives them: a screen pages through any number of matches
// keeping only the lines it shows. Every call leaves the tables in the order
// and on the record they had, and the same work area selected. `tick` is
// called as for_each_match calls it.
class MatchCursor {
 public:
  MatchCursor(App& app, NamePattern pattern, MatchKinds kinds, std::function<void()> tick = {});

  std::optional<CatalogueMatch> first() { return end(false); }
  std::optional<CatalogueMatch> last() { return end(true); }
  // The match after and before `m`, a match of this cursor.
  std::optional<CatalogueMatch> after(const CatalogueMatch& m);
  std::optional<CatalogueMatch> before(const CatalogueMatch& m);

  const NamePattern& pattern() const { return pattern_; }

 private:
  std::optional<CatalogueMatch> end(bool last);

  App& app_;
  NamePattern pattern_;
  MatchKinds kinds_;
  std::function<void()> tick_;
};

// Counts the matches of a pattern a slice of index entries at a time, and
// what each diskette holds of them, so that a screen can show its first page
// at once and count on between keys. It reads index keys only.
class MatchTally {
 public:
  struct Disk {
    std::uint64_t files = 0;     // matching member files on the diskette
    std::uint64_t archives = 0;  // its archives whose own names match
  };

  MatchTally(App& app, NamePattern pattern, MatchKinds kinds);

  // Reads on over at most `entries` index entries; true once all are read.
  // Leaves the tables as MatchCursor does.
  bool read_on(std::uint32_t entries);
  bool done() const { return done_; }
  std::uint64_t matches() const { return matches_; }
  // By the disk number as stored (FDN0, ZDN0), in disk order; whole once done.
  const std::map<std::string, Disk>& disks() const { return disks_; }

 private:

  App& app_;
  NamePattern pattern_;
  MatchKinds kinds_;
  bool archives_part_ = false;  // reading ZIPS (the archives) rather than FILES
  bool started_ = false;        // the current part has been sought
  std::uint32_t recno_ = 0;     // the entry read last in the current part
  bool done_ = false;
  std::uint64_t matches_ = 0;
  std::map<std::string, Disk> disks_;
};

}  // namespace tbx
