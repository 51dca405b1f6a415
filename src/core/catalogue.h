// The catalogue tables: files, aliases, work areas, fields and index files.
#pragma once

#include <string>
#include <vector>

#include "storage/table.h"

namespace tbx {

class FileSystem;

// The byte that fills every field of a free record. It sorts before every
// printable character, so free records come first in every order.
inline constexpr char kFree = 0x04;

struct IndexDef {
  const char* file;  // "QVZNX.NTX"
  const char* key;   // "ZNAM+ZDN0"
};

struct TableDef {
  const char* file;   // "QVZIP.DBF"
  const char* alias;  // "ZIPS"
  int area;
  std::vector<FieldDef> fields;
  std::vector<IndexDef> indexes;  // in order numbers 1, 2, ...
  const char* disk_field;         // the disk number, right-aligned ("ZDN0"); null: none
  // Runs once after start-up created the table (tables beside the Part ones
  // whose header or neighbouring files differ from the Part tables'); null: none.
  void (*after_create)(FileSystem& fs, const TableDef& table) = nullptr;
};

// In the order the tables are created: zips, files, disks, the scratch list,
// then the tables kept beside them (the identities, the exact members and archives).
const std::vector<TableDef>& catalogue_tables();
const TableDef& table_def(const char* alias);

inline constexpr int kZipsArea = 1;
inline constexpr int kDisksArea = 2;
inline constexpr int kFilesArea = 3;
inline constexpr int kTempArea = 4;
// Tables beside those of the catalogue proper, opened with them.
inline constexpr int kIdentityArea = 5;
// Beside the Part tables: every member and archive exactly (core/members.h).
inline constexpr int kMembersArea = 6;
inline constexpr int kArchivesArea = 7;
// Beside the identities: the medium each disk was last read from, exactly (core/identity.h).
inline constexpr int kMediaArea = 8;

// The structure table that new tables are created from.
inline constexpr const char* kStructureTable = "TEMP.DBF";

// n bytes 0x04.
inline std::string free_fill(std::size_t n) { return std::string(n, kFree); }

}  // namespace tbx
