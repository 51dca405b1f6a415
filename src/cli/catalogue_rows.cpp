#include "cli/catalogue_rows.h"

#include <unistd.h>

#include <filesystem>
#include <set>

#include "cli/engine.h"
#include "core/catalogue.h"
#include "core/identity.h"
#include "core/text.h"
#include "platform/cp437.h"

namespace tbx::cli {
namespace {

constexpr std::size_t kZnamWidth = 8;
constexpr std::size_t kDiskWidth = 3;

std::optional<unsigned> two_digits(std::string_view text, std::size_t at) {
  if (text.size() < at + 2 || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' ||
      text[at + 1] > '9')
    return std::nullopt;
  return static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0'));
}

}  // namespace

long disk_value(std::string_view disk) {
  long value = -1;
  for (char c : disk) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return -1;
    value = (value < 0 ? 0 : value * 10) + (c - '0');
  }
  return value;
}

Value disk_cell(std::string_view disk) {
  const long value = disk_value(disk);
  return value >= 0 ? Value::num(value) : Value::of(utf8_field(disk));
}

std::string archive_file(std::string_view znam) { return utf8_field(znam) + ".ZIP"; }

std::optional<std::uint64_t> bytes_of_size_text(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.size() < 2 || text.back() != 'b') return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<std::string> iso_of_part(std::string_view date, std::string_view time) {
  if (date.size() != 8 || date[2] != '-' || date[5] != '-' || time.size() != 8 || time[2] != ':' ||
      time[5] != ':')
    return std::nullopt;
  const auto month = two_digits(date, 0), day = two_digits(date, 3), year = two_digits(date, 6);
  const auto hours = two_digits(time, 0), minutes = two_digits(time, 3), seconds = two_digits(time, 6);
  if (!month || !day || !year || !hours || !minutes || !seconds) return std::nullopt;
  // The texts hold what a DOS date and time word held: the fields fit them.
  const unsigned full_year = *year >= 80 ? 1900 + *year : 2000 + *year;
  if (*month > 15 || *day > 31 || *hours > 31 || *minutes > 63 || *seconds > 62 || *seconds % 2 != 0)
    return std::nullopt;
  const auto dos_date = static_cast<std::uint16_t>((full_year - 1980) << 9 | *month << 5 | *day);
  const auto dos_time = static_cast<std::uint16_t>(*hours << 11 | *minutes << 5 | *seconds / 2);
  if (!valid_date_time(dos_date, dos_time)) return std::nullopt;
  return iso_date_time(dos_date, dos_time);
}

std::optional<std::string> iso_of(const MemberFacts& member) {
  if (!valid_date_time(member.date, member.time)) return std::nullopt;
  return iso_date_time(member.date, member.time);
}

const DiskNames& DiskNamer::of(const std::string& disk) {
  auto it = known_.find(disk);
  if (it != known_.end()) return it->second;
  DiskNames names;
  // The diskette identity table: its label and the medium it was last read from.
  if (const auto identity = disk_identity(app_, disk)) {
    if (!identity->label.empty()) names.label = cp437::to_utf8(identity->label);
    if (!identity->medium.empty()) names.medium = identity->medium;
  }
  return known_.emplace(disk, std::move(names)).first->second;
}

std::vector<Value> identity_values(App& app, const std::string& disk) {
  const DiskIdentity id = disk_identity(app, disk).value_or(DiskIdentity{});
  std::vector<Value> row;
  row.push_back(id.serial ? Value::of(dos::serial_text(*id.serial)) : Value::none());
  auto text_of = [](const std::string& text, bool cp437) {
    return text.empty() ? Value::none() : Value::of(cp437 ? utf8_field(text) : text);
  };
  row.push_back(text_of(id.label, true));
  row.push_back(text_of(id.medium, false));  // UTF-8 already
  for (const std::string& text : {id.first_catalogued, id.last_updated, id.last_verified,
                                  id.verification, id.last_deep_check, id.deep_result})
    row.push_back(text_of(text, true));
  if (id.deep_counts) {
    for (const long archives : {id.deep_counts->good, id.deep_counts->damaged,
                                id.deep_counts->unreadable})
      row.push_back(Value::num(archives));
  } else {
    row.insert(row.end(), 3, Value::none());
  }
  return row;
}

MemberRow member_row(const CatalogueMatch& m) {
  MemberRow row;
  row.disk = m.disk;
  row.archive = archive_file(m.zip);
  row.path = m.path;
  if (m.exact) {
    row.size = m.exact->uncompressed;
    row.compressed = m.exact->compressed;
    row.crc = m.exact->crc32;
    row.method = m.exact->method;
    row.modified = iso_of(*m.exact);
  } else {
    row.size = bytes_of_size_text(m.rsz);
    row.compressed = bytes_of_size_text(m.csz);
    row.modified = iso_of_part(m.date, m.time);
  }
  return row;
}

ArchiveRow archive_row(App& app) {
  WorkArea& zips = app.db.area("ZIPS");
  ArchiveRow row;
  row.disk = zips.field("ZDN0");
  row.archive = archive_file(zips.field("ZNAM"));
  row.type = utf8_field(zips.field("ZTYP"));
  row.description = utf8_field(zips.field("ZDES"));
  if (const auto figures = exact_archive(app, zips.recno())) {
    row.zip_size = figures->size;
    row.size = figures->total;
    row.files = figures->members;
    return row;
  }
  row.zip_size = bytes_of_size_text(zips.field("ZCSZ"));
  row.size = bytes_of_size_text(zips.field("ZRSZ"));
  const std::string count = zips.field("ZNOF");
  if (disk_value(count) >= 0) {
    row.files = static_cast<std::uint64_t>(disk_value(count));
  } else {
    // "***": the field overflowed, the archive did not. FILES has a record
    // for each of its members.
    WorkArea& files = app.db.area("FILES");
    const int order = files.order();
    const std::uint32_t at = files.recno();
    files.set_order(1);
    const std::string key = padded(zips.field("ZNAM"), kZnamWidth) + padded(row.disk, kDiskWidth);
    std::uint64_t n = 0;
    for (bool more = files.seek(key); more && !files.eof() && files.key() == key; files.skip(1)) ++n;
    files.set_order(order);
    files.go_to(at);
    if (n > 0) row.files = n;
  }
  return row;
}

int over_catalogues(const Options& options, Session& first,
                    const std::function<void(App& app, const std::string& name)>& work,
                    bool* opened) {
  namespace fs = std::filesystem;
  int status = 0;
  if (opened) *opened = false;
  auto read = [&](Session& session, const std::string& name) {
    Engine engine(session);
    const int s = engine.run([&](App& app) {
      if (opened) *opened = true;
      work(app, name);
      return 0;
    });
    if (status == 0) status = s;
  };
  std::set<std::string> seen{first.catalogue_dir};
  read(first, options.catalogue.value_or("."));
  for (const std::string& name : options.more_catalogues) {
    if (output_failed()) break;
    // A relative -C is taken from where the program was started.
    if (::chdir(first.start_dir.c_str()) != 0) break;
    std::error_code ec;
    const std::string dir = fs::weakly_canonical(fs::path(expand_home(name)), ec).string();
    if (!ec && !seen.insert(dir).second) continue;
    Options one = options;
    one.catalogue = name;
    one.more_catalogues.clear();
    int why = 0;
    std::optional<Session> session = prepare_session(one, why);
    if (!session) {
      if (status == 0) status = why;
      continue;
    }
    read(*session, name);
  }
  return status;
}

}  // namespace tbx::cli
