// update and verify: each medium (a folder, a FAT image or a diskette
// device) is put in drive A: of the command's own drives and goes through
// the same work as U and V on the disk screen; only the disk number's source
// and what shows progress differ.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "cli/commands.h"
#include "cli/engine.h"
#include "core/core.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "platform/cp437.h"

namespace tbx::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHighestDisk = 999;
constexpr std::string_view kLabelPrefix = "ZIP-";
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

struct Medium {
  std::string given;  // the path as typed, for messages
  dos::DriveMapping mapping;
};

// The drive a medium path stands for: a folder, or an image (any regular
// file, whatever its name, or a block device). nullopt with `why` set when
// the path cannot be a medium.
std::optional<dos::DriveMapping> medium_mapping(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = errno == ENOENT ? "does not exist" : std::string(std::strerror(errno));
    return std::nullopt;
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    const fs::path real = fs::canonical(path, ec);
    return dos::DriveMapping{dos::DriveMapping::Kind::Folder, ec ? path : real.string(), false,
                             false};
  }
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    const fs::path full = fs::absolute(path, ec).lexically_normal();
    return dos::DriveMapping{dos::DriveMapping::Kind::Image, ec ? path : full.string(), false,
                             false};
  }
  why = "is neither a folder, a disk image nor a diskette device";
  return std::nullopt;
}

// Every medium, or nullopt after a message for the first that cannot be one:
// bad input changes nothing.
std::optional<std::vector<Medium>> media_of(const Options& options, const Session& session,
                                            const char* command) {
  std::vector<Medium> media;
  for (const std::string& given : options.media) {
    std::string why;
    // Taken from where the program was started: the catalogue directory is
    // the working directory now.
    fs::path path = expand_home(given);
    if (path.is_relative()) path = fs::path(session.start_dir) / path;
    auto mapping = medium_mapping(path.lexically_normal().string(), why);
    if (!mapping) {
      std::fprintf(stderr, "tambrix: %s: %s %s\n", command, printable(given).c_str(), why.c_str());
      return std::nullopt;
    }
    media.push_back({given, *mapping});
  }
  return media;
}

// The disk number a label of exactly "ZIP-" and three digits carries, 0 for
// any other label (stricter than GET_LBL, which takes "ZIP-7" as 7: a box
// catalogued from the command line trusts only the labels it would write).
int labelled_number(std::string_view label) {
  if (!label.starts_with(kLabelPrefix) || label.size() < 7) return 0;
  int value = 0;
  for (char c : label.substr(4, 3)) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  for (char c : label.substr(7))
    if (c != ' ') return 0;
  return value;
}

// Puts the medium in drive A: and reads it as logging the drive does. The
// reason the medium cannot be read, or "" when it can.
std::string insert(App& app, const Medium& medium) {
  dos::DriveTable drives{};
  drives[0] = medium.mapping;
  app.dos = dos::Dos(drives, 0);
  app.DSEL = 1;
  app.DDRV = "A:";
  app.DPTH = "\\";
  app.XVOL = false;  // the number's source is the command's own
  dos::DRSTAT(app.dos, 0);
  switch (dos::DRSTAT(app.dos, 0)) {
    case 0:
    case 1: break;
    case 2: return "not ready (no medium)";
    case 3: return "not a DOS diskette";
    default: return "cannot be read";
  }
  DSK_DAT(app);
  if (app.DNZF == 0) return "no .ZIP files in its root";
  return "";
}

// "1 archive", "12 archives".
std::string counted(long n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string medium_name(const Medium& m) { return printable(m.given); }

std::string archive_name(const std::string& cp437) { return cp437::to_utf8(cp437); }

// The progress of a command on standard error, when it is a terminal: one
// line redrawn in place.
class ProgressLine {
 public:
  explicit ProgressLine(bool on) : on_(on && ::isatty(STDERR_FILENO) == 1) {}
  bool on() const { return on_; }
  void show(const std::string& text, bool now = false) {
    if (!on_) return;
    const auto t = Clock::now();
    if (!now && t - drawn_ < kRedrawEvery) return;
    drawn_ = t;
    std::string line = text.substr(0, 200);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
  }
  // Takes the line away before anything else is written.
  void clear() {
    if (!on_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }

 private:
  bool on_;
  Clock::time_point drawn_{};
};

// What the command line sees of the update of one medium.
class UpdateObserver final : public PassObserver {
 public:
  // The progress line reads "HEAD  N archives, M files  TAIL".
  UpdateObserver(App& app, ProgressLine& line, std::string head, std::string tail,
                 std::string medium)
      : app_(app), line_(line), head_(std::move(head)), tail_(std::move(tail)),
        medium_(std::move(medium)) {}

  void status(std::string_view code) override {
    // TEMP holds the archive just read when its records are written.
    if (code == "UPDA") files += app_.db.area("TEMP").reccount();
  }
  // Before an archive is read the line is always up to date: the read may
  // take long on a slow medium.
  void archive_begins(int, const std::string&) override { show(true); }
  void unreadable(int, const std::string& name, int DERR) override {
    line_.clear();
    std::fprintf(stderr, "tambrix: %s: %s: %s, skipped\n", medium_.c_str(),
                 archive_name(name).c_str(),
                 std::string(message_text(read_error_code(DERR))).c_str());
    ++skipped;
  }
  void archive_ends(int, const std::string&, bool failed) override {
    if (!failed) ++archives;
    show();
  }

  long archives = 0, files = 0, skipped = 0;
  long archives_before = 0, files_before = 0;  // of the media done before

 private:
  void show(bool now = false) {
    line_.show(head_ + "  " + counted(archives_before + archives, "archive") + ", " +
                   counted(files_before + files, "file") + (tail_.empty() ? "" : "  " + tail_),
               now);
  }
  App& app_;
  ProgressLine& line_;
  std::string head_;
  std::string tail_;
  std::string medium_;
};

// What the command line sees of the verification of one medium: every
// difference, one line each, on standard output.
class VerifyObserver final : public PassObserver {
 public:
  VerifyObserver(std::string medium, std::string disk) : medium_(std::move(medium)), disk_(std::move(disk)) {}
  void status(std::string_view) override {}
  void archive_begins(int, const std::string&) override {}
  void unreadable(int, const std::string& name, int DERR) override {
    say(name, "cannot be read: " + std::string(message_text(read_error_code(DERR))));
  }
  void archive_ends(int, const std::string&, bool) override {}
  void not_catalogued(int, const std::string& name, bool catalogued) override {
    say(name, catalogued ? "has no entries in the catalogue under disk " + disk_
                         : "is not in the catalogue under disk " + disk_);
  }
  void entry_differs(int, const std::string& name, long position, const std::string& on_disk,
                     const std::string& in_catalogue) override {
    const std::string there = trimmed_right(in_catalogue).empty()
                                  ? "nothing in the catalogue"
                                  : cp437::to_utf8(trimmed_right(in_catalogue)) + " in the catalogue";
    say(name, "entry " + std::to_string(position) + ": " +
                  cp437::to_utf8(trimmed_right(on_disk)) + " on the diskette, " + there);
  }
  void say(const std::string& name, const std::string& what) {
    std::printf("%s  %s  %s\n", medium_.c_str(), archive_name(name).c_str(), what.c_str());
    ++differences;
  }

  long differences = 0;

 private:
  std::string medium_;
  std::string disk_;
};

std::string left_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld left", s / 60, s % 60);
  return text;
}

// The archives of disk DNUM in the catalogue that are not in DDIR.
std::vector<std::string> missing_from_diskette(App& app) {
  std::vector<std::string> out;
  WorkArea& zips = app.db.area("ZIPS");
  zips.set_order(2);
  for (bool found = zips.seek(app.DNUM); found && !zips.eof() && zips.field("ZDN0") == app.DNUM;
       zips.skip(1)) {
    const std::string name = trimmed_right(zips.field("ZNAM")) + ".ZIP";
    bool there = false;
    for (const std::string& entry : app.DDIR) there = there || entry == name;
    if (!there) out.push_back(name);
  }
  zips.set_order(1);
  return out;
}

}  // namespace

int run_update(const Options& options, Session& session) {
  const auto media = media_of(options, session, "update");
  if (!media) return 2;
  Engine engine(session);
  return engine.run([&](App& app) {
    ProcScope proc(app, "QVDUP");
    ProgressLine line(!options.quiet);
    const bool per_medium = !options.quiet && !line.on();
    long done = 0, failed = 0, archives = 0, files = 0;
    const auto started = Clock::now();
    for (std::size_t i = 0; i < media->size(); ++i) {
      const Medium& medium = (*media)[i];
      const std::string name = medium_name(medium);
      const std::string head =
          "[" + std::to_string(i + 1) + "/" + std::to_string(media->size()) + "] " + name;
      std::string tail;
      if (i > 0) {
        const double per = std::chrono::duration<double>(Clock::now() - started).count() /
                           static_cast<double>(i);
        tail = left_text(per * static_cast<double>(media->size() - i));
      }
      line.show(head + (tail.empty() ? "" : "  " + tail), true);
      std::string why = insert(app, medium);
      int number = options.disk;
      const std::string label = dos::GETVOL(app.dos, 1);
      if (why.empty() && number == 0) number = labelled_number(label);
      if (why.empty() && number == 0) {
        number = next_disk_number(app);
        if (number > kHighestDisk) why = "no disk number is left (999 are taken)";
      }
      if (!why.empty()) {
        line.clear();
        std::fprintf(stderr, "tambrix: %s: %s\n", name.c_str(), why.c_str());
        ++failed;
        continue;
      }
      app.DNUM = right_aligned(number, 3);
      if (options.label && labelled_number(label) != number) {
        PUT_LBL(app);
        if (app.DVOL.empty()) {
          line.clear();
          std::fprintf(stderr, "tambrix: %s: the label ZIP-%03d could not be written\n",
                       name.c_str(), number);
        }
      }
      UpdateObserver seen(app, line, head, tail, name);
      seen.archives_before = archives;
      seen.files_before = files;
      update_catalogue(app, seen);
      archives += seen.archives;
      files += seen.files;
      ++done;
      if (per_medium)
        std::printf("disk %3d  %s  %s, %s\n", number, name.c_str(),
                    counted(seen.archives, "archive").c_str(), counted(seen.files, "file").c_str());
      std::fflush(stdout);
    }
    line.clear();
    if (!options.quiet)
      std::printf("%ld of %zu media catalogued%s: %s, %s\n", done, media->size(),
                  failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "",
                  counted(archives, "archive").c_str(), counted(files, "file").c_str());
    return failed > 0 ? 1 : 0;
  });
}

int run_verify(const Options& options, Session& session) {
  const auto media = media_of(options, session, "verify");
  if (!media) return 2;
  Engine engine(session);
  return engine.run([&](App& app) {
    ProcScope proc(app, "QVDVE");
    long differences = 0, failed = 0;
    for (const Medium& medium : *media) {
      const std::string name = medium_name(medium);
      std::string why = insert(app, medium);
      int number = options.disk;
      if (why.empty() && number == 0) number = labelled_number(dos::GETVOL(app.dos, 1));
      if (why.empty() && number == 0) why = "has no ZIP-nnn label: give its number with --disk";
      if (!why.empty()) {
        std::fprintf(stderr, "tambrix: %s: %s\n", name.c_str(), why.c_str());
        ++failed;
        continue;
      }
      app.DNUM = right_aligned(number, 3);
      VerifyObserver seen(name, std::to_string(number));
      verify_catalogue(app, seen);
      for (const std::string& gone : missing_from_diskette(app))
        seen.say(gone, "is in the catalogue under disk " + std::to_string(number) +
                           " but not on the diskette");
      differences += seen.differences;
      if (seen.differences == 0) std::printf("%s  disk %d  all files verified\n", name.c_str(), number);
      std::fflush(stdout);
    }
    return differences > 0 || failed > 0 ? 1 : 0;
  });
}

int run_command(const Options& options, Session& session) {
  switch (options.command) {
    case Command::Update: return run_update(options, session);
    case Command::Verify: return run_verify(options, session);
    case Command::Find: return run_find(options, session);
    case Command::Export: return run_export(options, session);
    case Command::Screen: break;
  }
  return 2;
}

}  // namespace tbx::cli
