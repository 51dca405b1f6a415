// verify: each medium goes through the same work as V on the disk screen;
// every difference is a line on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "cli/commands.h"
#include "cli/engine.h"
#include "cli/held_checks.h"
#include "cli/media.h"
#include "cli/progress.h"
#include "core/core.h"
#include "core/identity.h"
#include "core/text.h"
#include "platform/cp437.h"

namespace tbx::cli {
namespace {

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
  void damaged(int, const std::string& name, const std::string& why) override { say(name, why); }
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

int run_verify(const Options& options, Session& session) {
  if (options.deep) return run_deep_verify(options, session);
  const auto media = media_of(options, session, "verify");
  if (!media) return 2;
  Engine engine(session);
  const int status = engine.run([&](App& app) {
    ProcScope proc(app, "QVDVE");
    long differences = 0, failed = 0;
    for (const Medium& medium : *media) {
      const std::string name = medium_name(medium);
      std::string why = insert(app, medium);
      const int number = why.empty() ? known_number(app, options.disk) : 0;
      if (why.empty() && number == 0)
        why = dos::volume_serial(app.dos, 1)
                  ? "has no ZIP-nnn label and its serial is not in the catalogue: give its "
                    "number with --disk"
                  : "has no ZIP-nnn label: give its number with --disk";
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
      record_verification(app, app.DNUM, false,
                          seen.differences == 0 ? "all files verified"
                                                : counted(seen.differences, "difference"));
      if (seen.differences == 0) std::printf("%s  disk %d  all files verified\n", name.c_str(), number);
      std::fflush(stdout);
    }
    return differences > 0 || failed > 0 ? 1 : 0;
  });
  record_held_checks(session, engine.held_checks());
  return status;
}

}  // namespace tbx::cli
