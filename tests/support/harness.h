// Runs the program, or single procedures, headless in a scratch directory:
// scripted keys, a virtual clock, and the screen's cells to assert on.
#pragma once

#include <filesystem>
#include <string>

#include "core/app.h"
#include "dos/dos.h"
#include "platform/headless.h"
#include "platform/input.h"
#include "platform/table.h"

namespace tbx::test {

// A fresh directory that is the working directory while the object lives.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

struct Harness {
  explicit Harness(bool colour = true);

  ScratchDir dir;
  Headless h;
  Input input{h.console};
  Database db;
  dos::Dos dos{dos::default_drives(), 2};
  App app{h.console, input, db, dos};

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
