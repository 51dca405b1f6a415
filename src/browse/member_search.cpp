#include "browse/member_search.h"

#include <array>
#include <unordered_map>

#include "core/catalogue.h"
#include "core/text.h"
#include "diskette/diskette.h"
#include "dos/dos.h"
#include "platform/cp437.h"

namespace tbx {
namespace {

constexpr std::size_t kBaseWidth = 8;
constexpr std::size_t kExtensionWidth = 3;
constexpr std::size_t kZnamWidth = 8;
constexpr std::size_t kDiskWidth = 3;
constexpr std::size_t kFnamWidth = 12;
constexpr int kFilesByName = 3;  // FILES order UPPER(FNAM)+FDN0+FZIP
constexpr int kZipsByName = 1;   // ZIPS order ZNAM+ZDN0

bool wildcard(char c) { return c == '*' || c == '?'; }

// What a member's match takes from its archive's record.
struct ArchiveFields {
  std::string type, description, files;
};

// The archive fields of the zip record ZNAM+ZDN0 = `key`, blanks when there
// is none. ZIPS keeps its order and record.
ArchiveFields archive_fields(App& app, const std::string& key) {
  WorkArea& zips = app.db.area("ZIPS");
  KeepPlace keep(zips);
  zips.set_order(kZipsByName);
  if (zips.seek(key)) return {zips.field("ZTYP"), zips.field("ZDES"), zips.field("ZNOF")};
  return {std::string(4, ' '), std::string(36, ' '), std::string(3, ' ')};
}

// The member fields of the FILES record in hand; its archive's fields are
// the caller's.
CatalogueMatch member_fields(WorkArea& files) {
  CatalogueMatch m;
  m.recno = files.recno();
  m.disk = files.field("FDN0");
  m.zip = files.field("FZIP");
  m.name = files.field("FNAM");
  m.csz = files.field("FCSZ");
  m.rsz = files.field("FRSZ");
  m.date = files.field("FDAT");
  m.time = files.field("FTIM");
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
  // ZNAM holds no dot: only the part of the fixed start before it is sought.
  std::string start = pattern.prefix.substr(0, pattern.prefix.find('.'));
  if (start.size() > kZnamWidth) return std::nullopt;
  return start;
}

// `width` bytes of `key` from `at`, or what there is of them.
std::string_view key_part(std::string_view key, std::size_t at, std::size_t width) {
  return at < key.size() ? key.substr(at, width) : std::string_view();
}

enum class Entry { Outside, Other, Match };

// What the entry with this key is: past the range of the fixed start, in it
// but no match (a free record, a detached zip record, another name), or a
// match. Only the key is read, and nothing is copied: the name index holds
// the names folded as a pattern matches them.
Entry classify(const NamePattern& pattern, const Part& part, const std::string& start,
               std::string_view key) {
  const std::string_view name = key_part(key, 0, part.name_width);
  if (!name.starts_with(start)) return Entry::Outside;
  static const std::string free_name = free_fill(kBaseWidth);
  static const std::string detached = free_fill(kDiskWidth);
  if (part.archives) {
    if (name == free_name || key_part(key, kZnamWidth, kDiskWidth) == detached ||
        !pattern.matches_archive(name))
      return Entry::Other;
  } else if (name.starts_with(free_name) || !pattern.matches_folded(name)) {
    return Entry::Other;
  }
  return Entry::Match;
}

// A part's work area in the part's order, with its range.
struct Walk {
  const NamePattern& pattern;
  const Part& part;
  WorkArea& area;
  std::optional<std::string> start;
  Ticker& ticker;

  Walk(App& app, const NamePattern& pattern_, const Part& part_, Ticker& ticker_)
      : pattern(pattern_), part(part_), area(app.db.area(part_.alias)),
        start(range_start(pattern_, part_)), ticker(ticker_) {
    area.set_order(part.order);
  }

  Entry here() {
    ticker.step();
    return classify(pattern, part, *start, area.key());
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

std::uint64_t scan_part(App& app, const NamePattern& pattern, const Part& part,
                        const std::function<bool(const CatalogueMatch&)>& found, Ticker& ticker) {
  Walk walk(app, pattern, part, ticker);
  // Matches come in name order, an archive's members scattered among them:
  // each archive is looked up once.
  std::unordered_map<std::string, ArchiveFields> archives;
  auto match_here = [&] {
    if (part.archives) return archive_match(app);
    CatalogueMatch m = member_fields(walk.area);
    const std::string zip_key = m.zip + m.disk;
    auto it = archives.find(zip_key);
    if (it == archives.end()) it = archives.emplace(zip_key, archive_fields(app, zip_key)).first;
    m.type = it->second.type;
    m.description = it->second.description;
    m.files = it->second.files;
    return m;
  };
  std::uint64_t count = 0;
  // The key holds the folded name first: names are tested without reading
  // their records, and only a match is read whole.
  for (bool more = walk.first(); more; more = walk.match_from_here()) {
    ++count;
    if (!found(match_here())) break;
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

bool NamePattern::matches_member(std::string_view fnam) const {
  return matches_folded(cp437::to_upper(fnam));
}

bool NamePattern::matches_folded(std::string_view name) const {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return !name.empty() && compiled.matches(name);
}

bool NamePattern::matches_archive(std::string_view znam) const {
  const std::string name = trimmed_right(znam);
  return !name.empty() && compiled.matches(cp437::to_upper(name) + ".ZIP");
}

std::optional<NamePattern> parse_name_pattern(std::string_view typed, std::string* error) {
  auto refuse = [&](std::string why) -> std::optional<NamePattern> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  const std::string text = cp437::to_upper(trimmed_right(typed));
  if (text.empty()) return refuse("an empty name");
  const auto dot = text.find('.');
  if (dot != std::string::npos && text.find('.', dot + 1) != std::string::npos)
    return refuse("more than one dot");
  for (char c : text) {
    if (c != '.' && !wildcard(c) && !dos_name_byte(static_cast<unsigned char>(c)))
      return refuse("a character no DOS name holds");
  }
  const std::string_view base = std::string_view(text).substr(0, dot);
  const std::string_view extension =
      dot == std::string::npos ? std::string_view() : std::string_view(text).substr(dot + 1);
  if (base.empty()) return refuse("no name before the dot");
  if (base.size() > kBaseWidth) return refuse("a name longer than 8 characters");
  if (extension.size() > kExtensionWidth) return refuse("an extension longer than 3 characters");

  NamePattern pattern{text, text.substr(0, text.find_first_of("*?")), dos::NameMask(text)};
  // A longer stored name is cut to 8 before its dot is looked for, so a full
  // name of 8 bytes may be followed by anything: the start ends there.
  if (base.size() == kBaseWidth && pattern.prefix.size() > kBaseWidth)
    pattern.prefix.resize(kBaseWidth);
  return pattern;
}

CatalogueMatch member_match(App& app) {
  CatalogueMatch m = member_fields(app.db.area("FILES"));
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
  if (kinds != MatchKinds::Archives) count += scan_part(app, pattern, kMembers, pass_on, ticker);
  if (go_on && kinds != MatchKinds::Members)
    count += scan_part(app, pattern, kArchives, pass_on, ticker);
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
    Walk walk(app_, pattern_, archives_part_ ? kArchives : kMembers, ticker);
    bool inside = false;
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
      const Entry e = classify(pattern_, walk.part, *walk.start, key);
      if (e == Entry::Outside) {
        inside = false;
        break;
      }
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
    if (!inside) {
      // The part is read: the archives follow the members.
      if (!archives_part_ && kinds_ == MatchKinds::Both) {
        archives_part_ = true;
        started_ = false;
      } else {
        done_ = true;
      }
    }
  }
  return done_;
}

}  // namespace tbx
