// The disk screen and what the cataloguing shares with other screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "dos/dos.h"

namespace tbx {

// Screen-loop variables of the disk screen, shared with the commands it
// calls (rename, copy and delete mark the file at DROW/DCOL; delete and the
// log dialog answer through ACTION; numbering a diskette advances DNXT).
struct DiskScreenLoop {
  int DNXT = 1;        // disk number proposed when a diskette is numbered
  int DROW = 2;        // row (2 to 14) of the highlighted cell
  int DCOL = 3;        // column (3, 17, 31 or 45) of the highlighted cell
  bool DEND = false;   // the next redraw ends its page with the current entry
  bool DLOP = true;    // the screen runs until Q clears it
  int KEYIN = 0;       // code of the last key
  std::string ACTION = " ";  // the key's letter in upper case, " ", or "N" after a refusal
  int TNDX = 0, TROW = 0, TCOL = 0;  // scratch of the redraw
};

// The disk screen (MODE 2): the zip files of the log directory in a grid,
// the diskette's figures and the commands on them. Returns with MODE 1.
void QVDFI(App& app);
// The disk number the disk screen proposes first: one more than the highest
// in DISKS, 1 when it has none.
int next_disk_number(App& app);
void QVDRZ(App& app);  // lists the archive DSRC into TEMP (zip_reader.h)

// U: catalogues the diskette in the log drive from DDIR under the number
// QVDNU fixes. Re-catalogued zips keep their records, types and
// descriptions; everything else of that number is set free and re-used.
// Writes all tables to disk; the screen comes back as it was.
void QVDUP(App& app, DiskScreenLoop& loop);
// V: compares every zip of DDIR with its records under the number QVDNU
// fixes, marks the ones that differ and counts the errors. Changes no table.
void QVDVE(App& app, DiskScreenLoop& loop);
// Enter: the entries of the highlighted zip (DSRC, at DROW/DCOL) in the
// lower panel, straight from the diskette; Esc restores the screen exactly.
void QVDVZ(App& app, DiskScreenLoop& loop);

// A byte count as five characters: "1023b", "   1k" (rounded kilobytes),
// "****k" when the kilobytes need more than four digits.
std::string size_text(std::uint64_t bytes);

// What the update and the verification tell while they work through the
// archives of DDIR. The disk screen's observer (DiskScreenObserver) draws
// the status line, the grid and the messages; the command line's shows a
// progress line. The work itself is the same for both.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // A status of the pass: "REMV", "READ", "UPDA" or "VRFY".
  virtual void status(std::string_view code) = 0;
  // The n-th archive of DDIR (from 1) is being worked on.
  virtual void archive_begins(int n, const std::string& name) = 0;
  // It could not be read: DERR 1 to 3.
  virtual void unreadable(int n, const std::string& name, int DERR) = 0;
  // It is damaged on the diskette and was left alone; `why` says how
  // (archive_damage). Where nothing more can be shown it is an archive
  // that cannot be read.
  virtual void damaged(int n, const std::string& name, const std::string& why) {
    (void)why;
    unreadable(n, name, 3);
  }
  // It is done; `failed` when it could not be read (update) or did not
  // match the catalogue (verification).
  virtual void archive_ends(int n, const std::string& name, bool failed) = 0;
  // The verification's errors, as they are counted. `catalogued` tells
  // which record is missing: false no zip record of this name under DNUM,
  // true a zip record without file records.
  virtual void not_catalogued(int n, const std::string& name, bool catalogued) {
    (void)n, (void)name, (void)catalogued;
  }
  // The entry at `position` (from 1) is `on_disk` in the archive and
  // `in_catalogue` in the file records ("" past the archive's records).
  virtual void entry_differs(int n, const std::string& name, long position,
                             const std::string& on_disk, const std::string& in_catalogue) {
    (void)n, (void)name, (void)position, (void)on_disk, (void)in_catalogue;
  }
};

// The disk screen's view of a pass: ZIPSTA on row 22, the archive's name
// under the bar and then in NTCOL or ERCOL in its grid cell, and ERRMSG with
// "F", "G" or "H" for an archive that cannot be read.
class DiskScreenObserver final : public PassObserver {
 public:
  explicit DiskScreenObserver(App& app) : app_(app) {}
  void status(std::string_view code) override;
  void archive_begins(int n, const std::string& name) override;
  void unreadable(int n, const std::string& name, int DERR) override;
  void archive_ends(int n, const std::string& name, bool failed) override;

 private:
  App& app_;
};

// The update's work once DNUM is fixed and the drive checked: the
// diskette's identity stored (read from `medium`, UTF-8 as given; "" names the log
// drive's folder or image), the records of DNUM detached and freed, the disk
// record stored, every archive of DDIR read and stored, disk records (and
// identities) without zips freed, and every table and index written to disk.
void update_catalogue(App& app, PassObserver& seen, std::string_view medium = {});
// The verification's work once DNUM is fixed and the drive checked: every
// archive of DDIR compared with its records under DNUM. The number of errors.
long verify_catalogue(App& app, PassObserver& seen);

// Shared by the update and the verification: numbers the diskette (QVDNU),
// checks the drive, writes the label when XVOL is on and shows label and
// number; false when the command is to be abandoned.
bool start_diskette_pass(App& app, DiskScreenLoop& loop);
// The grid cell where the n-th archive of DDIR is marked while it is read.
int archive_row(int n);
int archive_col(int n);
// The zip name of a directory entry: without ".ZIP", blank-filled to 8.
std::string zip_name_of(const std::string& file_name);
// The message letter of a zip read result 1 to 3: "F", "G", "H".
std::string read_error_code(int DERR);

// Why the n-th archive of DDIR (from 1, at DSRC) is not to be read as it
// stands, "" when it is: a name the diskette's directory lists a second time
// (the disk is damaged: reading it would give the first one's entries), or,
// with `sectors`, sectors holding it that cannot be read.
std::string archive_damage(App& app, int n, bool sectors);

}  // namespace tbx
