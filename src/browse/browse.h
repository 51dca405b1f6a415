// The zip list and the commands it runs.
#pragma once

#include "core/app.h"

namespace tbx {

// The zip list: the program's home screen (MODE 1).
void QVZFI(App& app);

// Find an archive by name, disk number or type; leaves ZIPS on the match in
// the order named by loop.DLST.
void QV_FIND(App& app, ZipListLoop& loop);
// Edit type and description of the highlighted archive on its list line;
// sets loop.DEND when the archive moved within the order in force.
void QV_EDIT(App& app, ZipListLoop& loop);

// Working values of the two file list views, shared between them.
struct FileListLoop {
  SavedScreen SCRN1;
  bool FLOP = true;
  bool FEND = false;
  std::uint32_t FREC = 0;
  int FROW = 16;
  int FCOL = 2;
  int TROW = 0;
  int TCOL = 0;
  int KEYIN = 0;
};

// The files of the highlighted archive: panel view, and full screen.
void QVFIA(App& app, ZipListLoop& loop);
void QVFIB(App& app, ZipListLoop& loop, FileListLoop& files);

// Reindex: remove free records, pack the tables, rebuild the index files.
void QVZRE(App& app, ZipListLoop& loop);

// The print dialog: order, selection, then reports on app.printer. Leaves
// ZIPS in the order and on the record it found.
void QVZRS(App& app);
// Prints the current work area in its order and filter as the ruled report;
// VAR4 names the order in the header.
void QVZRP(App& app, const std::string& VAR4);

}  // namespace tbx
