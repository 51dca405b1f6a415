#include <string>

#include "browse/browse.h"
#include "core/core.h"
#include "core/text.h"

namespace tbx {
namespace {

// Order numbers of ZIPS and the labels the zip list shows for them.
constexpr int kNameOrder = 1, kDiskOrder = 2, kTypeOrder = 3;
constexpr const char* kNameLabel = "Filename    ";
constexpr const char* kDiskLabel = "Disk Number ";
constexpr const char* kTypeLabel = "Type Program";

constexpr int kFindRow = 5;

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

void show_order(App& app, ZipListLoop& loop, const char* label, int order) {
  loop.DLST = label;
  app.screen.say(4, 66, loop.DLST);
  app.db.area("ZIPS").set_order(order);
}

}  // namespace

void QV_FIND(App& app, ZipListLoop& loop) {
  ProcScope proc(app, "QV_FIND");
  Screen& s = app.screen;
  WorkArea& zips = app.db.area("ZIPS");
  s.set_colour(app.NTCOL);
  s.clear(kFindRow, 2, kFindRow, 57);
  s.set_colour(app.MBCOL);
  s.say(kFindRow, 12, std::string(3, ' '));
  s.say(kFindRow, 16, std::string(4, ' '));
  s.set_colour(app.NTCOL);

  loop.DLST = kNameLabel;
  s.say(4, 66, loop.DLST);
  s.show_cursor(true);
  zips.set_order(kNameOrder);

  InputField name{kFindRow, 3, "@!", std::string(8, ' ')};
  app.input.read(name);
  std::string value = name.text;
  if (blank(value)) {
    show_order(app, loop, kDiskLabel, kDiskOrder);
    InputField disk{kFindRow, 12, "999", "0", 0};
    app.input.read(disk);
    value = disk.number == 0 ? std::string(4, ' ') : right_aligned(disk.number, 3);
  }
  if (blank(value)) {
    show_order(app, loop, kTypeLabel, kTypeOrder);
    InputField type{kFindRow, 16, "!!!!", std::string(4, ' ')};
    app.input.read(type);
    value = type.text;
  }
  s.show_cursor(false);

  // A blank value would match every key, so it counts as no search at all.
  const bool found = !blank(value) && zips.seek(trimmed_right(value));
  if (!found) {
    ERRMSG(app, "M");
    loop.DLST = kNameLabel;
    zips.set_order(kNameOrder);
    zips.go_top();
  }
}

void QV_EDIT(App& app, ZipListLoop& loop) {
  ProcScope proc(app, "QV_EDIT");
  WorkArea& zips = app.db.area("ZIPS");
  app.screen.set_colour(app.NTCOL);
  InputField type{loop.DROW, 16, "@!", zips.field("ZTYP")};
  InputField description{loop.DROW, 21, "@X", zips.field("ZDES")};
  app.screen.show_cursor(true);
  const bool confirmed = app.input.read({&type, &description});
  app.screen.show_cursor(false);
  if (!confirmed) return;
  if (loop.DLST == kTypeLabel && type.text != zips.field("ZTYP")) loop.DEND = true;
  zips.replace("ZTYP", type.text);
  zips.replace("ZDES", description.text);
  // The edit reaches the catalogue now: readers see it, and a kill keeps it.
  zips.commit();
}

}  // namespace tbx
