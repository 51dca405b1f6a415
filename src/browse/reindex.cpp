#include <array>
#include <source_location>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/catalogue.h"
#include "core/core.h"
#include "core/members.h"

namespace tbx {
namespace {

// Shown at the spinner's place once a table's leading free records are marked.
constexpr const char* kScanDone = "\x04";

struct ReindexStep {
  const char* alias;
  const char* heading;     // 16 characters, so each covers the one before
  const char* test_field;  // three 0x04 bytes here mark a record for removal
  // A table beside the catalogue proper that is packed in the same step,
  // under the same heading, and its test field; null: none.
  const char* with_alias = nullptr;
  const char* with_test_field = nullptr;
};

// In this order; an Esc typed ahead is honoured after every step but the last.
// The identities go with the disks they describe.
constexpr std::array<ReindexStep, 3> kSteps{{
    {"FILES", "Reindexing FILES", "FDN0"},
    {"DISKS", "Reindexing DISKS", "DDN0", "IDENT", "IDN0"},
    {"ZIPS", "Reindexing ZIPS ", "ZDN0"},
}};

bool is_last(const ReindexStep& step) { return &step == &kSteps.back(); }

// Whether the record the area stands on is free by its test field (the
// field `test` names); at the end of the table, no.
bool stands_on_free(const WorkArea& area, int test) {
  static const std::string kFreeTest = free_fill(3);
  const auto record = area.record();
  return record && record->field(test) == kFreeTest;
}

// Marks the leading run of free (or, in ZIPS, detached) records of the order
// in force, counting them in DERR. Free records sort first, so the run holds
// all of them in order 1; the end of the table reads blank and stops it.
void mark_leading_free(App& app, WorkArea& area, const char* test_field) {
  const int test = area.field_index(test_field);
  area.go_top();
  app.DERR = 0;
  for (;;) {
    TWIRL(app);
    if (!stands_on_free(area, test)) break;
    area.delete_record();
    ++app.DERR;
    area.skip(1);
  }
}

// Marks the leading run of free records of a table beside the catalogue
// proper, unseen: the step's screen and DERR stay those of its own table.
long mark_leading_free_quietly(WorkArea& area, const char* test_field) {
  const int test = area.field_index(test_field);
  long marked = 0;
  for (area.go_top(); stands_on_free(area, test); area.skip(1)) {
    area.delete_record();
    ++marked;
  }
  return marked;
}

// Packs a table when some of its records are marked and builds every index
// anew, all from one pass over the table; the table is left current, in the
// order of its first index, at the top.
void rebuild_table(App& app, const TableDef& table, bool marked) {
  WorkArea& area = app.db.area(table.area);
  if (!area.used() || area.alias() != table.alias) app.db.use(table.area, table.file, table.alias);
  std::vector<IndexFile> index_files;
  for (const IndexDef& index : table.indexes) index_files.push_back({index.file, index.key});
  area.reindex(index_files, marked);
  app.db.select(table.area);
}

// One table: mark, pack, rebuild every index, reopen under the alias; then
// the table that goes with it, the same way.
void reindex_table(App& app, const ReindexStep& step) {
  Screen& s = app.screen;
  const TableDef& table = table_def(step.alias);
  ATTONE(app);
  s.say(22, 9, step.heading);
  if (is_last(step)) s.say(24, 69, std::string(10, ' '));

  app.db.select(step.alias);
  mark_leading_free(app, app.db.current(), step.test_field);
  // The table kept beside it loses the same records, so both keep their
  // records at the same numbers.
  if (table.area != kDisksArea) pack_beside(app, step.alias);
  s.say(22, 78, kScanDone);
  app.console.flush();  // packing and building take a while on a large table
  rebuild_table(app, table, app.DERR > 0);
  if (step.with_alias != nullptr) {
    const long marked =
        mark_leading_free_quietly(app.db.area(step.with_alias), step.with_test_field);
    pack_beside(app, step.with_alias);
    rebuild_table(app, table_def(step.with_alias), marked > 0);
  }
}

// A failure is reported at the line of QVZRE that started the reindex.
void reindex(App& app, ZipListLoop& loop,
             std::source_location where = std::source_location::current()) {
  const Database::ReportAt at(app.db, where);
  Screen& s = app.screen;
  s.set_colour(app.NTCOL);
  s.clear(24, 0, 24, 68);
  s.say(22, 1, "STATUS:" + std::string(10, ' '));

  for (const ReindexStep& step : kSteps) {
    reindex_table(app, step);
    // Only an Esc typed ahead stops; one waiting key is taken either way.
    if (!is_last(step) && app.console.poll_key() == key::Esc) return;
  }
  WorkArea& zips = app.db.area("ZIPS");
  zips.set_order(1);
  loop.DLST = "Filename    ";
  zips.go_top();
}

}  // namespace

void QVZRE(App& app, ZipListLoop& loop) {
  ProcScope proc(app, "QVZRE");
  Screen& s = app.screen;
  const SavedScreen SCRN1 = s.save();
  s.set_colour(app.NTCOL);
  s.clear(22, 0, 24, 79);
  s.say(22, 1, "Reindex Databases");
  show_confirmation(app);
  ATTONE(app);
  show_confirmation_keys(app);
  if (ask_confirmation(app, true)) reindex(app, loop);
  app.db.select("ZIPS");
  s.restore(SCRN1);
}

}  // namespace tbx
