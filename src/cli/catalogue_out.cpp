// find and export: the catalogue on standard output, as text for people or
// as CSV and JSON Lines for machines, in UTF-8. Machines get what the
// member and archive tables know exactly (sizes in bytes, the CRC-32, the
// method, ISO 8601 times, whole names with their paths) and nothing
// (null, an empty CSV field) where only a rounded Part text is known.
// export --format sqlite is in sqlite_export.cpp, find --dupes in dupes.cpp.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browse/member_search.h"
#include "cli/catalogue_out.h"
#include "cli/catalogue_rows.h"
#include "cli/commands.h"
#include "cli/engine.h"
#include "cli/output.h"
#include "core/catalogue.h"
#include "core/identity.h"
#include "core/text.h"
#include "platform/cp437.h"

namespace tbx::cli {
namespace {

bool is_free(std::string_view field) {
  return !field.empty() && field.find_first_not_of(kFree) == std::string_view::npos;
}

// The columns of a table, with the catalogue's first when several are read.
std::vector<std::string> columns(const Options& options, std::vector<std::string> names) {
  if (several_catalogues(options)) names.insert(names.begin(), "catalogue");
  return names;
}
void add_catalogue(const Options& options, std::vector<Value>& row, const std::string& name) {
  if (several_catalogues(options)) row.insert(row.begin(), Value::of(printable(name)));
}

struct DiskCount {
  long files = 0;
  long archives = 0;
};

const std::vector<std::string> kFindColumns = {"disk",   "archive",     "file",  "size",
                                               "compressed", "crc",     "method", "modified",
                                               "type",   "description", "label", "medium"};

// CP437 bytes appended as UTF-8 (printable ASCII is the same in both); how
// many characters they are.
std::size_t append_cp437(std::string& out, std::string_view bytes) {
  cp437::append_to_utf8(out, bytes);
  return bytes.size();
}

// A field's text without the blanks around it (as utf8_field), appended;
// how many characters it is.
std::size_t append_field(std::string& out, std::string_view cp437) {
  while (!cp437.empty() && cp437.front() == ' ') cp437.remove_prefix(1);
  while (!cp437.empty() && cp437.back() == ' ') cp437.remove_suffix(1);
  return append_cp437(out, cp437);
}

// Blanks after text of `characters` characters, up to `width`.
void pad(std::string& out, std::size_t characters, std::size_t width) {
  if (characters < width) out.append(width - characters, ' ');
}

// Blanks after the UTF-8 text appended from `from` on, up to `width`
// characters (not bytes).
void fill_from(std::string& out, std::size_t from, std::size_t width) {
  std::size_t characters = 0;
  for (std::size_t i = from; i < out.size(); ++i)
    characters += (static_cast<unsigned char>(out[i]) & 0xC0) != 0x80;
  pad(out, characters, width);
}

// A match as a line for people, built in place: the disk, the archive, the
// file, its size, date and time, the archive's type and description.
void print_match_text(const Options& options, const std::string& catalogue, const CatalogueMatch& m) {
  thread_local std::string line;
  line.clear();
  if (several_catalogues(options)) line = printable(catalogue) + "  ";
  append_cp437(line, m.disk);
  line += "  ";
  const std::size_t archive = append_field(line, m.zip);
  line += ".ZIP";
  pad(line, archive + 4, 12);
  line += "  ";
  const std::size_t from = line.size();
  line += m.archive ? std::string_view("(archive)") : std::string_view(m.path);
  fill_from(line, from, 12);
  line += "  ";
  append_cp437(line, m.archive ? m.csz : m.rsz);
  line += "  ";
  for (const auto& [text, width] : {std::pair<std::string_view, std::size_t>{m.date, 8},
                                    {m.time, 8},
                                    {m.type, 4}}) {
    pad(line, append_field(line, text), width);
    line += "  ";
  }
  append_field(line, m.description);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  write_line(line);
}

void print_match(const Options& options, RowWriter& rows, DiskNamer& names,
                 const std::string& catalogue, const CatalogueMatch& m) {
  if (options.format == Format::Text) {
    print_match_text(options, catalogue, m);
    return;
  }
  const DiskNames& disk = names.of(m.disk);
  std::vector<Value> row;
  if (m.archive) {
    const std::optional<std::uint64_t> size =
        m.figures ? std::optional(m.figures->size) : bytes_of_size_text(m.csz);
    row = {disk_cell(m.disk),    Value::of(archive_file(m.zip)), Value::none(),
           number_or_none(size), Value::none(),                  Value::none(),
           Value::none(),        Value::none()};
  } else {
    const MemberRow member = member_row(m);
    row = {disk_cell(m.disk),
           Value::of(member.archive),
           Value::of(member.path),
           number_or_none(member.size),
           number_or_none(member.compressed),
           member.crc ? Value::of(crc_text(*member.crc)) : Value::none(),
           number_or_none(member.method),
           text_or_none(member.modified)};
  }
  row.push_back(Value::of(utf8_field(m.type)));
  row.push_back(Value::of(utf8_field(m.description)));
  row.push_back(text_or_none(disk.label));
  row.push_back(text_or_none(disk.medium));
  add_catalogue(options, row, catalogue);
  rows.row(row);
}

// What the last deep check of a diskette found ("good", "damaged",
// "unreadable"), and when; "" for a diskette never checked so.
std::pair<std::string, std::string> last_deep_check(App& app, std::string_view disk) {
  const auto identity = disk_identity(app, disk);
  if (!identity) return {};
  return {cp437::to_utf8(identity->deep_result), identity->last_deep_check};
}

void print_disks(App& app, const Options& options, RowWriter& rows, const std::string& catalogue,
                 const std::map<long, DiskCount>& counts) {
  WorkArea& disks = app.db.area("DISKS");
  for (const auto& [number, count] : counts) {
    const std::string key = right_aligned(number, 3);
    std::string capacity, used, remain;
    if (disks.seek(key)) {
      capacity = utf8_field(disks.field("DSIZ"));
      used = utf8_field(disks.field("DUSE"));
      remain = utf8_field(disks.field("DRMN"));
    }
    // The label the diskette carried when it was last read, to find it by on
    // the shelf; one whose last deep check found damage is marked, to copy first.
    const auto identity = disk_identity(app, key);
    const std::string label = identity ? utf8_field(identity->label) : "";
    const std::string deep = last_deep_check(app, key).first;
    if (options.format == Format::Text) {
      char line[160];
      std::snprintf(line, sizeof line, "%s  %5s %5s %5s  %ld file%s, %ld archive%s", key.c_str(),
                    capacity.c_str(), used.c_str(), remain.c_str(), count.files,
                    count.files == 1 ? "" : "s", count.archives, count.archives == 1 ? "" : "s");
      const std::string mark =
          deep.empty() || deep == "good" ? "" : "  (" + deep + " at its last deep check)";
      write_line((several_catalogues(options) ? printable(catalogue) + "  " : std::string()) + line +
                 (label.empty() ? "" : "  " + label) + mark);
    } else {
      std::vector<Value> row = {Value::num(number),      Value::of(capacity),
                                Value::of(used),         Value::of(remain),
                                Value::num(count.files), Value::num(count.archives),
                                Value::of(label),        Value::of(deep)};
      add_catalogue(options, row, catalogue);
      rows.row(row);
    }
  }
}

std::optional<std::vector<NamePattern>> parse_patterns(const Options& options) {
  std::vector<NamePattern> patterns;
  for (const std::string& typed : options.patterns) {
    std::string why;
    auto pattern = parse_name_pattern(typed, &why);
    if (!pattern) {
      std::fprintf(stderr, "tambrix: find: '%s' is no name pattern: %s (see tambrix find --help)\n",
                   printable(typed).c_str(), why.c_str());
      return std::nullopt;
    }
    patterns.push_back(*pattern);
  }
  return patterns;
}

// export files: every member in use, an archive's members together in the
// order of its headers.
void export_files(App& app, const Options& options, RowWriter& rows, const std::string& catalogue) {
  DiskNamer names(app);
  WorkArea& files = app.db.area("FILES");
  files.set_order(1);
  std::string group;
  std::uint64_t entry = 0;
  for (files.go_top(); !files.eof() && !output_failed(); files.skip(1)) {
    if (is_free(files.field("FNAM").substr(0, 8))) continue;
    const CatalogueMatch m = member_match(app);
    const std::string key = m.zip + m.disk;
    entry = key == group ? entry + 1 : 1;
    group = key;
    const MemberRow member = member_row(m);
    const DiskNames& disk = names.of(m.disk);
    std::vector<Value> row = {disk_cell(m.disk),
                              Value::of(member.archive),
                              Value::num(entry),
                              Value::of(member.path),
                              number_or_none(member.size),
                              number_or_none(member.compressed),
                              member.crc ? Value::of(crc_text(*member.crc)) : Value::none(),
                              number_or_none(member.method),
                              text_or_none(member.modified),
                              text_or_none(disk.label),
                              text_or_none(disk.medium)};
    add_catalogue(options, row, catalogue);
    rows.row(row);
  }
}

void export_zips(App& app, const Options& options, RowWriter& rows, const std::string& catalogue) {
  DiskNamer names(app);
  WorkArea& zips = app.db.area("ZIPS");
  zips.set_order(1);
  for (zips.go_top(); !zips.eof() && !output_failed(); zips.skip(1)) {
    // Free records, and records detached from their diskette, are in no use.
    if (is_free(zips.field("ZNAM")) || is_free(zips.field("ZDN0"))) continue;
    const ArchiveRow archive = archive_row(app);
    const DiskNames& disk = names.of(archive.disk);
    std::vector<Value> row = {disk_cell(archive.disk),       Value::of(archive.archive),
                              Value::of(archive.type),       Value::of(archive.description),
                              number_or_none(archive.zip_size), number_or_none(archive.size),
                              number_or_none(archive.files), text_or_none(disk.label),
                              text_or_none(disk.medium)};
    add_catalogue(options, row, catalogue);
    rows.row(row);
  }
}

// How many archives and files each diskette holds, by disk number as stored.
std::map<std::string, DiskCount> disk_contents(App& app) {
  std::map<std::string, DiskCount> counts;
  WorkArea& zips = app.db.area("ZIPS");
  zips.set_order(2);
  for (zips.go_top(); !zips.eof(); zips.skip(1)) {
    const std::string disk = zips.field("ZDN0");
    if (!is_free(disk) && !is_free(zips.field("ZNAM"))) ++counts[disk].archives;
  }
  WorkArea& files = app.db.area("FILES");
  files.set_order(2);
  for (files.go_top(); !files.eof(); files.skip(1)) {
    const std::string disk = files.key();
    if (!is_free(disk)) ++counts[disk].files;
  }
  return counts;
}

void export_disks(App& app, const Options& options, RowWriter& rows, const std::string& catalogue) {
  const std::map<std::string, DiskCount> counts = disk_contents(app);
  WorkArea& disks = app.db.area("DISKS");
  disks.set_order(1);
  for (disks.go_top(); !disks.eof() && !output_failed(); disks.skip(1)) {
    const std::string number = disks.field("DDN0");
    if (is_free(number)) continue;
    const auto held = counts.find(number);
    const DiskCount count = held == counts.end() ? DiskCount{} : held->second;
    std::vector<Value> row = {disk_cell(number),
                              Value::of(utf8_field(disks.field("DSIZ"))),
                              Value::of(utf8_field(disks.field("DUSE"))),
                              Value::of(utf8_field(disks.field("DRMN"))),
                              Value::num(count.archives),
                              Value::num(count.files)};
    const std::vector<Value> identity = identity_values(app, number);
    row.insert(row.end(), identity.begin(), identity.end());
    add_catalogue(options, row, catalogue);
    rows.row(row);
  }
}

}  // namespace

int run_find(const Options& options, Session& session) {
  const auto patterns = parse_patterns(options);
  if (!patterns) return 2;
  if (options.dupes) return run_find_dupes(options, session, *patterns);
  std::uint64_t matches = 0;
  RowWriter rows(options.format,
                 options.disks ? columns(options, {"disk", "capacity", "used", "free", "files",
                                                   "archives", "label", "deep_result"})
                               : columns(options, kFindColumns),
                 options.bom);
  bool opened = false;
  const int status = over_catalogues(options, session, [&](App& app, const std::string& catalogue) {
    DiskNamer names(app);
    std::set<std::pair<bool, std::uint32_t>> seen;
    std::map<long, DiskCount> per_disk;
    for (const NamePattern& pattern : *patterns) {
      for_each_match(app, pattern, MatchKinds::Both, [&](const CatalogueMatch& m) {
        // A match of several patterns is shown once.
        if (patterns->size() > 1 && !seen.insert({m.archive, m.recno}).second) return true;
        ++matches;
        if (options.disks) {
          DiskCount& count = per_disk[disk_value(m.disk)];
          ++(m.archive ? count.archives : count.files);
        } else {
          print_match(options, rows, names, catalogue, m);
        }
        return !output_failed();
      });
    }
    if (options.disks) print_disks(app, options, rows, catalogue, per_disk);
  }, &opened);
  // Where no catalogue was there, no table is written either.
  if (opened && options.format != Format::Text) rows.finish();
  if (status != 0) return status;
  return matches == 0 ? 1 : 0;
}

int run_export(const Options& options, Session& session) {
  if (options.format == Format::Sqlite) return run_export_sqlite(options, session);
  const std::vector<std::string> names =
      options.table == "files"
          ? std::vector<std::string>{"disk", "archive", "entry", "file", "size", "compressed", "crc",
                                     "method", "modified", "label", "medium"}
      : options.table == "zips"
          ? std::vector<std::string>{"disk", "archive", "type", "description", "zip_size", "size",
                                     "files", "label", "medium"}
          : std::vector<std::string>{"disk", "capacity", "used", "free", "archives", "files"};
  std::vector<std::string> all = names;
  if (options.table == "disks") all.insert(all.end(), kIdentityColumns.begin(), kIdentityColumns.end());
  RowWriter rows(options.format, columns(options, all), options.bom);
  bool opened = false;
  const int status = over_catalogues(options, session, [&](App& app, const std::string& catalogue) {
    if (options.table == "files")
      export_files(app, options, rows, catalogue);
    else if (options.table == "zips")
      export_zips(app, options, rows, catalogue);
    else
      export_disks(app, options, rows, catalogue);
  }, &opened);
  if (opened) rows.finish();
  return status;
}

}  // namespace tbx::cli
