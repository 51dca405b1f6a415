// Start-up of the catalogue: missing tables created through the structure
// table, every table of the catalogue opened under its alias with its
// indexes, each index file's header read (and the file built when it is
// missing or no longer matches), and the commits from then on serving the
// catalogue's readers (TAMBRIX.RDR).
//
// Opening the catalogue reports a failure at the line that asked for it (in
// QVSET: counted within QVSET as every other line).
#include <source_location>

#include "core/catalogue.h"
#include "core/core.h"
#include "core/text.h"
#include "platform/errors.h"
#include "platform/reader_log.h"

namespace tbx {
namespace {

using Where = std::source_location;

// The structure-extended layout of the structure table.
const std::vector<FieldDef> kStructureFields = {
    {"FIELD_NAME", 'C', 10}, {"FIELD_TYPE", 'C', 1}, {"FIELD_LEN", 'N', 3}, {"FIELD_DEC", 'N', 3}};

int number_of(const std::string& text) {
  int value = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  return value;
}

// Removes a file of the catalogue directory; one that cannot be removed (a
// directory of that name, no permission) is the open error of that name.
void remove_file(App& app, const std::string& name, Where where) {
  try {
    app.fs.remove(name);
  } catch (const FileError& e) {
    throw_open_error(name, e.errno_value, where);
  }
}

// Creates a table from the records of the structure table open in the
// current work area, one field per record in record order.
void create_from_structure(App& app, const std::string& file) {
  WorkArea& structure = app.db.current();
  std::vector<FieldDef> fields;
  for (structure.go_top(); !structure.eof(); structure.skip(1)) {
    std::string name = structure.field("FIELD_NAME");
    name.erase(name.find_last_not_of(' ') + 1);
    fields.push_back({name, structure.field("FIELD_TYPE")[0], number_of(structure.field("FIELD_LEN")),
                      number_of(structure.field("FIELD_DEC"))});
  }
  app.db.create_table(file, fields);
}

// Creates the table through the structure table TEMP.DBF, which is gone
// afterwards whether the table could be made or not.
void create_table(App& app, const TableDef& table, Where where) {
  const Database::ReportAt at(app.db, where);
  remove_file(app, kStructureTable, where);
  try {
    app.db.create_table(kStructureTable, kStructureFields);
    app.db.use(app.db.current().number(), kStructureTable);
    for (const FieldDef& field : table.fields)
      FILL_FLD(app, field.name, std::string(1, field.type), field.length, field.decimals);
    create_from_structure(app, table.file);
    app.db.close_all();
  } catch (...) {
    try {
      app.db.close_all();
      app.fs.remove(kStructureTable);
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  remove_file(app, kStructureTable, where);
  if (table.after_create) {
    try {
      table.after_create(app.fs, table);
    } catch (const FileError& e) {
      throw_open_error(table.file, e.errno_value, where);
    }
  }
}

// Every disk number of `width` characters made of digits and blanks that
// ends in a blank: "1  ", " 1 ", "12 " for three.
std::vector<std::string> unaligned_numbers(int width) {
  std::vector<std::string> out;
  for (int lead = 0; lead < width - 1; ++lead) {
    for (int digits = 1; lead + digits < width; ++digits) {
      const int trail = width - lead - digits;
      int limit = 1;
      for (int i = 0; i < digits; ++i) limit *= 10;
      for (int n = 0; n < limit; ++n) {
        std::string text = std::to_string(n);
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
        out.push_back(std::string(static_cast<std::size_t>(lead), ' ') + text +
                      std::string(static_cast<std::size_t>(trail), ' '));
      }
    }
  }
  return out;
}

// Another dBASE writer may have stored a disk number left-aligned ("1  "
// for "  1"); the update would then take that diskette for another one.
// Such a number is right-aligned, through the index whose key begins with
// it, so the indexes follow the rewritten record. True when any was.
bool align_disk_numbers(App& app, const TableDef& table) {
  if (table.disk_field == nullptr) return false;
  WorkArea& area = app.db.current();
  int order = 0;
  for (std::size_t i = 0; i < table.indexes.size() && order == 0; ++i)
    if (std::string_view(table.indexes[i].key).starts_with(table.disk_field))
      order = static_cast<int>(i) + 1;
  const int width = area.fields()[static_cast<std::size_t>(area.field_index(table.disk_field))].length;
  // A hundred and twenty patterns for the three characters of a disk number.
  if (order == 0 || width > 4) return false;
  bool any = false;
  area.set_order(order);
  for (const std::string& unaligned : unaligned_numbers(width)) {
    // The digits as they stand ("01 " becomes " 01"), blanks before them.
    const std::string digits = trimmed_right(unaligned.substr(unaligned.find_first_not_of(' ')));
    const std::string aligned = std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
    while (area.seek(unaligned)) {
      area.replace(table.disk_field, aligned);
      any = true;
    }
  }
  area.set_order(1);
  return any;
}

// Opens a table in its area under its alias with its indexes in their order,
// each index file read once and built when missing or no longer current;
// disk numbers another writer left unaligned are aligned. At the top.
void open_indexed(App& app, const TableDef& table, Where where) {
  const Database::ReportAt at(app.db, where);
  std::vector<IndexFile> indexes;
  for (const IndexDef& index : table.indexes) indexes.push_back({index.file, index.key});
  app.db.use_indexed(table.area, table.file, table.alias, indexes);
  // Only another writer leaves a number unaligned, and its change shows in
  // the index files, which had then to be built.
  if (app.db.current().indexes_built_at_open() && align_disk_numbers(app, table))
    app.db.current().commit();
  app.db.current().go_top();
}

constexpr double kTitleSeconds = 3;

}  // namespace

std::string FILL_FLD(App& app, std::string_view name, std::string_view type, int length,
                     int decimals) {
  WorkArea& area = app.db.current();
  area.append_blank();
  area.replace({{"FIELD_NAME", name},
                {"FIELD_TYPE", type},
                {"FIELD_LEN", right_aligned(length, 3)},
                {"FIELD_DEC", right_aligned(decimals, 3)}});
  return "";
}

void QVSET(App& app) {
  ProcScope proc(app, "QVSET");
  // Screen behaviour for the whole run.
  app.input.set_wrap(true);
  app.screen.show_cursor(false);

  open_catalogue(app);

  app.console.wait_key_for(kTitleSeconds);
  app.screen.clear_all();
}

void open_catalogue(App& app, std::source_location where) {
  // A write that was cut short (the program killed while it packed a table or
  // wrote an index) can leave its temporary file; the real file is whole.
  for (const TableDef& table : catalogue_tables()) {
    remove_file(app, std::string(table.file) + ".tmp", where);
    for (const IndexDef& index : table.indexes)
      remove_file(app, std::string(index.file) + ".tmp", where);
  }

  for (const TableDef& table : catalogue_tables()) {
    if (!app.fs.exists(table.file)) create_table(app, table, where);
  }

  const Database::ReportAt at(app.db, where);
  app.db.serve_readers(kReadersFile);
  const TableDef& temp = table_def("TEMP");
  app.db.use(temp.area, temp.file, temp.alias);
  if (app.db.current().reccount() > 0) app.db.current().zap();

  // The title stays up while a large table is indexed. Every table of the
  // catalogue is opened, in the order of the list, ZIPS last: it is the
  // table selected when start-up ends.
  app.console.flush();
  const TableDef& zips = table_def("ZIPS");
  for (const TableDef& table : catalogue_tables())
    if (&table != &temp && &table != &zips) open_indexed(app, table, where);
  open_indexed(app, zips, where);
}

}  // namespace tbx
