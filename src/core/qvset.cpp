#include <cstdio>

#include "core/catalogue.h"
#include "core/core.h"
#include "core/text.h"

namespace tbx {
namespace {

// The structure-extended layout of the structure table.
const std::vector<FieldDef> kStructureFields = {
    {"FIELD_NAME", 'C', 10}, {"FIELD_TYPE", 'C', 1}, {"FIELD_LEN", 'N', 3}, {"FIELD_DEC", 'N', 3}};

int number_of(const std::string& text) {
  int value = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  return value;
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

// Opens a table in its area, builds each index file that is missing or no
// longer matches the table, and opens it again under its alias with its
// indexes in their order, at the top.
void open_indexed(App& app, const TableDef& table) {
  app.db.use(table.area, table.file);
  std::vector<std::string> index_files;
  for (const IndexDef& index : table.indexes) {
    if (!app.fs.exists(index.file) || !app.db.index_is_current(index.file)) {
      app.console.flush();  // the title stays up while a large table is indexed
      app.db.create_index(index.file, index.key);
    }
    index_files.push_back(index.file);
  }
  app.db.use(table.area, table.file, table.alias, index_files);
  app.db.current().go_top();
}

constexpr double kTitleSeconds = 3;

}  // namespace

std::string FILL_FLD(App& app, std::string_view name, std::string_view type, int length,
                     int decimals) {
  WorkArea& area = app.db.current();
  area.append_blank();
  area.replace("FIELD_NAME", name);
  area.replace("FIELD_TYPE", type);
  area.replace("FIELD_LEN", right_aligned(length, 3));
  area.replace("FIELD_DEC", right_aligned(decimals, 3));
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

void open_catalogue(App& app) {
  // A write that was cut short (the program killed while it packed a table or
  // wrote an index) can leave its temporary file; the real file is whole.
  for (const TableDef& table : catalogue_tables()) {
    app.fs.remove(std::string(table.file) + ".tmp");
    for (const IndexDef& index : table.indexes) app.fs.remove(std::string(index.file) + ".tmp");
  }

  for (const TableDef& table : catalogue_tables()) {
    if (app.fs.exists(table.file)) continue;
    app.fs.remove(kStructureTable);
    app.db.create_table(kStructureTable, kStructureFields);
    app.db.use(app.db.current().number(), kStructureTable);
    for (const FieldDef& field : table.fields) FILL_FLD(app, field.name, "C", field.length, 0);
    create_from_structure(app, table.file);
    app.db.close_all();
    app.fs.remove(kStructureTable);
  }

  const TableDef& temp = table_def("TEMP");
  app.db.use(temp.area, temp.file, temp.alias);
  if (app.db.current().reccount() > 0) app.db.current().zap();

  open_indexed(app, table_def("FILES"));
  open_indexed(app, table_def("DISKS"));
  open_indexed(app, table_def("ZIPS"));
}

}  // namespace tbx
