#include "core/catalogue.h"

#include "core/identity.h"
#include "core/members.h"

#include <cstring>
#include <stdexcept>

namespace tbx {

const std::vector<TableDef>& catalogue_tables() {
  static const std::vector<TableDef> tables = {
      {"QVZIP.DBF", "ZIPS", kZipsArea,
       {{"ZTAG", 'C', 1}, {"ZNAM", 'C', 8}, {"ZDN0", 'C', 3}, {"ZTYP", 'C', 4},
        {"ZDES", 'C', 36}, {"ZCSZ", 'C', 5}, {"ZRSZ", 'C', 5}, {"ZNOF", 'C', 3}},
       {{"QVZNX.NTX", "ZNAM+ZDN0"}, {"QVZDX.NTX", "ZDN0+ZNAM"}, {"QVZTX.NTX", "ZTYP+ZNAM"}},
       "ZDN0"},
      {"QVFIL.DBF", "FILES", kFilesArea,
       {{"FZIP", 'C', 8}, {"FDN0", 'C', 3}, {"FNAM", 'C', 12}, {"FCSZ", 'C', 5},
        {"FRSZ", 'C', 5}, {"FDAT", 'C', 8}, {"FTIM", 'C', 8}},
       // Order 3 finds a member by its name in any case, for the searches of
       // the catalogue; equal names come in disk and archive order.
       {{"QVFZX.NTX", "FZIP+FDN0"}, {"QVFDX.NTX", "FDN0"}, {"QVFNX.NTX", "UPPER(FNAM)+FDN0+FZIP"}},
       "FDN0"},
      {"QVDSK.DBF", "DISKS", kDisksArea,
       {{"DDN0", 'C', 3}, {"DSIZ", 'C', 5}, {"DUSE", 'C', 5}, {"DRMN", 'C', 5}},
       {{"QVDNX.NTX", "DDN0"}},
       "DDN0"},
      {"QVTFI.DBF", "TEMP", kTempArea,
       {{"FNAM", 'C', 12}, {"FCSZ", 'C', 5}, {"FRSZ", 'C', 5}, {"FDAT", 'C', 8},
        {"FTIM", 'C', 8}},
       {},
       nullptr},
      // Beside the tables of the catalogue proper: who each diskette is (core/identity.h).
      {"QVIDN.DBF", "IDENT", kIdentityArea,
       {{"IDN0", 'C', 3}, {"ISER", 'C', 9}, {"ILBL", 'C', 11}, {"IMED", 'C', 254},
        {"IFST", 'C', 20}, {"IUPD", 'C', 20}, {"IVER", 'C', 20}, {"IVRS", 'C', 60},
        {"IDCK", 'C', 20}, {"IDRS", 'C', 60}, {"IGOD", 'C', 5}, {"IDMG", 'C', 5},
        {"IUNR", 'C', 5}},
       {{"QVIDX.NTX", "IDN0"}, {"QVISX.NTX", "ISER+IDN0"}},
       "IDN0"},
      // Record n holds, for IDENT record n, the medium as the host named it
      // (UTF-8), which IMED keeps in CP437.
      {kMediaTable, "MEDIA", kMediaArea,
       {{"MDN0", 'C', 3}, {"MMED", 'C', static_cast<int>(kMediumBytes)}},
       {},
       nullptr,
       prepare_media_table},
      // Record n describes FILES record n exactly: the full name (UTF-8; one
      // longer than MPTH, or ending in a blank, is whole in the memo MLNG),
      // sizes in bytes, CRC-32, method, DOS date and time as ISO 8601 text.
      {kMembersTable, "MEMBERS", kMembersArea,
       {{"MDN0", 'C', 3}, {"MZIP", 'C', 8}, {"MSEQ", 'N', 7},
        {"MPTH", 'C', static_cast<int>(kPathWidth)}, {"MLNG", 'M', 10}, {"MCSZ", 'N', 20},
        {"MRSZ", 'N', 20}, {"MCRC", 'C', 8}, {"MMTH", 'N', 5}, {"MMOD", 'C', 19}},
       {},
       nullptr,
       prepare_members_table},
      // Record n describes ZIPS record n: the archive's length, entries and
      // uncompressed total in bytes.
      {kArchivesTable, "ARCHIVES", kArchivesArea,
       {{"ADN0", 'C', 3}, {"ANAM", 'C', 8}, {"ASIZ", 'N', 20}, {"AMEM", 'N', 10},
        {"ATOT", 'N', 20}},
       {},
       nullptr},
  };
  return tables;
}

const TableDef& table_def(const char* alias) {
  for (const auto& t : catalogue_tables())
    if (std::strcmp(t.alias, alias) == 0) return t;
  throw std::logic_error(std::string("no catalogue table ") + alias);
}

}  // namespace tbx
