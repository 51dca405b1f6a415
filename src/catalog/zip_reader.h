// The entry list of a ZIP archive, read from the front through its local
// headers, and the texts the catalogue keeps of it. QVDRZ (catalog.h) stores
// it in TEMP.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace tbx {

struct ZipEntry {
  // The stored name after its last "/" (empty for a directory entry), in
  // CP437 bytes, at full length; the catalogue field cuts it.
  std::string name;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint16_t time = 0;  // DOS time word
  std::uint16_t date = 0;  // DOS date word
};

struct ZipListing {
  // As DERR: 0 read completely, 2 a central header came before any entry,
  // 3 something other than a local header where one was expected (the
  // entries before it are kept). Never 1: opening is the caller's part.
  int result = 0;
  std::vector<ZipEntry> entries;   // in the order of the headers in the file
  std::uint64_t archive_size = 0;  // length of the file
  std::uint64_t total_size = 0;    // sum of the uncompressed sizes (saturating)
};

// Walks the local headers from offset 0. `before_header` runs once before
// each signature is looked at, the final central header included. Reads only
// headers, names and, for entries whose headers defer or widen their sizes,
// the central directory once; entry data is never read. Any content, and a
// read failure of the medium (result 3), gives a listing rather than an error.
ZipListing read_zip_listing(File& file, const std::function<void()>& before_header = {});

// "HH:MM:SS" and "MM-DD-YY" from DOS time and date words, fields unchecked.
std::string dos_time_text(std::uint16_t time);
std::string dos_date_text(std::uint16_t date);

}  // namespace tbx
