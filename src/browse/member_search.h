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

// The match of the record FILES (a member) or ZIPS (an archive) stands on,
// with its archive's type and description looked up.
CatalogueMatch member_match(App& app);
CatalogueMatch archive_match(App& app);

}  // namespace tbx
