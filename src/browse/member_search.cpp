#include "browse/member_search.h"

#include <algorithm>
#include <array>

#include "browse/match_reading.h"
#include "core/catalogue.h"
#include "core/text.h"
#include "platform/cp437.h"

namespace tbx {
namespace {

using match_reading::ArchiveFields;
using match_reading::ArchiveReader;
using match_reading::FilesReader;
using match_reading::KeptMatches;
using match_reading::kZipsByName;
using match_reading::set_path;

constexpr std::size_t kZnamWidth = 8;
constexpr std::size_t kDiskWidth = 3;
constexpr std::size_t kFnamWidth = 12;
constexpr int kFilesByName = 3;  // FILES order UPPER(FNAM)+FDN0+FZIP

const std::string& free_name() {
  static const std::string name = free_fill(8);
  return name;
}

ArchiveFields archive_fields(App& app, const std::string& key) { return ArchiveReader(app).fields(key); }

// The name a member is matched by: for a path pattern its whole path, else
// the part after its last "/".
std::string_view matched_text(const NamePattern& pattern, std::string_view path) {
  if (pattern.whole_path) return path;
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

enum class Verdict { No, Yes, Ask };

// What FNAM alone (as stored or as the name index folds it) tells of a
// member: FNAM is the whole name when it is shorter than its field and
// plain ASCII (a longer name is cut, another character may stand as "?"),
// and then decides a pattern that asks for no path; otherwise the member
// table must be asked.
Verdict by_part_name(const NamePattern& pattern, std::string_view fnam) {
  if (fnam.starts_with(free_name())) return Verdict::No;
  while (!fnam.empty() && fnam.back() == ' ') fnam.remove_suffix(1);
  if (fnam.empty()) return Verdict::No;  // a directory entry
  if (pattern.whole_path || fnam.size() >= kFnamWidth) return Verdict::Ask;
  for (char c : fnam)
    if (c < 0x20 || c > 0x7E || c == '?') return Verdict::Ask;
  return pattern.matches(fnam) ? Verdict::Yes : Verdict::No;
}

// The readers a search keeps for its length.
struct Readers {
  explicit Readers(App& app) : files(app), members(app), member_area(app.db.area(kMembersArea)) {}
  FilesReader files;
  MemberReader members;
  WorkArea& member_area;
  // Set for a pass through FILES in record order.
  std::optional<ForwardMembers> forward;
  // Whether the member table has a record beside FILES record `recno`
  // (none in a catalogue from before it, or past its end).
  bool member_beside(std::uint32_t recno) const {
    return member_area.used() && recno <= member_area.reccount();
  }
};

// Whether a member matches where FNAM (`name`) alone cannot tell, with a
// member record beside it: the name the member table keeps (`kept`) is
// tried first; only when it and FNAM disagree must the record be checked
// against its FILES record (`checks`: whether it holds the member's facts).
template <class Checks>
bool decided_by_kept_name(const NamePattern& pattern, std::string_view name,
                          const std::optional<std::string>& kept, Checks checks) {
  // A directory entry, whose FNAM is blank, is no file to find.
  const bool by_name = kept && !kept->ends_with('/') && pattern.matches(matched_text(pattern, *kept));
  const bool by_fnam = pattern.matches_member(name);
  if (by_name == by_fnam) return by_name;
  return checks() ? by_name : by_fnam;
}

// Whether the member the FILES area stands on matches, where FNAM alone
// cannot tell: by its exact name where the member table has it, else by
// FNAM. `part`: the FILES record's fields, which are read only when the
// two names disagree.
bool member_decided(Readers& readers, const NamePattern& pattern, std::uint32_t recno,
                    std::string_view name, const std::function<PartMember()>& part) {
  if (!readers.member_beside(recno)) return pattern.matches_member(name);
  MemberReader& members = readers.members;
  const auto kept = readers.forward ? readers.forward->name_at(recno) : members.name_at(recno);
  return decided_by_kept_name(pattern, name, kept, [&] {
    return (readers.forward ? readers.forward->facts(recno, part()) : members.facts(recno, part())).has_value();
  });
}

bool member_decided_here(Readers& readers, const NamePattern& pattern) {
  const FilesReader& f = readers.files;
  const std::string name = f.files.field(f.name);
  std::string zip, disk, csz, rsz, date, time;
  return member_decided(readers, pattern, f.files.recno(), name, [&] {
    zip = f.files.field(f.zip), disk = f.files.field(f.disk), csz = f.files.field(f.csz),
    rsz = f.files.field(f.rsz), date = f.files.field(f.date), time = f.files.field(f.time);
    return PartMember{zip, disk, name, csz, rsz, date, time};
  });
}

// The member fields of the FILES record in hand, its exact facts with them;
// its archive's fields are the caller's.
CatalogueMatch member_fields(Readers& readers) {
  const FilesReader& f = readers.files;
  CatalogueMatch m;
  m.recno = f.files.recno();
  m.disk = f.files.field(f.disk);
  m.zip = f.files.field(f.zip);
  m.name = f.files.field(f.name);
  m.csz = f.files.field(f.csz);
  m.rsz = f.files.field(f.rsz);
  m.date = f.files.field(f.date);
  m.time = f.files.field(f.time);
  if (readers.member_beside(m.recno))
    m.exact = readers.members.facts(m.recno, {m.zip, m.disk, m.name, m.csz, m.rsz, m.date, m.time});
  set_path(m);
  return m;
}

// Counts the records read and calls `tick` every kTickRecords of them.
struct Ticker {
  const std::function<void()>& tick;
  std::uint32_t read = 0;
  void step() {
    if (++read % kTickRecords == 0 && tick) tick();
  }
};

// One of the two orders a pattern is looked up in: the names lead their keys.
struct Part {
  const char* alias;
  int order;
  std::size_t name_width;  // the name at the start of the key
  bool archives;
};
constexpr Part kMembers{"FILES", kFilesByName, kFnamWidth, false};  // FNAM, FDN0, FZIP
constexpr Part kArchives{"ZIPS", kZipsByName, kZnamWidth, true};    // ZNAM, ZDN0

// The bytes every key of a match begins with in the part's order; nullopt
// when no entry of the part can match.
std::optional<std::string> range_start(const NamePattern& pattern, const Part& part) {
  if (!part.archives) return pattern.prefix;
  if (pattern.whole_path) return std::nullopt;
  // ZNAM holds no dot: only the part of the fixed start before it is sought.
  std::string start = pattern.prefix.substr(0, pattern.prefix.find('.'));
  if (start.size() > kZnamWidth) return std::nullopt;
  return start;
}

// `width` bytes of `key` from `at`, or what there is of them.
std::string_view key_part(std::string_view key, std::size_t at, std::size_t width) {
  return at < key.size() ? key.substr(at, width) : std::string_view();
}

enum class Entry { Outside, Other, Match, Ask };

// What the entry with this key is: past the range of the fixed start, in it
// but no match (a free record, a detached zip record, another name), a
// match, or a member whose exact name decides. Only the key is read, and
// nothing is copied: the name index holds the names folded as DOS folds
// them, which a pattern's ASCII matches as it stands.
Entry classify(const NamePattern& pattern, const Part& part, const std::string& start,
               std::string_view key) {
  const std::string_view name = key_part(key, 0, part.name_width);
  if (!name.starts_with(start)) return Entry::Outside;
  static const std::string detached = free_fill(kDiskWidth);
  if (part.archives) {
    if (name == free_name() || key_part(key, kZnamWidth, kDiskWidth) == detached ||
        !pattern.matches_archive(name))
      return Entry::Other;
    return Entry::Match;
  }
  switch (by_part_name(pattern, name)) {
    case Verdict::No: return Entry::Other;
    case Verdict::Yes: return Entry::Match;
    case Verdict::Ask: return Entry::Ask;
  }
  return Entry::Other;
}

// A part's work area in the part's order, with its range.
struct Walk {
  App& app;
  const NamePattern& pattern;
  const Part& part;
  WorkArea& area;
  std::optional<std::string> start;
  Ticker& ticker;
  Readers readers;

  Walk(App& app_, const NamePattern& pattern_, const Part& part_, Ticker& ticker_)
      : app(app_), pattern(pattern_), part(part_), area(app_.db.area(part_.alias)),
        start(range_start(pattern_, part_)), ticker(ticker_), readers(app_) {
    area.set_order(part.order);
  }

  Entry here() {
    ticker.step();
    const Entry e = classify(pattern, part, *start, area.key());
    if (e != Entry::Ask) return e;
    return member_decided_here(readers, pattern) ? Entry::Match : Entry::Other;
  }
  // To the first entry of the range; false when it has none.
  bool to_start() {
    if (!start) return false;
    if (!start->empty()) return area.seek(*start);
    area.go_top();
    return !area.eof();
  }
  // From the entry the area stands on forward to a match; false when the
  // range or the table ends first.
  bool match_from_here() {
    for (; !area.eof(); area.skip(1)) {
      const Entry e = here();
      if (e == Entry::Outside) return false;
      if (e == Entry::Match) return true;
    }
    return false;
  }
  // From the entry the area stands on back to a match.
  bool match_from_here_back() {
    for (;;) {
      if (area.eof()) return false;
      const Entry e = here();
      if (e == Entry::Outside) return false;
      if (e == Entry::Match) return true;
      area.skip(-1);
      if (area.bof()) return false;
    }
  }
  bool first() { return to_start() && match_from_here(); }
  bool last() {
    if (!start) return false;
    if (start->empty()) {
      area.go_bottom();
      return match_from_here_back();
    }
    // The end of a range cannot be sought: it is walked to from its start.
    std::uint32_t last_match = 0;
    for (bool found = first(); found; found = match_from_here()) {
      last_match = area.recno();
      area.skip(1);
    }
    if (last_match == 0) return false;
    area.go_to(last_match);
    return true;
  }
  bool after(std::uint32_t recno) {
    if (!start) return false;
    area.go_to(recno);
    area.skip(1);
    return match_from_here();
  }
  bool before(std::uint32_t recno) {
    if (!start) return false;
    area.go_to(recno);
    area.skip(-1);
    return !area.bof() && match_from_here_back();
  }
};

CatalogueMatch match_of(App& app, const Part& part) {
  return part.archives ? archive_match(app) : member_match(app);
}

// Every member record in record order, each passed to `seen` with whether
// it matches (free records are skipped), until `seen` returns false. For a
// pattern without a fixed start: one pass through FILES and, beside it, the
// member table, both read from front to back.
void scan_members_by_record(App& app, const NamePattern& pattern, std::uint32_t after,
                            const std::function<bool(WorkArea& files, bool matches)>& seen,
                            Ticker& ticker) {
  Readers readers(app);
  WorkArea& files = readers.files.files;
  const int fnam = readers.files.name;
  files.set_order(0);
  if (after == 0) {
    files.go_top();
  } else {
    files.go_to(after);
    files.skip(1);
  }
  for (; !files.eof(); files.skip(1)) {
    ticker.step();
    const std::string name = files.field(fnam);
    if (name.starts_with(free_name())) continue;
    const Verdict v = by_part_name(pattern, name);
    const bool matches =
        v == Verdict::Yes || (v == Verdict::Ask && member_decided_here(readers, pattern));
    if (!seen(files, matches)) return;
  }
}

// The members part of for_each_match for a pattern with a fixed start: the
// name index walked from the start kBatch entries at a time; the FILES
// records of a batch's candidates, and the member records beside them,
// read in record order (records close together in one run) and decided;
// the batch's matches then passed on in the index's order. Each archive is
// looked up once.
std::uint64_t scan_members_from_start(App& app, const NamePattern& pattern,
                                      const std::function<bool(const CatalogueMatch&)>& found,
                                      Ticker& ticker) {
  constexpr std::size_t kBatch = 256;
  constexpr std::size_t kNone = SIZE_MAX;
  Walk walk(app, pattern, kMembers, ticker);
  Readers& readers = walk.readers;
  MemberReader& members = readers.members;
  ArchiveReader archives(app, true);
  struct Candidate {
    std::uint32_t recno;
    std::uint32_t place;  // in the index's order
    bool ask;             // decided by its exact name
  };
  std::vector<Candidate> batch;
  std::vector<std::uint32_t> recnos;
  std::vector<std::uint8_t> beside;  // the batch's member records, copied
  std::vector<std::size_t> beside_at;  // by candidate: where its record is in `beside`
  // The batch's matches by place, each object filled again in the next
  // batch so that its texts keep their room.
  std::vector<CatalogueMatch> matches(kBatch);
  std::vector<bool> kept(kBatch);
  std::string archive_key;
  std::uint64_t count = 0;
  bool more = walk.to_start();
  while (more) {
    batch.clear();
    while (more && batch.size() < kBatch) {
      ticker.step();
      const Entry e = classify(pattern, kMembers, *walk.start, walk.area.key());
      if (e == Entry::Outside) break;
      if (e != Entry::Other)
        batch.push_back({walk.area.recno(), static_cast<std::uint32_t>(batch.size()), e == Entry::Ask});
      walk.area.skip(1);
      more = !walk.area.eof();
    }
    if (batch.size() < kBatch) more = false;
    std::sort(batch.begin(), batch.end(), [](const Candidate& a, const Candidate& b) { return a.recno < b.recno; });
    recnos.clear();
    for (const Candidate& c : batch) recnos.push_back(c.recno);
    // Each visit below meets the records in the candidates' order.
    const auto candidate_of = [&](std::size_t& k, std::uint32_t recno) {
      while (batch[k].recno < recno) ++k;
      return k;
    };
    beside.clear();
    beside_at.assign(batch.size(), kNone);
    std::size_t member_length = 0;
    if (readers.member_area.used() && readers.member_area.reccount() > 0) {
      std::size_t k = 0;
      readers.member_area.read_each(recnos, [&](const RecordView& r) {
        const auto bytes = r.bytes();
        member_length = bytes.size();
        beside_at[candidate_of(k, r.recno())] = beside.size();
        beside.insert(beside.end(), bytes.begin(), bytes.end());
        return true;
      });
    }
    std::fill(kept.begin(), kept.end(), false);
    std::size_t k = 0;
    const FilesReader& f = readers.files;
    f.files.read_each(recnos, [&](const RecordView& r) {
      const Candidate& c = batch[candidate_of(k, r.recno())];
      const std::size_t at = beside_at[k];
      const std::span<const std::uint8_t> record =
          at == kNone ? std::span<const std::uint8_t>() : std::span(beside.data() + at, member_length);
      const std::string_view name = r.field(f.name);
      if (c.ask) {
        const bool decided =
            at == kNone ? pattern.matches_member(name)
                        : decided_by_kept_name(pattern, name, members.name_of(record), [&] {
                            return members.facts(record, f.part_of(r)).has_value();
                          });
        if (!decided) return true;
      }
      CatalogueMatch& m = matches[c.place];
      kept[c.place] = true;
      f.fill(r, m);
      if (at != kNone)
        m.exact = members.facts(record, f.part_of(r));
      else
        m.exact.reset();
      set_path(m);
      archive_key.assign(m.zip).append(m.disk);
      const ArchiveFields& a = archives.fields(archive_key);
      m.type = a.type;
      m.description = a.description;
      m.files = a.files;
      return true;
    });
    for (std::size_t place = 0; place < batch.size(); ++place) {
      if (!kept[place]) continue;
      ++count;
      if (!found(matches[place])) return count;
    }
  }
  return count;
}

// The members part of for_each_match: through the name index from the
// fixed start, or in record order and then sorted into the index's order.
std::uint64_t scan_members(App& app, const NamePattern& pattern,
                           const std::function<bool(const CatalogueMatch&)>& found, Ticker& ticker) {
  if (!pattern.prefix.empty()) return scan_members_from_start(app, pattern, found, ticker);
  std::uint64_t count = 0;
  // One pass through FILES in large runs keeps what each match shows, behind
  // its key in the name index; the matches are then put in the index's order
  // (equal keys in record order) and shown from what was kept, no record read
  // twice.
  Readers readers(app);
  readers.forward.emplace(readers.members);
  ArchiveReader archives(app);
  KeptMatches kept(archives, readers.files);
  readers.files.files.scan([&](const RecordView& r) {
    ticker.step();
    const std::string_view name = r.field(readers.files.name);
    if (name.starts_with(free_name())) return true;
    const Verdict v = by_part_name(pattern, name);
    if (v == Verdict::Yes) {
      kept.add(r);
    } else if (v == Verdict::Ask &&
               member_decided(readers, pattern, r.recno(), name, [&] { return readers.files.part_of(r); })) {
      kept.add(r);
      // The member record was just read for its name: its facts come with it.
      if (readers.forward->holds(r.recno()))
        kept.know_last(readers.forward->facts(r.recno(), readers.files.part_of(r)));
    }
    return true;
  });
  kept.read_exact(readers.members);
  CatalogueMatch m;
  for (const std::uint32_t i : kept.in_name_order()) {
    ++count;
    kept.fill(i, m);
    if (!found(m)) break;
  }
  return count;
}

std::uint64_t scan_archives(App& app, const NamePattern& pattern,
                            const std::function<bool(const CatalogueMatch&)>& found, Ticker& ticker) {
  Walk walk(app, pattern, kArchives, ticker);
  std::uint64_t count = 0;
  for (bool more = walk.first(); more; more = walk.match_from_here()) {
    ++count;
    if (!found(archive_match(app))) break;
    walk.area.skip(1);
  }
  return count;
}

// Keeps the tables' orders and records, and the selected work area, for the
// length of one search call.
struct KeepTables {
  explicit KeepTables(App& app)
      : app_(app), selected_(app.db.current().number()), files_(app.db.area("FILES")),
        zips_(app.db.area("ZIPS")) {}
  ~KeepTables() { app_.db.select(selected_); }
  KeepTables(const KeepTables&) = delete;
  KeepTables& operator=(const KeepTables&) = delete;

 private:
  App& app_;
  int selected_;
  KeepPlace files_;
  KeepPlace zips_;
};

}  // namespace

bool member_matches(App& app, const NamePattern& pattern) {
  WorkArea& files = app.db.area("FILES");
  const Verdict v = by_part_name(pattern, files.field("FNAM"));
  if (v != Verdict::Ask) return v == Verdict::Yes;
  Readers readers(app);
  return member_decided_here(readers, pattern);
}

CatalogueMatch member_match(App& app) {
  Readers readers(app);
  CatalogueMatch m = member_fields(readers);
  ArchiveFields archive = archive_fields(app, m.zip + m.disk);
  m.type = std::move(archive.type);
  m.description = std::move(archive.description);
  m.files = std::move(archive.files);
  return m;
}

CatalogueMatch archive_match(App& app) {
  WorkArea& zips = app.db.area("ZIPS");
  CatalogueMatch m;
  m.archive = true;
  m.recno = zips.recno();
  m.disk = zips.field("ZDN0");
  m.zip = zips.field("ZNAM");
  m.csz = zips.field("ZCSZ");
  m.rsz = zips.field("ZRSZ");
  m.type = zips.field("ZTYP");
  m.description = zips.field("ZDES");
  m.files = zips.field("ZNOF");
  m.figures = exact_archive(app, m.recno);
  return m;
}

std::uint64_t for_each_match(App& app, const NamePattern& pattern, MatchKinds kinds,
                             const std::function<bool(const CatalogueMatch&)>& found,
                             const std::function<void()>& tick) {
  KeepTables keep(app);
  bool go_on = true;
  auto pass_on = [&](const CatalogueMatch& m) { return go_on = found(m); };
  Ticker ticker{tick};
  std::uint64_t count = 0;
  if (kinds != MatchKinds::Archives) count += scan_members(app, pattern, pass_on, ticker);
  if (go_on && kinds != MatchKinds::Members) count += scan_archives(app, pattern, pass_on, ticker);
  return count;
}

MatchCursor::MatchCursor(App& app, NamePattern pattern, MatchKinds kinds, std::function<void()> tick)
    : app_(app), pattern_(std::move(pattern)), kinds_(kinds), tick_(std::move(tick)) {}

std::optional<CatalogueMatch> MatchCursor::end(bool last) {
  KeepTables keep(app_);
  Ticker ticker{tick_};
  const std::array<const Part*, 2> parts = last ? std::array{&kArchives, &kMembers}
                                                : std::array{&kMembers, &kArchives};
  for (const Part* part : parts) {
    if (kinds_ == (part->archives ? MatchKinds::Members : MatchKinds::Archives)) continue;
    Walk walk(app_, pattern_, *part, ticker);
    if (last ? walk.last() : walk.first()) return match_of(app_, *part);
  }
  return std::nullopt;
}

std::optional<CatalogueMatch> MatchCursor::after(const CatalogueMatch& m) {
  KeepTables keep(app_);
  Ticker ticker{tick_};
  const Part& part = m.archive ? kArchives : kMembers;
  if (Walk(app_, pattern_, part, ticker).after(m.recno)) return match_of(app_, part);
  // The archives follow the members.
  if (!m.archive && kinds_ == MatchKinds::Both && Walk(app_, pattern_, kArchives, ticker).first())
    return archive_match(app_);
  return std::nullopt;
}

std::optional<CatalogueMatch> MatchCursor::before(const CatalogueMatch& m) {
  KeepTables keep(app_);
  Ticker ticker{tick_};
  const Part& part = m.archive ? kArchives : kMembers;
  if (Walk(app_, pattern_, part, ticker).before(m.recno)) return match_of(app_, part);
  if (m.archive && kinds_ == MatchKinds::Both && Walk(app_, pattern_, kMembers, ticker).last())
    return member_match(app_);
  return std::nullopt;
}

MatchTally::MatchTally(App& app, NamePattern pattern, MatchKinds kinds)
    : app_(app), pattern_(std::move(pattern)), kinds_(kinds),
      archives_part_(kinds == MatchKinds::Archives) {}

bool MatchTally::read_on(std::uint32_t entries) {
  if (done_) return true;
  KeepTables keep(app_);
  const std::function<void()> no_tick;
  Ticker ticker{no_tick};
  while (!done_ && entries > 0) {
    bool inside = false;
    if (!archives_part_ && pattern_.prefix.empty()) {
      // No fixed start: FILES in record order, a slice at a time.
      scan_members_by_record(app_, pattern_, recno_, [&](WorkArea& files, bool matches) {
        recno_ = files.recno();
        if (matches) {
          ++matches_;
          ++disks_[files.field("FDN0")].files;
        }
        return --entries > 0;
      }, ticker);
      WorkArea& files = app_.db.area("FILES");
      inside = entries == 0 && recno_ < files.reccount();
    } else {
      Walk walk(app_, pattern_, archives_part_ ? kArchives : kMembers, ticker);
      if (!started_) {
        started_ = true;
        inside = walk.to_start();
      } else {
        walk.area.go_to(recno_);
        walk.area.skip(1);
        inside = !walk.area.eof();
      }
      for (; inside && entries > 0; --entries) {
        const std::string key = walk.area.key();
        Entry e = classify(pattern_, walk.part, *walk.start, key);
        if (e == Entry::Outside) {
          inside = false;
          break;
        }
        if (e == Entry::Ask) e = member_decided_here(walk.readers, pattern_) ? Entry::Match : Entry::Other;
        recno_ = walk.area.recno();
        if (e == Entry::Match) {
          ++matches_;
          if (archives_part_)
            ++disks_[std::string(key_part(key, kZnamWidth, kDiskWidth))].archives;
          else
            ++disks_[std::string(key_part(key, kFnamWidth, kDiskWidth))].files;
        }
        walk.area.skip(1);
        if (walk.area.eof()) inside = false;
      }
    }
    if (!inside) {
      // The part is read: the archives follow the members.
      if (!archives_part_ && kinds_ == MatchKinds::Both) {
        archives_part_ = true;
        started_ = false;
        recno_ = 0;
      } else {
        done_ = true;
      }
    }
  }
  return done_;
}

}  // namespace tbx
