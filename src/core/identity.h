// Who each catalogued diskette is: its volume serial number, label, the
// medium it was last read from, and when it was catalogued and checked.
//
// One record per disk number in the identity table (QVIDN.DBF, alias IDENT,
// work area 5), beside the tables of the catalogue proper, which it never
// changes. It follows their conventions: character fields only, a record no
// longer needed filled with 0x04 and re-used, free records packed away by the
// reindex. The update writes it with the disk's records, before them, so a
// disk number the catalogue holds from an interrupted update still has its
// identity. A disk number without an identity record (a catalogue written
// before the table existed, or by another program) is simply not known by
// its serial until it is next updated.
//
// The medium is a host path, which CP437 may not hold ("bøx/spiel.img"):
// IMED keeps it in CP437 for every dBASE reader, and the media table
// (QVIMD.DBF, alias MEDIA, work area 8; its text UTF-8, as QVIMD.CPG says)
// keeps it exactly, record for record beside IDENT: MDN0 C 3 the disk
// number as IDN0, MMED C 254 the medium. A media record counts only while it
// agrees with its identity (the same disk, and IMED what its text makes), so
// a catalogue written before the table existed reads IMED until the disk is
// next updated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"

namespace tbx {

class FileSystem;
struct TableDef;

inline constexpr const char* kMediaTable = "QVIMD.DBF";
inline constexpr const char* kMediaCodePage = "QVIMD.CPG";  // "UTF-8"
inline constexpr std::size_t kMediumBytes = 254;            // MMED and IMED

// How many archives a deep check found good, damaged and unreadable.
struct CheckCounts {
  long good = 0;
  long damaged = 0;
  long unreadable = 0;
};

// One diskette as the identity table knows it. Texts are CP437 without the
// blanks that pad their fields, but for the medium, which is UTF-8; times are ISO 8601 in UTC
// ("2024-05-01T14:30:22Z"), "" when not known.
struct DiskIdentity {
  std::string disk;                     // disk number text, right-aligned ("  7")
  std::optional<std::uint32_t> serial;  // volume serial number, when the medium has one
  std::string label;                    // volume label when it was last read; "" none
  std::string medium;                   // what it was last read from: the path as given,
                                        // or the drive and its folder or image
  std::string first_catalogued;
  std::string last_updated;
  std::string last_verified;            // the last verification, and what it found
  std::string verification;
  std::string last_deep_check;          // the last deep check, what it found, and its counts
  std::string deep_result;
  std::optional<CheckCounts> deep_counts;
};

// The identity of disk DNUM ("  7"; "7" is read the same), or nullopt when
// the catalogue has none for it.
std::optional<DiskIdentity> disk_identity(App& app, std::string_view DNUM);

// A verification of a disk kept to be recorded later, with its time.
struct HeldCheck {
  std::string disk;  // "  7"
  bool deep = false;
  std::string result;
  std::optional<CheckCounts> counts;
  std::string when;  // ISO 8601, UTC
};

// Records a verification of disk DNUM (a deep check when `deep`, with its
// counts) and commits the identity table at once; with `app.held_checks`
// set it is kept there instead. A disk that is not in the catalogue gets
// nothing; one catalogued before the table existed gets an identity that
// holds the check alone.
void record_verification(App& app, std::string_view DNUM, bool deep, std::string_view result,
                         std::optional<CheckCounts> counts = std::nullopt);
// Records a verification held before, at the time it was made.
void record_held_check(App& app, const HeldCheck& check);

// The disk number the catalogue knows a diskette of this serial by (the
// lowest when several hold it), or nullopt.
std::optional<int> disk_of_serial(App& app, std::uint32_t serial);

// True when the catalogue holds disk `number` (1..999): a disk record or an
// identity of that number.
bool disk_number_taken(App& app, int number);

// What the update writes for disk DNUM before its records: the serial of the
// log drive's medium, its label now, `medium` (UTF-8, as the host names it;
// "" names the log drive and its folder or image) and the times; nothing is written on the medium. A
// diskette with another serial than the one recorded is a new one to the
// table: its first time and checks start again. Not committed: the update
// commits it with the disk's records.
void store_identity(App& app, std::string_view medium);

// Frees the identity of every disk number that has no disk record left, as
// the update frees disk records without zips.
void free_unused_identities(App& app);

// The medium in the log drive as the identity table records it: the drive
// and the folder or image it is mapped to ("A: /home/me/floppy"), for a
// changer the diskette in it; UTF-8, as the host names them.
std::string log_drive_medium(App& app);

// After QVSET created the media table: its text is UTF-8.
void prepare_media_table(FileSystem& fs, const TableDef& table);

// The time now as the identity table keeps it: ISO 8601, UTC.
std::string iso_time_now();

}  // namespace tbx
