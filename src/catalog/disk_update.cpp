// The update of the catalogue from the diskette in the log drive.
//
// Nothing is deleted here: a record no longer needed is filled with 0x04,
// which sorts it to the top of every order, and every new record takes the
// top record of order 1 when that one is free. Re-cataloguing a diskette
// therefore re-uses the records it has just set free, and the tables grow
// only by what the diskette holds more than before.
#include <algorithm>
#include <array>
#include <span>
#include <initializer_list>
#include <map>
#include <string>
#include <source_location>
#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "core/catalogue.h"
#include "core/core.h"
#include "core/identity.h"
#include "core/text.h"
#include "diskette/diskette.h"

namespace tbx {
namespace {

constexpr std::string_view kZipExtension = ".ZIP";
constexpr std::size_t kZnamWidth = 8;
constexpr std::size_t kDiskWidth = 3;

bool in_directory(const App& app, const std::string& file_name) {
  return std::find(app.DDIR.begin(), app.DDIR.end(), file_name) != app.DDIR.end();
}

// Fills the fields with 0x04 to their widths, all in one write. The record
// also carries the dBASE deletion mark, so that other dBASE readers skip it;
// taking it again for a new record takes the mark off (store_new_record).
void fill_free(WorkArea& area, std::initializer_list<std::pair<const char*, std::size_t>> fields) {
  const std::string fill = free_fill(36);  // the widest field
  std::vector<FieldValue> values;
  for (const auto& [name, width] : fields)
    values.push_back({name, std::string_view(fill).substr(0, width)});
  area.replace(values);
  area.delete_record();
}

// Stores a new record with these values: in the first record of the area's
// order 1 when `key_field` there is free, else in one appended (each in one
// write). The area must stand in order 1.
// A free record may still carry the removal mark of a reindex that was
// killed before it packed; taking the mark off keeps the next pack from
// removing the record now in use.
void store_new_record(WorkArea& area, const char* key_field, std::size_t width,
                      std::span<const FieldValue> values) {
  area.go_top();
  if (area.eof() || area.field(key_field) != free_fill(width)) {
    area.append(values);
    return;
  }
  area.recall();
  area.replace(values);
}

// The records this update detached from its own disk, by zip name: an
// archive found again takes its own record back, not one of the same name
// detached from another disk.
using DetachedHere = std::map<std::string, std::uint32_t>;

// Detaches every zip record of DNUM and frees those whose archive is no
// longer in the directory list. A detached record keeps its name, type and
// description for the archive's return later in the update.
void detach_zips(App& app, DetachedHere& here) {
  app.db.select("ZIPS");
  WorkArea& zips = app.db.current();
  zips.set_order(2);
  // Every pass takes the record out of the range sought, so the loop ends.
  while (zips.seek(app.DNUM)) {
    zips.replace("ZDN0", free_fill(kDiskWidth));
    if (!in_directory(app, trimmed_right(zips.field("ZNAM")) + std::string(kZipExtension))) {
      fill_free(zips,
                {{"ZNAM", 8}, {"ZTYP", 4}, {"ZDES", 36}, {"ZCSZ", 5}, {"ZRSZ", 5}, {"ZNOF", 3}});
      free_archive(app, zips.recno());
    } else {
      here.emplace(zips.field("ZNAM"), zips.recno());
    }
  }
  zips.set_order(1);
}

// Stands on the detached record the archive `DZIP` takes back: its own,
// detached from this disk, when there is one, else the first of its name
// detached from any disk. False when there is none.
bool find_detached(App& app, WorkArea& zips, const DetachedHere& here) {
  const std::string detached = app.DZIP + free_fill(kDiskWidth);
  if (const auto own = here.find(app.DZIP); own != here.end()) {
    zips.go_to(own->second);
    if (zips.field("ZNAM") + zips.field("ZDN0") == detached) return true;
  }
  return zips.seek(detached);
}

void free_files(App& app) {
  app.db.select("FILES");
  WorkArea& files = app.db.current();
  files.set_order(2);
  while (files.seek(app.DNUM)) {
    fill_free(files, {{"FZIP", 8},
                      {"FDN0", 3},
                      {"FNAM", 12},
                      {"FCSZ", 5},
                      {"FRSZ", 5},
                      {"FDAT", 8},
                      {"FTIM", 8}});
    free_member(app, files.recno());
  }
  files.set_order(1);
}

void store_disk(App& app) {
  app.db.select("DISKS");
  WorkArea& disks = app.db.current();
  const std::array<FieldValue, 4> values = {
      {{"DDN0", app.DNUM}, {"DSIZ", app.DSZB}, {"DUSE", app.DUSB}, {"DRMN", app.DRMB}}};
  if (disks.seek(app.DNUM))
    disks.replace(values);
  else
    store_new_record(disks, "DDN0", kDiskWidth, values);
}

// One file record per TEMP record, in entry order, so that verification can
// compare them position by position (equal keys keep record order).
void copy_entries(App& app) {
  WorkArea& temp = app.db.area("TEMP");
  WorkArea& files = app.db.area("FILES");
  // Both areas and TEMP's fields are found by name once, not per entry.
  const int temp_area = temp.number(), files_area = files.number();
  const int nam = temp.field_index("FNAM"), csz = temp.field_index("FCSZ"),
            rsz = temp.field_index("FRSZ"), dat = temp.field_index("FDAT"),
            tim = temp.field_index("FTIM");
  app.db.select(temp_area);
  temp.go_top();
  // The exact facts of TEMP's records, in the same order.
  const std::vector<MemberFacts>& exact = app.ZEXACT.members;
  std::size_t entry = 0;
  while (!temp.eof()) {
    const std::string TNAM = temp.field(nam);
    const std::string TCSZ = temp.field(csz);
    const std::string TRSZ = temp.field(rsz);
    const std::string TDAT = temp.field(dat);
    const std::string TTIM = temp.field(tim);
    app.db.select(files_area);
    const std::array<FieldValue, 7> values = {{{"FZIP", app.DZIP},
                                               {"FDN0", app.DNUM},
                                               {"FNAM", TNAM},
                                               {"FCSZ", TCSZ},
                                               {"FRSZ", TRSZ},
                                               {"FDAT", TDAT},
                                               {"FTIM", TTIM}}};
    store_new_record(files, "FZIP", kZnamWidth, values);
    if (entry < exact.size())
      store_member(app, files.recno(), app.DNUM, padded(app.DZIP, kZnamWidth), entry + 1, exact[entry]);
    ++entry;
    app.db.select(temp_area);
    temp.skip(1);
  }
}

// The archive just read into TEMP gets its detached record back, or a new
// one with a blank type and description, and its file records.
void store_zip(App& app, const std::string& file_name, const DetachedHere& here) {
  app.DZIP = zip_name_of(file_name);
  app.db.select("ZIPS");
  WorkArea& zips = app.db.current();
  const std::array<FieldValue, 7> values = {{{"ZNAM", app.DZIP},
                                             {"ZDN0", app.DNUM},
                                             {"ZCSZ", app.DCSZ},
                                             {"ZRSZ", app.DRSZ},
                                             {"ZNOF", app.DNOF},
                                             // a new zip's type and description are blank
                                             {"ZTYP", ""},
                                             {"ZDES", ""}}};
  if (find_detached(app, zips, here)) {
    // Re-attached: its type and description stay.
    zips.recall();  // a detached record marked by an interrupted reindex
    zips.replace(std::span<const FieldValue>(values.data(), 5));
  } else {
    store_new_record(zips, "ZNAM", kZnamWidth, values);
  }
  store_archive(app, zips.recno(), app.DNUM, padded(app.DZIP, kZnamWidth), app.ZEXACT.archive);
  copy_entries(app);
  app.db.area("TEMP").zap();
}

// Frees every disk record, of any diskette, that no zip record refers to.
// A record set free moves to the top, so some records are visited twice;
// that changes nothing, and each record is freed at most once, so it ends.
void free_unused_disks(App& app) {
  WorkArea& zips = app.db.area("ZIPS");
  zips.set_order(2);
  app.db.select("DISKS");
  WorkArea& disks = app.db.current();
  disks.go_top();
  while (!disks.eof()) {
    const std::string VAR1 = disks.field("DDN0");
    if (!zips.seek(VAR1)) fill_free(disks, {{"DDN0", 3}, {"DSIZ", 5}, {"DUSE", 5}, {"DRMN", 5}});
    disks.skip(1);
  }
}

}  // namespace

void update_catalogue(App& app, PassObserver& seen, std::string_view medium) {
  seen.status("REMV");
  // Who the diskette is goes first: a disk number whose records an
  // interrupted update left is still known by its serial.
  store_identity(app, medium);
  DetachedHere here;
  detach_zips(app, here);
  free_files(app);
  store_disk(app);

  const int count = std::min(app.DNZF, static_cast<int>(app.DDIR.size()));
  for (int TNDX = 1; TNDX <= count; ++TNDX) {
    const std::string& name = app.DDIR[static_cast<std::size_t>(TNDX - 1)];
    seen.archive_begins(TNDX, name);
    app.DSRC = app.DDRV + app.DPTH + name;
    seen.status("READ");
    // Only an archive that reads whole, and is the one its name finds, is
    // catalogued; one detached before stays detached.
    if (const std::string why = archive_damage(app, TNDX, true); !why.empty()) {
      seen.damaged(TNDX, name, why);
      seen.archive_ends(TNDX, name, true);
      continue;
    }
    QVDRZ(app);
    if (app.DERR == 0) {
      seen.status("UPDA");
      store_zip(app, name, here);
    } else {
      // The archive keeps no record; one detached before stays detached.
      seen.unreadable(TNDX, name, app.DERR);
    }
    seen.archive_ends(TNDX, name, app.DERR != 0);
  }

  free_unused_disks(app);
  free_unused_identities(app);
  sync_member_names(app);
  app.db.commit_all();
}

void QVDUP(App& app, DiskScreenLoop& loop) {
  ProcScope proc(app, "QVDUP");
  const SavedScreen SCRN1 = app.screen.save();
  if (start_diskette_pass(app, loop)) {
    DiskScreenObserver seen(app);
    // A failure of the tables in the update is reported at this line.
    const Database::ReportAt at(app.db, std::source_location::current());
    update_catalogue(app, seen);
  }
  app.screen.restore(SCRN1);
}

}  // namespace tbx
