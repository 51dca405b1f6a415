// The identity table: one record per disk number, written with the disk's
// records and freed with them (identity.h). Every value read back from it
// may come from another writer: numbers and serials are parsed, never
// trusted, and a field that holds nothing sound reads as not known.
#include "core/identity.h"

#include <array>
#include <ctime>
#include <span>

#include "core/catalogue.h"
#include "core/members.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/cp437.h"

namespace tbx {
namespace {

constexpr std::size_t kDiskWidth = 3;
constexpr const char* kElided = "...";
constexpr int kHighestDisk = 999;

// The disk number text of DNUM: "7" and "  7" alike; "" when it is none.
std::string disk_key(std::string_view DNUM) {
  const std::size_t from = std::min(DNUM.find_first_not_of(' '), DNUM.size());
  const std::string digits = trimmed_right(DNUM.substr(from));
  if (digits.empty() || digits.size() > kDiskWidth) return "";
  for (char c : digits)
    if (c < '0' || c > '9') return "";
  return std::string(kDiskWidth - digits.size(), ' ') + digits;
}

bool is_free(std::string_view field) {
  return !field.empty() && field.find_first_not_of(kFree) == std::string_view::npos;
}

long count_of(std::string_view field) {
  long value = -1;
  for (char c : field) {
    if (c == ' ') continue;
    if (c < '0' || c > '9' || value > 1'000'000'000) return -1;
    value = (value < 0 ? 0 : value * 10) + (c - '0');
  }
  return value;
}

// A path longer than its field keeps its start and its end, where the
// file's own name is.
std::string fitted(std::string text, std::size_t width) {
  if (text.size() <= width) return text;
  const std::size_t keep = width - std::string_view(kElided).size();
  const std::size_t head = keep / 3;
  return text.substr(0, head) + kElided + text.substr(text.size() - (keep - head));
}

WorkArea& identities(App& app) { return app.db.area("IDENT"); }
WorkArea& media(App& app) { return app.db.area(kMediaArea); }

// A host path as the tables keep it: control bytes, which would reach a
// terminal, as "?".
std::string without_controls(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

const std::vector<FieldValue>& free_media_values() {
  static const std::string fill = free_fill(kDiskWidth);
  static const std::vector<FieldValue> values = {{"MDN0", fill}, {"MMED", ""}};
  return values;
}

// The medium of the identity the IDENT area stands on: the media table's
// exact one when it agrees with IMED, else IMED's, as UTF-8.
std::string medium_of(App& app, WorkArea& ident) {
  const std::string recorded = trimmed_right(ident.field("IMED"));
  WorkArea& side = media(app);
  const std::uint32_t recno = ident.recno();
  if (side.used() && recno >= 1 && recno <= side.reccount()) {
    side.go_to(recno);
    const std::string exact = trimmed_right(side.field("MMED"));
    if (!side.deleted() && side.field("MDN0") == ident.field("IDN0") && utf8::valid(exact) &&
        fitted(cp437::from_utf8(exact, '?'), kMediumBytes) == recorded)
      return exact;
  }
  return cp437::to_utf8(recorded);
}

// Stands on the identity of `key` in order 1; false when there is none.
bool seek_identity(WorkArea& ident, const std::string& key) {
  ident.set_order(1);
  return !key.empty() && ident.seek(key);
}

// The current record takes these values, or a new record does: the first of
// order 1 when it is free (its removal mark taken off, should a killed
// reindex have left one), else one appended.
void store(WorkArea& ident, bool existing, std::span<const FieldValue> values) {
  if (existing) {
    ident.replace(values);
    return;
  }
  ident.set_order(1);
  ident.go_top();
  if (!ident.eof() && is_free(ident.field("IDN0"))) {
    ident.recall();
    ident.replace(values);
  } else {
    ident.append(values);
  }
}

void free_record(WorkArea& ident) {
  std::vector<FieldValue> values;
  std::vector<std::string> fills;
  fills.reserve(ident.fields().size());
  for (const FieldDef& field : ident.fields())
    fills.push_back(free_fill(static_cast<std::size_t>(field.length)));
  for (std::size_t i = 0; i < fills.size(); ++i)
    values.push_back({ident.fields()[i].name, fills[i]});
  ident.replace(values);
}

}  // namespace

std::string iso_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<DiskIdentity> disk_identity(App& app, std::string_view DNUM) {
  WorkArea& ident = identities(app);
  const std::string key = disk_key(DNUM);
  if (!seek_identity(ident, key) || ident.field("IDN0") != key) return std::nullopt;
  DiskIdentity out;
  out.disk = key;
  out.serial = dos::serial_of_text(trimmed_right(ident.field("ISER")));
  out.label = trimmed_right(ident.field("ILBL"));
  out.medium = medium_of(app, ident);
  out.first_catalogued = trimmed_right(ident.field("IFST"));
  out.last_updated = trimmed_right(ident.field("IUPD"));
  out.last_verified = trimmed_right(ident.field("IVER"));
  out.verification = trimmed_right(ident.field("IVRS"));
  out.last_deep_check = trimmed_right(ident.field("IDCK"));
  out.deep_result = trimmed_right(ident.field("IDRS"));
  const long good = count_of(ident.field("IGOD")), damaged = count_of(ident.field("IDMG")),
             unreadable = count_of(ident.field("IUNR"));
  if (good >= 0 && damaged >= 0 && unreadable >= 0)
    out.deep_counts = CheckCounts{good, damaged, unreadable};
  return out;
}

namespace {

void record_check(App& app, const HeldCheck& check) {
  WorkArea& ident = identities(app);
  const bool existing = seek_identity(ident, check.disk) && ident.field("IDN0") == check.disk;
  const auto& counts = check.counts;
  const std::string good = counts ? right_aligned(counts->good, 5) : "";
  const std::string damaged = counts ? right_aligned(counts->damaged, 5) : "";
  const std::string unreadable = counts ? right_aligned(counts->unreadable, 5) : "";
  std::vector<FieldValue> values{{"IDN0", check.disk}};
  if (check.deep) {
    values.insert(values.end(), {{"IDCK", check.when}, {"IDRS", check.result}, {"IGOD", good},
                                 {"IDMG", damaged}, {"IUNR", unreadable}});
  } else {
    values.insert(values.end(), {{"IVER", check.when}, {"IVRS", check.result}});
  }
  store(ident, existing, values);
  ident.commit();
}

}  // namespace

void record_verification(App& app, std::string_view DNUM, bool deep, std::string_view result,
                         std::optional<CheckCounts> counts) {
  const std::string key = disk_key(DNUM);
  if (key.empty() || !app.db.area("DISKS").seek(key)) return;
  HeldCheck check{key, deep, std::string(result), counts, iso_time_now()};
  if (app.held_checks != nullptr)
    app.held_checks->push_back(std::move(check));
  else
    record_check(app, check);
}

void record_held_check(App& app, const HeldCheck& check) {
  if (!app.db.area("DISKS").seek(check.disk)) return;
  record_check(app, check);
}

std::optional<int> disk_of_serial(App& app, std::uint32_t serial) {
  WorkArea& ident = identities(app);
  ident.set_order(2);
  const std::string text = dos::serial_text(serial);
  std::optional<int> out;
  if (ident.seek(text) && ident.field("ISER") == text) {
    const long number = count_of(ident.field("IDN0"));
    if (number >= 1 && number <= kHighestDisk) out = static_cast<int>(number);
  }
  ident.set_order(1);
  return out;
}

bool disk_number_taken(App& app, int number) {
  const std::string key = right_aligned(number, 3);
  WorkArea& disks = app.db.area("DISKS");
  if (disks.seek(key) && disks.field("DDN0") == key) return true;
  WorkArea& ident = identities(app);
  return seek_identity(ident, key) && ident.field("IDN0") == key;
}

void store_identity(App& app, std::string_view medium) {
  const std::string key = disk_key(app.DNUM);
  if (key.empty()) return;
  const auto serial = dos::volume_serial(app.dos, app.DSEL);
  const std::string label = trimmed_right(dos::GETVOL(app.dos, app.DSEL));
  const std::string exact =
      without_controls(medium.empty() ? log_drive_medium(app) : std::string(medium));
  const std::string where = fitted(cp437::from_utf8(exact, '?'), kMediumBytes);
  const std::string serial_field = serial ? dos::serial_text(*serial) : "";
  const std::string now = iso_time_now();

  WorkArea& ident = identities(app);
  const bool existing = seek_identity(ident, key) && ident.field("IDN0") == key;
  // Another diskette under this number (it was replaced): its history is not this one's.
  const auto recorded = existing ? dos::serial_of_text(trimmed_right(ident.field("ISER")))
                                 : std::nullopt;
  const bool another = recorded && serial && *recorded != *serial;
  const std::string first = existing && !another ? trimmed_right(ident.field("IFST")) : "";
  std::vector<FieldValue> values{{"IDN0", key}, {"ISER", serial_field}, {"ILBL", label},
                                 {"IMED", where}, {"IFST", first.empty() ? now : first},
                                 {"IUPD", now}};
  if (!existing || another)
    for (const char* field : {"IVER", "IVRS", "IDCK", "IDRS", "IGOD", "IDMG", "IUNR"})
      values.push_back({field, ""});
  store(ident, existing, values);
  // A medium too long for its field, or not UTF-8, is known by IMED alone.
  if (exact.size() <= kMediumBytes && utf8::valid(exact)) {
    const std::array<FieldValue, 2> beside{{{"MDN0", key}, {"MMED", exact}}};
    store_beside(media(app), ident.recno(), beside, free_media_values());
  } else {
    free_beside(media(app), ident.recno(), free_media_values());
  }
}

void free_unused_identities(App& app) {
  WorkArea& ident = identities(app);
  WorkArea& disks = app.db.area("DISKS");
  ident.set_order(1);
  ident.go_top();
  // A record set free moves to the top, so some are visited twice; each is
  // freed at most once, so the pass ends.
  while (!ident.eof()) {
    const std::string number = ident.field("IDN0");
    if (!is_free(number) && !(disks.seek(number) && disks.field("DDN0") == number)) {
      free_record(ident);
      free_beside(media(app), ident.recno(), free_media_values());
    }
    ident.skip(1);
  }
}

std::string log_drive_medium(App& app) {
  const int d = app.DSEL - 1;
  const dos::DriveMapping& mapping = app.dos.drive(d);
  std::string where = mapping.host_path;
  if (const auto inside = dos::inserted_diskette(app.dos, d)) where += "/" + inside->key;
  return without_controls(app.DDRV + " " + where);
}

void prepare_media_table(FileSystem& fs, const TableDef& table) {
  prepare_utf8_table(fs, table, kMediaCodePage);
}

}  // namespace tbx
