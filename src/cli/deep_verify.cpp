// verify --deep: each medium in turn in drive A:, every member of every
// archive read and decompressed (deep_check_diskette). A line per archive on
// standard output, or one JSON object per archive; a summary per medium;
// the progress line of update on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/deep_check.h"
#include "cli/commands.h"
#include "cli/engine.h"
#include "cli/held_checks.h"
#include "cli/media.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "core/text.h"

namespace tbx::cli {
namespace {

using unzip::Status;

const char* status_word(Status s) {
  switch (s) {
    case Status::Good: return "good";
    case Status::Damaged: return "damaged";
    case Status::Unreadable: return "unreadable";
    case Status::NotTested: return "not tested";
  }
  return "";
}

// "12 members: 11 good, 1 damaged", "1 member: 1 not tested".
std::string member_counts(const DeepVerdict& v) {
  std::string parts;
  auto add = [&parts](long n, const char* what) {
    if (n > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  add(v.good, "good");
  add(v.damaged, "damaged");
  add(v.unreadable, "unreadable");
  add(v.not_tested, "not tested");
  return counted(v.members, "member") + (parts.empty() ? "" : ": " + parts);
}

std::string disk_list(const std::vector<int>& disks) {
  std::string text;
  for (int d : disks) text += (text.empty() ? "" : ", ") + std::to_string(d);
  return text;
}

class DeepLines final : public DeepObserver {
 public:
  DeepLines(ProgressLine& line, std::string head, std::string tail, std::string who, int disk,
            std::string medium, bool json)
      : line_(line), head_(std::move(head)), tail_(std::move(tail)), who_(std::move(who)),
        disk_(disk), medium_(std::move(medium)), json_(json) {}

  void archive_begins(int, const std::string&) override { show(true); }
  void member_done(const unzip::Result&) override {
    ++members_done;
    show();
  }
  void archive_ends(int, const DeepVerdict& v) override {
    ++archives_done;
    line_.clear();
    if (json_) write_json(v);
    else write_text(v);
    std::fflush(stdout);
    show();
  }

  long archives_before = 0, members_before = 0;  // of the media done before
  long archives_done = 0, members_done = 0;      // of this medium

 private:
  void say(const DeepVerdict& v, const std::string& what) {
    std::printf("%s  %s  %s\n", who_.c_str(), archive_name(v.name).c_str(), what.c_str());
  }
  void write_text(const DeepVerdict& v) {
    if (v.status == Status::Good && v.not_tested == 0) {
      say(v, v.members == 0 ? "no members" : counted(v.good, "member") + " good");
      return;
    }
    say(v, v.status == Status::Good ? member_counts(v)
                                    : std::string(status_word(v.status)) + ": " + member_counts(v));
    for (const DeepProblem& p : v.problems) say(v, p.member.empty() ? p.what : p.member + ": " + p.what);
    if (!v.copies.empty())
      say(v, std::string(v.copies.size() == 1 ? "a copy is on disk " : "copies are on disks ") +
                 disk_list(v.copies));
  }
  void write_json(const DeepVerdict& v) {
    std::string out = "{\"medium\":" + json_string(medium_) +
                      ",\"disk\":" + (disk_ > 0 ? std::to_string(disk_) : "null") +
                      ",\"archive\":" + json_string(archive_name(v.name)) +
                      ",\"status\":" + json_string(status_word(v.status)) +
                      ",\"members\":" + std::to_string(v.members) +
                      ",\"good\":" + std::to_string(v.good) +
                      ",\"damaged\":" + std::to_string(v.damaged) +
                      ",\"unreadable\":" + std::to_string(v.unreadable) +
                      ",\"not_tested\":" + std::to_string(v.not_tested) + ",\"problems\":[";
    for (std::size_t i = 0; i < v.problems.size(); ++i) {
      const DeepProblem& p = v.problems[i];
      out += std::string(i ? "," : "") + "{\"member\":" +
             (p.member.empty() ? std::string("null") : json_string(p.member)) +
             ",\"status\":" + json_string(status_word(p.status)) + ",\"what\":" + json_string(p.what) + "}";
    }
    out += "],\"copies\":[" + disk_list(v.copies) + "]}";
    std::printf("%s\n", out.c_str());
  }
  void show(bool now = false) {
    line_.show(head_, medium_,
               "  " + counted(archives_before + archives_done, "archive") + ", " +
                   counted(members_before + members_done, "member") +
                   (tail_.empty() ? "" : "  " + tail_),
               now);
  }

  ProgressLine& line_;
  std::string head_, tail_, who_;
  int disk_;
  std::string medium_;
  bool json_;
};

}  // namespace

int run_deep_verify(const Options& options, Session& session) {
  const auto media = media_of(options, session, "verify");
  if (!media) return 2;
  Engine engine(session);
  // A box can be tested before it was ever catalogued.
  engine.allow_no_catalogue();
  const int status = engine.run([&](App& app) {
    ProcScope proc(app, "QVDVE");
    const bool json = options.format == Format::Json;
    ProgressLine line(true);
    long failed = 0, bad = 0, archives = 0, members = 0;
    const MediaCount count(media->size());
    for (std::size_t i = 0; i < media->size(); ++i) {
      const Medium& medium = (*media)[i];
      const std::string name = medium_name(medium);
      const std::string head = count.head(i);
      const std::string tail = count.left(i);
      line.show(head, name, tail.empty() ? "" : "  " + tail, true);
      const std::string why = insert(app, medium);
      if (!why.empty()) {
        line.clear();
        std::fprintf(stderr, "tambrix: %s: %s\n", name.c_str(), why.c_str());
        ++failed;
        continue;
      }
      const int number = known_number(app, options.disk);
      app.DNUM = number > 0 ? right_aligned(number, 3) : "";
      const std::string who = number > 0 ? "disk " + std::to_string(number) : name;
      DeepLines seen(line, head, tail, who, number, name, json);
      seen.archives_before = archives;
      seen.members_before = members;
      const DeepTotals t = deep_check_diskette(app, seen);
      archives += seen.archives_done;
      members += seen.members_done;
      bad += t.damaged + t.unreadable;
      line.clear();
      if (!json) {
        std::string summary = name + (number > 0 ? "  disk " + std::to_string(number) : "") + "  " +
                              counted(t.archives, "archive") + ": " + std::to_string(t.good) +
                              " good, " + std::to_string(t.damaged) + " damaged, " +
                              std::to_string(t.unreadable) + " unreadable";
        if (t.not_tested > 0) summary += ", " + std::to_string(t.not_tested) + " not tested";
        if (t.members_not_tested > 0)
          summary += "; " + counted(t.members_not_tested, "member") + " not tested";
        std::printf("%s\n", summary.c_str());
      }
      std::fflush(stdout);
    }
    line.clear();
    return failed > 0 || bad > 0 ? 1 : 0;
  });
  record_held_checks(session, engine.held_checks());
  return status;
}

}  // namespace tbx::cli
