// Runs the program, or single procedures, headless in a scratch directory:
// scripted keys, a virtual clock, and the screen's cells to assert on.
#pragma once

#include <filesystem>
#include <string>

#include "core/app.h"
#include "dos/dos.h"
#include "terminal/headless.h"
#include "terminal/input.h"
#include "printer/printer.h"
#include "storage/table.h"
#include "support/host_files.h"

namespace tbx::test {


// A fresh directory that is the working directory while the object lives.
class ScratchDir {
 public:
  ScratchDir();
  // An existing directory, made the working directory and left in place.
  explicit ScratchDir(std::filesystem::path existing);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  bool owned_ = true;  // removed on destruction
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The line number in a failure message "Proc NAME line N, TAIL" that fills a
// screen row up with blanks; -1 when the row has another form.
int message_line_number(const std::string& row, const std::string& name, const std::string& tail);

struct Harness {
  // With faulty_files the catalogue and TAMBRIX.CFG go through `faulty`, so a
  // test can make a write fail (faulty.fail_after).
  explicit Harness(bool colour = true, bool faulty_files = false);
  // Runs in an existing directory (a catalogue left by another run, or by a
  // process that was killed), which stays when the harness goes.
  explicit Harness(const std::filesystem::path& existing_dir, bool colour = true,
                   bool faulty_files = false);
  // The catalogue goes through `files` (a test's own file system).
  explicit Harness(FileSystem& files, bool colour = true);

  ScratchDir dir;
  Headless h;
  Input input{h.console};
  FaultyFileSystem faulty{host_file_system()};
  Database db;
  dos::Dos dos{dos::default_drives(), 2};
  App app{h.console, input, db, dos};
  // The report printer, wired into the program record as it is made.
  TestPrinter printer;
  Printer* const wired_printer = app.printer = &printer;

  // Runs the whole program until it ends or the scripted keys run out.
  // Returns the exit status, or -1 when the keys ran out.
  int run();

  // Prepares the program record as start-up does (configuration, colour
  // strings, variables) and opens the catalogue with QVSET.
  void start_catalogue();
  // Appends records to the open catalogue; values are cut or padded.
  void add_zip(const std::string& name, const std::string& disk, const std::string& type = "",
               const std::string& description = "", const std::string& zip_size = "   1k",
               const std::string& real_size = "   2k", const std::string& files = "  1");
  void add_free_zip();
  void add_file(const std::string& zip, const std::string& disk, const std::string& name);
  void add_free_file();
  void add_disk(const std::string& disk, const std::string& size = "1.44M",
                const std::string& used = " 100k", const std::string& remain = "1324k");
  void add_free_disk();

  // Replaces the drives (app keeps referring to `dos`, which is reassigned in
  // place); `current` is the zero-based current drive. Writes to host files
  // made through the drives go through `files` (e.g. `faulty`).
  void map_drives(dos::DriveTable drives, int current = 0,
                  FileSystem& files = host_file_system());

  ScriptedKeys& keys() { return h.keys; }
  Screen& screen() { return h.console.screen(); }
  // CP437 text of the screen at (row, col).
  std::string text(int row, int col, int length) const {
    return h.console.screen().text(row, col, length);
  }
  std::string row(int r) const { return h.console.screen().text(r); }
  Attr attr(int row, int col) const { return h.console.screen().at(row, col).attr; }
  // The attribute of the standard pair of a colour string.
  static Attr colour(const std::string& colour_string);
};

}  // namespace tbx::test
