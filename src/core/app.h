// The program record: the platform services the procedures use, the
// configuration variables, the colour strings and the program-wide variables.
// Every procedure takes it by reference; variables keep their program names.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "core/members.h"
#include "dos/dos.h"
#include "terminal/console.h"
#include "platform/file_io.h"
#include "terminal/input.h"
#include "storage/table.h"

namespace tbx {

// The procedure that is running, for the location in failure messages.
struct ProcFrame {
  const char* name;
  std::uint_least32_t line;  // source line where the procedure starts
  const char* file;
};

struct App {
  App(Console& console_, Input& input_, Database& db_, dos::Dos& dos_)
      : console(console_), screen(console_.screen()), input(input_), db(db_), fs(db_.file_system()),
        dos(dos_) {}

  // Platform services.
  Console& console;
  Screen& screen;
  Input& input;
  Database& db;
  FileSystem& fs;
  dos::Dos& dos;

  // Configuration, kept in TAMBRIX.CFG. Colour codes are three characters.
  std::string XBCK, XTIT, XBRD, XTXT, XMTX, XMBK, XERR;
  bool XTON = true;   // attention tones
  bool XFIL = true;   // files of the highlighted zip in the zip list
  bool XVOL = false;  // disk number from and to the volume label
  double XMRG = 6;    // left margin of printed reports

  // Colour strings built from the configuration.
  std::string BDCOL, TSCOL, NTCOL, MBCOL, ERCOL;

  // Program-wide variables.
  std::string DNUM;  // current disk number, "  7", or "XXX"
  std::string DVOL;  // volume label of the log drive
  std::string DSZB, DUSB, DRMB;  // capacity, used and free space texts
  std::string DCSZ, DRSZ;        // size texts of the zip file read last
  std::string DZIP;              // current zip name, 8 characters
  std::string DDRV;              // log drive, "A:"
  std::string DPTH;              // log directory, "\" or "\ZIPS\"
  std::string DSRC;              // source path or mask
  std::string DDES;              // destination path
  std::vector<std::string> DDIR;     // zip files of the log directory; empty means ""
  std::vector<std::uint64_t> DDSZ;   // their sizes
  int DSEL = 1;                  // log drive, 1 = A:
  int DERR = 0;                  // result of the zip reader; also a counter
  int DNZF = 0;                  // number of entries in DDIR
  std::string DNOF;              // number of files of the zip read last
  ExactListing ZEXACT;           // the zip read last, exactly: one member per TEMP record
  bool ZMEMO = false;            // a name went to the member table's memo file since its last sync
  int DNDX = 0;                  // highlighted entry of DDIR
  int DWRL = 0;                  // spinner phase
  int DN0D = 0;                  // number of drives
  std::string DBOX;              // frame of pop-up boxes
  int MODE = 1;                  // screen the main loop runs next
  class Printer* printer = nullptr;  // where reports go (printer/printer.h); null: never ready

  // A command that only reads the catalogue keeps the verifications it would
  // record here (core/identity.h), to record them once it may write; null:
  // they are recorded at once.
  std::vector<struct HeldCheck>* held_checks = nullptr;

  std::vector<ProcFrame> procs;  // procedures running, innermost last
  // The message line of the failure that ended the program, if one did.
  std::string failure_line;
  // The innermost procedure that a failure unwound, kept for its handler.
  std::optional<ProcFrame> failed_proc;
};

// Marks a procedure as running for as long as the object lives.
class ProcScope {
 public:
  ProcScope(App& app, const char* name, std::source_location where = std::source_location::current())
      : app_(app), exceptions_(std::uncaught_exceptions()), own_lines_(app.db) {
    app_.procs.push_back({name, where.line(), where.file_name()});
  }
  ~ProcScope() {
    if (std::uncaught_exceptions() > exceptions_ && !app_.failed_proc)
      app_.failed_proc = app_.procs.back();
    app_.procs.pop_back();
  }
  ProcScope(const ProcScope&) = delete;
  ProcScope& operator=(const ProcScope&) = delete;

 private:
  App& app_;
  int exceptions_;
  // A procedure counts the lines of its failures itself, whatever step of
  // its caller it runs in.
  Database::OwnLines own_lines_;
};

// Screen-loop variables of the zip list, shared with the commands it calls.
struct ZipListLoop {
  std::string ACTION = " ";
  int KEYIN = 0;
  std::string DLST;
  int DROW = 5;
  bool DEND = false;
  bool DLOP = true;
  std::uint32_t RNUM = 0;
};

}  // namespace tbx
