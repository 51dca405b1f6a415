// The members of a ZIP file as the drive layer needs them: to tell a ZIP that
// holds one disk image (an .imz, or a preservation set's one image per
// archive) from an archive of other files, and to find the image's data.
// Only the central directory and a member's local header are read, through
// the record readers of unzip/records.h (layouts and bounds there); this file
// decides what a wrapping must be: a directory of at most 64 MiB whose count
// of entries its size can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/image_bytes.h"

namespace tbx::dos {

struct ZipMember {
  std::string name;              // as stored: bytes, "/" between folders
  std::uint16_t flags = 0;       // general purpose flags
  std::uint16_t method = 0;      // 0 stored, 8 deflated, ...
  std::uint32_t crc = 0;         // CRC-32 of the uncompressed data
  std::uint64_t compressed = 0;  // bytes of data in the archive
  std::uint64_t uncompressed = 0;
  std::uint64_t local_offset = 0;  // of its local header

  bool directory() const { return !name.empty() && name.back() == '/'; }
  bool encrypted() const { return (flags & 1u) != 0; }
};

// A file that begins as a ZIP archive does: a local header, or the end
// record of an empty archive.
bool zip_signature(const std::uint8_t* head, std::size_t size);

// The members the central directory of `file` lists (directories among
// them), or nullopt with `why` set when it is no ZIP archive that can be
// read (no end record, a directory out of bounds or damaged).
std::optional<std::vector<ZipMember>> zip_members(const ImageBytes& file, std::string& why);

// Where the member's data begins, after its local header; nullopt when the
// header is not where the directory says or its data would leave the file.
std::optional<std::uint64_t> zip_data_offset(const ImageBytes& file, const ZipMember& member);

}  // namespace tbx::dos
