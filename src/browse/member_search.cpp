#include "browse/member_search.h"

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

// Puts a table back in the order and on the record it had.
class KeepPlace {
 public:
  explicit KeepPlace(WorkArea& area) : area_(area), order_(area.order()), recno_(area.recno()) {}
  ~KeepPlace() {
    area_.set_order(order_);
    area_.go_to(recno_);
  }
  KeepPlace(const KeepPlace&) = delete;
  KeepPlace& operator=(const KeepPlace&) = delete;

 private:
  WorkArea& area_;
  int order_;
  std::uint32_t recno_;
};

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

std::uint64_t members(App& app, const NamePattern& pattern,
                      const std::function<bool(const CatalogueMatch&)>& found, Ticker& ticker) {
  WorkArea& files = app.db.area("FILES");
  files.set_order(kFilesByName);
  if (pattern.prefix.empty())
    files.go_top();
  else if (!files.seek(pattern.prefix))
    return 0;
  const std::string free_name = free_fill(kBaseWidth);
  // Matches come in name order, an archive's members scattered among them:
  // each archive is looked up once.
  std::unordered_map<std::string, ArchiveFields> archives;
  std::uint64_t count = 0;
  // The key holds the folded name first: names are tested without reading
  // their records, and only a match is read whole.
  for (; !files.eof(); files.skip(1)) {
    ticker.step();
    const std::string key = files.key();
    const std::string_view name = std::string_view(key).substr(0, kFnamWidth);
    if (!name.starts_with(pattern.prefix)) break;
    if (name.starts_with(free_name) || !pattern.matches_folded(name)) continue;
    ++count;
    CatalogueMatch m = member_fields(files);
    const std::string zip_key = m.zip + m.disk;
    auto it = archives.find(zip_key);
    if (it == archives.end()) it = archives.emplace(zip_key, archive_fields(app, zip_key)).first;
    m.type = it->second.type;
    m.description = it->second.description;
    m.files = it->second.files;
    if (!found(m)) break;
  }
  return count;
}

std::uint64_t archives(App& app, const NamePattern& pattern,
                       const std::function<bool(const CatalogueMatch&)>& found, Ticker& ticker) {
  WorkArea& zips = app.db.area("ZIPS");
  zips.set_order(kZipsByName);
  // ZNAM holds no dot: only the part of the fixed start before it is sought.
  const std::string start = pattern.prefix.substr(0, pattern.prefix.find('.'));
  if (start.size() > kZnamWidth) return 0;
  if (start.empty())
    zips.go_top();
  else if (!zips.seek(start))
    return 0;
  const std::string free_name = free_fill(kZnamWidth);
  const std::string detached = free_fill(kDiskWidth);
  std::uint64_t count = 0;
  for (; !zips.eof(); zips.skip(1)) {
    ticker.step();
    const std::string znam = zips.field("ZNAM");
    if (!znam.starts_with(start)) break;
    if (znam == free_name || zips.field("ZDN0") == detached || !pattern.matches_archive(znam))
      continue;
    ++count;
    if (!found(archive_match(app))) break;
  }
  return count;
}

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
  const int selected = app.db.current().number();
  KeepPlace keep_files(app.db.area("FILES"));
  KeepPlace keep_zips(app.db.area("ZIPS"));
  bool go_on = true;
  auto pass_on = [&](const CatalogueMatch& m) { return go_on = found(m); };
  Ticker ticker{tick};
  std::uint64_t count = 0;
  if (kinds != MatchKinds::Archives) count += members(app, pattern, pass_on, ticker);
  if (go_on && kinds != MatchKinds::Members) count += archives(app, pattern, pass_on, ticker);
  app.db.select(selected);
  return count;
}

}  // namespace tbx
