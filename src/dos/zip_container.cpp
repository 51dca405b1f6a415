// The central directory of a ZIP file, read through unzip/records.h. Every
// length and offset is checked against the file before it is used.
#include "dos/zip_container.h"

#include <algorithm>
#include <array>

#include "platform/bytes.h"
#include "unzip/records.h"

namespace tbx::dos {
namespace {

// A central directory larger than this is not one of a diskette's wrapping.
constexpr std::uint64_t kMaxDirectory = 64ull << 20;

bool read(const ImageBytes& f, std::uint64_t at, std::span<std::uint8_t> out) {
  return unzip::read_inside(
      [&f](std::uint64_t offset, std::span<std::uint8_t> data) {
        return f.read_exact(offset, data) == 0;
      },
      f.size(), at, out);
}

}  // namespace

bool zip_signature(const std::uint8_t* head, std::size_t size) {
  if (size < 4) return false;
  const std::uint32_t sig = le32(head);
  return sig == unzip::kLocalHeaderSig || sig == unzip::kEndRecordSig;
}

std::optional<std::vector<ZipMember>> zip_members(const ImageBytes& file, std::string& why) {
  const std::uint64_t size = file.size();
  if (size < unzip::kEndRecordSize) {
    why = "it is too short to be a ZIP archive";
    return std::nullopt;
  }
  const auto place = unzip::find_central_directory(
      [&file](std::uint64_t at, std::span<std::uint8_t> out) { return read(file, at, out); },
      size, unzip::EntryCount::Trusted);
  if (!place) {
    why = "it has no ZIP end record (a damaged or cut-short archive)";
    return std::nullopt;
  }
  if (place->size > kMaxDirectory || place->entries > place->size / unzip::kCentralHeaderSize) {
    why = "its central directory lies outside the file";
    return std::nullopt;
  }
  std::vector<std::uint8_t> dir(static_cast<std::size_t>(place->size));
  if (!read(file, place->offset, dir)) {
    why = "its central directory cannot be read";
    return std::nullopt;
  }
  std::vector<ZipMember> out;
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < place->entries; ++n) {
    const auto h = unzip::central_header(dir, at);
    if (!h) {
      why = "its central directory is damaged";
      return std::nullopt;
    }
    ZipMember m;
    m.flags = h->flags;
    m.method = h->method;
    m.crc = h->crc;
    m.compressed = h->compressed;
    m.uncompressed = h->uncompressed;
    m.local_offset = h->local_offset;
    m.name.assign(reinterpret_cast<const char*>(h->name.data()), h->name.size());
    out.push_back(std::move(m));
    at += h->size();
  }
  return out;
}

std::optional<std::uint64_t> zip_data_offset(const ImageBytes& file, const ZipMember& member) {
  std::array<std::uint8_t, unzip::kLocalHeaderSize> bytes{};
  if (!read(file, member.local_offset, bytes)) return std::nullopt;
  const auto h = unzip::local_header(bytes);
  if (!h) return std::nullopt;
  const std::uint64_t data = member.local_offset + h->size();
  if (data > file.size() || member.compressed > file.size() - data) return std::nullopt;
  return data;
}

}  // namespace tbx::dos
