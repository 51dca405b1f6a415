// update: each medium goes through the same work as U on the disk screen;
// only the disk number's source and what shows progress differ.
//
// The run is planned before anything is written (update_plan.h): every
// medium is read for its label and serial, then numbered, so that copies of
// one diskette are catalogued once, a stranger carrying a known number is
// refused, and the same command run again after a kill numbers every medium
// as the uninterrupted run did. Labels are the owner's: --label writes ZIP-nnn
// only where there is none or a ZIP-nnn one, --relabel over any.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "cli/commands.h"
#include "cli/engine.h"
#include "cli/media.h"
#include "cli/progress.h"
#include "cli/update_plan.h"
#include "core/core.h"
#include "core/identity.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "platform/cp437.h"

namespace tbx::cli {
namespace {


// What the command line sees of the update of one medium.
class UpdateObserver final : public PassObserver {
 public:
  // The progress line reads "HEAD NAME  N archives, M files  TAIL".
  UpdateObserver(App& app, ProgressLine& line, std::string head, std::string name,
                 std::string tail)
      : app_(app), line_(line), head_(std::move(head)), name_(std::move(name)),
        tail_(std::move(tail)) {}

  void status(std::string_view code) override {
    // TEMP holds the archive just read when its records are written.
    if (code == "UPDA") files += app_.db.area("TEMP").reccount();
  }
  // Before an archive is read the line is always up to date: the read may
  // take long on a slow medium.
  void archive_begins(int, const std::string&) override { show(true); }
  void unreadable(int, const std::string& name, int DERR) override {
    line_.clear();
    std::fprintf(stderr, "tambrix: %s: %s: %s, skipped\n", name_.c_str(),
                 archive_name(name).c_str(),
                 std::string(message_text(read_error_code(DERR))).c_str());
    ++skipped;
  }
  void damaged(int, const std::string& name, const std::string& why) override {
    line_.clear();
    std::fprintf(stderr, "tambrix: %s: %s: %s, skipped\n", name_.c_str(),
                 archive_name(name).c_str(), why.c_str());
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
    line_.show(head_, name_,
               "  " + counted(archives_before + archives, "archive") + ", " +
                   counted(files_before + files, "file") + (tail_.empty() ? "" : "  " + tail_),
               now);
  }
  App& app_;
  ProgressLine& line_;
  std::string head_;
  std::string name_;
  std::string tail_;
};

std::string zip_label(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "ZIP-%03d", number);
  return text;
}

std::string shown(const std::string& cp437) { return printable(cp437::to_utf8(cp437)); }

// Reads every medium's label and serial, as the plan needs them.
std::vector<MediumFacts> read_media(App& app, const std::vector<Medium>& media,
                                    ProgressLine& line) {
  std::vector<MediumFacts> out;
  for (std::size_t i = 0; i < media.size(); ++i) {
    MediumFacts facts;
    facts.name = medium_name(media[i]);
    line.show("reading labels [" + std::to_string(i + 1) + "/" + std::to_string(media.size()) +
                  "] ",
              facts.name, "", i == 0);
    facts.why = insert(app, media[i]);
    if (facts.why.empty()) {
      facts.label = trimmed_right(dos::GETVOL(app.dos, 1));
      facts.serial = dos::volume_serial(app.dos, 1);
    }
    out.push_back(std::move(facts));
  }
  return out;
}

CatalogueFacts catalogue_facts(App& app) {
  return {[&app](std::uint32_t serial) { return disk_of_serial(app, serial); },
          [&app](int number) { return disk_identity(app, right_aligned(number, 3)); },
          [&app](int number) { return disk_number_taken(app, number); }};
}

// Writes ZIP-nnn as --label and --relabel ask; what the result line says of
// the label ("" nothing).
std::string label_medium(App& app, const Options& options, ProgressLine& line,
                         const std::string& name, int number) {
  if (!options.label && !options.relabel) return "";
  const std::string label = trimmed_right(dos::GETVOL(app.dos, 1));
  const bool owners = !label.empty() && labelled_number(label) == 0;
  if (owners && !options.relabel) return "label " + shown(label) + " kept";
  if (labelled_number(label) == number) return "";
  PUT_LBL(app);
  if (app.DVOL.empty()) {
    line.clear();
    std::fprintf(stderr, "tambrix: %s: the label %s could not be written\n", name.c_str(),
                 zip_label(number).c_str());
    return "";
  }
  return label.empty() ? "" : "label " + shown(label) + " replaced by " + zip_label(number);
}

}  // namespace

int run_update(const Options& options, Session& session) {
  const auto media = media_of(options, session, "update");
  if (!media) return 2;
  Engine engine(session);
  return engine.run([&](App& app) {
    ProcScope proc(app, "QVDUP");
    ProgressLine line(!options.quiet);
    // Each medium's result, above the progress line while it goes on.
    auto result = [&](const std::string& text) {
      if (options.quiet) return;
      line.clear();
      std::printf("%s\n", text.c_str());
      std::fflush(stdout);
    };
    auto failure = [&](const std::string& name, const std::string& why) {
      line.clear();
      std::fprintf(stderr, "tambrix: %s: %s\n", name.c_str(), why.c_str());
    };

    std::vector<MediumFacts> facts = read_media(app, *media, line);
    const std::vector<PlannedMedium> plan =
        plan_run(facts, options.disk, options.replace, catalogue_facts(app));

    long done = 0, failed = 0, copies = 0, archives = 0, files = 0;
    const MediaCount count(media->size());
    for (std::size_t i = 0; i < media->size(); ++i) {
      const Medium& medium = (*media)[i];
      const std::string& name = facts[i].name;
      const PlannedMedium& p = plan[i];
      if (!facts[i].why.empty() || !p.refusal.empty()) {
        failure(name, facts[i].why.empty() ? p.refusal : facts[i].why);
        ++failed;
        continue;
      }
      if (p.same_as >= 0) {
        const auto& first = facts[static_cast<std::size_t>(p.same_as)];
        result("disk " + right_aligned(plan[static_cast<std::size_t>(p.same_as)].number, 3) +
               "  " + name + "  the same diskette as " + first.name + " (serial " +
               dos::serial_text(*facts[i].serial) + "), catalogued once");
        ++copies;
        continue;
      }
      const std::string head = count.head(i);
      const std::string tail = count.left(i);
      line.show(head, name, tail.empty() ? "" : "  " + tail, true);
      // The medium may have changed since it was read: it is read again.
      if (std::string why = insert(app, medium); !why.empty()) {
        failure(name, why);
        ++failed;
        continue;
      }
      // A folder diskette catalogued is given a serial, by which it is known again.
      dos::give_volume_serial(app.dos, 1);
      app.DNUM = right_aligned(p.number, 3);
      std::string notes = label_medium(app, options, line, name, p.number);
      if (p.also_known_as != 0)
        notes += (notes.empty() ? "" : ", ") + std::string("also disk ") +
                 std::to_string(p.also_known_as) + " in the catalogue";

      UpdateObserver seen(app, line, head, name, tail);
      seen.archives_before = archives;
      seen.files_before = files;
      update_catalogue(app, seen, medium.given);
      archives += seen.archives;
      files += seen.files;
      ++done;
      result("disk " + right_aligned(p.number, 3) + "  " + name + "  " +
             counted(seen.archives, "archive") + ", " + counted(seen.files, "file") +
             (notes.empty() ? "" : ", " + notes));
    }
    line.clear();
    if (!options.quiet) {
      std::string also;
      if (failed > 0) also += ", " + std::to_string(failed) + " failed";
      if (copies > 0) also += ", " + std::to_string(copies) + " the same diskette as another";
      std::printf("%ld of %zu media catalogued%s: %s, %s\n", done, media->size(), also.c_str(),
                  counted(archives, "archive").c_str(), counted(files, "file").c_str());
    }
    return failed > 0 ? 1 : 0;
  });
}

}  // namespace tbx::cli
