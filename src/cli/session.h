// What every face of the program needs before it starts: the drives and the
// printer as the options and the environment map them, and the catalogue
// directory made the working directory: locked for the whole run by the
// faces that write it (the full-screen program, update), only read by the
// others (find, export, verify), which take no seat and write nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/options.h"
#include "dos/dos.h"
#include "platform/file_io.h"
#include "platform/catalogue_lock.h"
#include "printer/printer.h"

namespace tbx::cli {

struct Session {
  dos::DriveTable drives;
  std::unique_ptr<Printer> printer;
  std::string start_dir;      // where the program was started: the start drive holds it
  std::string catalogue_dir;  // absolute; the working directory from now on
  std::optional<CatalogueLock> lock;  // held by a face that writes the catalogue
  bool reading = false;       // a face that only reads the catalogue
  // The full-screen program on a catalogue it may not write: a view of the
  // files whose writes stay in memory, and whose tables refuse them as the
  // host did. Null: the host's files.
  std::unique_ptr<FileSystem> files;

  FileSystem& file_system() { return files ? *files : host_file_system(); }
};

// Prepares the session; nullopt after one line "tambrix: ..." on standard
// error, with `status` 2 (bad usage, a catalogue directory that cannot be
// used, a catalogue another tambrix is writing, for a face that writes, or
// no catalogue at all, for one that reads). Relative paths in the
// options and the environment (drives, printer file) are taken from where
// the program was started, a leading "~/" from $HOME, before the catalogue
// directory becomes the working directory.
std::optional<Session> prepare_session(const Options& options, int& status);

// Why the catalogue in `dir` cannot be written: EROFS (a read-only mount),
// EACCES (a directory or table the user may not write), 0 when it can. The
// tables are looked for in the working directory.
int write_refusal(const std::string& dir);

// A host path or item as it may be shown in a message: control bytes would
// reach the user's terminal, so they show as "?".
std::string printable(std::string_view text);

// "~" or "~/..." at the start of `path` from $HOME; anything else as it is.
std::string expand_home(std::string_view path);

}  // namespace tbx::cli
