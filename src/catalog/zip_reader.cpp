// The zip directory reader. The archive is walked through its local headers
// from offset 0, each entry's data jumped over by its compressed size. The
// central directory is read only when a header does not carry its real sizes
// (sizes after the data, or widened to 64 bits), and then once per archive.
// The records themselves are read by unzip/records.h.
//
// Bounds: every read is checked against the file's length before it is made,
// sums saturate instead of wrapping, and each step of the walk moves at least
// one local header forward, so any input ends in a listing.
#include "catalog/zip_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>

#include "catalog/catalog.h"
#include "core/core.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/bytes.h"
#include "platform/cp437.h"
#include "unzip/records.h"
#include "unzip/unzip.h"

namespace tbx {
namespace {

using unzip::kCentralHeaderSig;
using unzip::kCentralHeaderSize;
using unzip::kDescriptorSig;
using unzip::kEscaped32;
using unzip::kFlagDescriptor;
using unzip::kFlagUtf8;
using unzip::kLocalHeaderSig;
using unzip::kLocalHeaderSize;

// Hosts of "version made by" (its high byte) whose names are in the OEM code
// page, CP437 here, as unzip takes them: FAT always, HPFS, and NTFS from
// PKZIP 5.0 (version 50); other writers on NTFS keep their names as they are.
constexpr std::uint8_t kHostFat = 0;
constexpr std::uint8_t kHostHpfs = 6;
constexpr std::uint8_t kHostNtfs = 11;
constexpr std::uint8_t kNtfsOemVersion = 50;

constexpr std::uint64_t kNoValue = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kNoValue - a ? kNoValue : a + b;
}

// Reads exactly data.size() bytes at `offset`, or reports false without
// reading when they do not all lie inside the file.
bool read_exact(File& file, std::uint64_t file_size, std::uint64_t offset,
                std::span<std::uint8_t> data) {
  return unzip::read_inside(
      [&file](std::uint64_t at, std::span<std::uint8_t> out) {
        return file.read_at(at, out) == out.size();
      },
      file_size, offset, data);
}

// The name of a Unicode Path field in `extra` whose CRC is that of `name`
// (the header's own name bytes), when it is valid UTF-8.
std::optional<std::string> unicode_path(std::span<const std::uint8_t> extra,
                                        std::span<const std::uint8_t> name) {
  const auto field = unzip::unicode_path(extra, name);
  if (!field) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(field->data()), field->size());
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

std::span<std::uint8_t> writable_bytes(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A window on a range of the file, refilled as parsing moves on, so a central
// directory of any size is read in large blocks with bounded memory.
class Window {
 public:
  Window(File& file, std::uint64_t begin, std::uint64_t end)
      : file_(file), end_(end), start_(begin) {}

  // The bytes [offset, offset + length) when they lie inside the range.
  const std::uint8_t* get(std::uint64_t offset, std::size_t length) {
    static constexpr std::uint8_t kNothing = 0;
    if (offset > end_ || length > end_ - offset) return nullptr;
    if (length == 0) return &kNothing;
    if (offset < start_ || offset + length > start_ + buffer_.size()) {
      const std::uint64_t want = std::min<std::uint64_t>(std::max(length, kBlock), end_ - offset);
      buffer_.resize(static_cast<std::size_t>(want));
      start_ = offset;
      const std::size_t got = file_.read_at(offset, buffer_);
      buffer_.resize(got);
      if (got < length) return nullptr;
    }
    return buffer_.data() + (offset - start_);
  }

 private:
  static constexpr std::size_t kBlock = 1u << 16;
  File& file_;
  std::uint64_t end_;
  std::uint64_t start_;
  std::vector<std::uint8_t> buffer_;
};

struct CentralSizes {
  std::uint64_t local_offset = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t made_by = 0;  // "version made by": host in the high byte
  bool zip64 = false;  // the entry's sizes needed its ZIP64 extra field
  std::optional<std::string> unicode_path;  // from its Unicode Path field
};

// The sizes of every central header, sorted by local header offset.
std::vector<CentralSizes> read_central_directory(File& file, std::uint64_t file_size) {
  std::vector<CentralSizes> out;
  const auto range = unzip::find_central_directory(
      [&](std::uint64_t at, std::span<std::uint8_t> data) {
        return read_exact(file, file_size, at, data);
      },
      file_size, unzip::EntryCount::Ignored);
  if (!range) return out;
  const std::uint64_t end = range->offset + range->size;
  Window window(file, range->offset, end);
  std::uint64_t at = range->offset;
  while (const std::uint8_t* h = window.get(at, kCentralHeaderSize)) {
    if (le32(h) != kCentralHeaderSig) break;
    unzip::CentralHeader header = unzip::central_header_fields(h);
    bool zip64 = false;
    std::optional<std::string> path;
    // The header's window moves on: what is needed of it is taken first.
    if (header.extra_length > 0) {
      const std::uint8_t* both =
          window.get(at + kCentralHeaderSize, std::size_t{header.name_length} + header.extra_length);
      if (both == nullptr) break;
      const std::span<const std::uint8_t> extra(both + header.name_length, header.extra_length);
      zip64 = unzip::widen(header, extra);
      path = unicode_path(extra, std::span(both, header.name_length));
    }
    out.push_back({header.local_offset, header.compressed, header.uncompressed, header.crc,
                   header.made_by, zip64, std::move(path)});
    at += header.size();
  }
  std::stable_sort(out.begin(), out.end(), [](const CentralSizes& a, const CentralSizes& b) {
    return a.local_offset < b.local_offset;
  });
  return out;
}

// The central directory, read at its first use.
class CentralIndex {
 public:
  CentralIndex(File& file, std::uint64_t file_size) : file_(file), file_size_(file_size) {}

  const CentralSizes* find(std::uint64_t local_offset) {
    if (!loaded_) {
      entries_ = read_central_directory(file_, file_size_);
      loaded_ = true;
    }
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), local_offset,
                         [](const CentralSizes& e, std::uint64_t o) { return e.local_offset < o; });
    return it != entries_.end() && it->local_offset == local_offset ? &*it : nullptr;
  }

 private:
  File& file_;
  std::uint64_t file_size_;
  bool loaded_ = false;
  std::vector<CentralSizes> entries_;
};

// A data descriptor: where the next header starts after it, and the CRC it
// holds (0 when there is none).
struct Descriptor {
  std::uint64_t next = 0;
  std::uint32_t crc32 = 0;
};

// The data descriptor that begins at `at`. It holds CRC and both sizes (4 or
// 8 bytes each, 8 for ZIP64 entries) and may start with its own signature.
// The form the header implies is taken first; a writer that chose another
// form is recognised by the header signature that follows it, and one that
// wrote none at all by a header right at `at`.
Descriptor after_descriptor(File& file, std::uint64_t file_size, std::uint64_t at, bool zip64) {
  std::array<std::uint8_t, 28> bytes{};
  const std::size_t wanted =
      at < file_size
          ? static_cast<std::size_t>(std::min<std::uint64_t>(file_size - at, bytes.size()))
          : 0;
  const std::size_t got = wanted == 0 ? 0 : file.read_at(at, std::span(bytes).first(wanted));
  const bool signed_descriptor = got >= 4 && le32(bytes.data()) == kDescriptorSig;
  const std::size_t implied = (signed_descriptor ? 4u : 0u) + (zip64 ? 20u : 12u);
  auto header_follows = [&](std::size_t length) {
    if (got < length + 4) return false;
    const std::uint32_t sig = le32(bytes.data() + length);
    return sig == kLocalHeaderSig || sig == kCentralHeaderSig;
  };
  auto found = [&](std::size_t length) {
    const bool signed_form = length == 16 || length == 24;
    const std::uint32_t crc = length == 0 ? 0 : le32(bytes.data() + (signed_form ? 4 : 0));
    return Descriptor{at + length, crc};
  };
  if (header_follows(implied)) return found(implied);
  for (std::size_t length : {0u, 16u, 24u, 12u, 20u})
    if (header_follows(length)) return found(length);
  const std::size_t crc_at = signed_descriptor ? 4 : 0;
  return {saturating_add(at, implied), got >= crc_at + 4 ? le32(bytes.data() + crc_at) : 0};
}

// The name bytes as their writer meant them, in UTF-8.
std::string decoded_name(std::string_view raw, std::uint16_t flags,
                         const std::optional<std::string>& unicode, CentralIndex& central,
                         std::uint64_t local_offset) {
  if (unicode) return *unicode;
  if ((flags & kFlagUtf8) != 0 && utf8::valid(raw)) return std::string(raw);
  // A control byte is no character of a name: without the flag, the name is
  // read in CP437, which gives every byte a glyph (0x01 is "☺"), as DOS shows it.
  const bool controls = std::any_of(raw.begin(), raw.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  const bool ascii = std::all_of(raw.begin(), raw.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && !controls) return std::string(raw);
  if ((flags & kFlagUtf8) == 0 && !controls) {
    if (const CentralSizes* entry = central.find(local_offset)) {
      if (entry->unicode_path) return *entry->unicode_path;
      const auto host = static_cast<std::uint8_t>(entry->made_by >> 8);
      const auto version = static_cast<std::uint8_t>(entry->made_by & 0xFF);
      if (host == kHostFat || host == kHostHpfs || (host == kHostNtfs && version == kNtfsOemVersion))
        return cp437::to_utf8(raw);
    }
    if (utf8::valid(raw)) return std::string(raw);
  }
  return cp437::to_utf8(raw);
}

// "hh:mm:ss" / "mm-dd-yy": three numbers of two digits (their last two)
// with `mark` between them.
std::string three_pairs(unsigned a, unsigned b, unsigned c, char mark) {
  std::string out(8, mark);
  const unsigned values[] = {a, b, c};
  for (std::size_t i = 0; i < 3; ++i) {
    out[3 * i] = static_cast<char>('0' + values[i] / 10 % 10);
    out[3 * i + 1] = static_cast<char>('0' + values[i] % 10);
  }
  return out;
}

}  // namespace

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  return unzip::crc32_of(0, bytes.data(), bytes.size());
}

MemberFacts facts_of(const ZipEntry& entry) {
  return {entry.path, entry.compressed, entry.uncompressed, entry.crc32,
          entry.method, entry.date,       entry.time};
}

ExactListing exact_listing(const ZipListing& listing) {
  ExactListing out;
  out.archive = {listing.archive_size, listing.entries.size(), listing.total_size};
  out.members.reserve(listing.entries.size());
  for (const ZipEntry& entry : listing.entries) out.members.push_back(facts_of(entry));
  return out;
}

std::string dos_time_text(std::uint16_t time) {
  return three_pairs(time / 2048u, time / 32u % 64u, time % 32u * 2u, ':');
}

std::string dos_date_text(std::uint16_t date) {
  return three_pairs(date / 32u % 16u, date % 32u, (1980u + date / 512u) % 100u, '-');
}

ZipListing read_zip_listing(File& file, const std::function<void()>& before_header) {
  ZipListing out;
  try {
    const std::uint64_t file_size = file.size();
    out.archive_size = file_size;
    CentralIndex central(file, file_size);
    std::uint64_t at = 0;
    for (;;) {
      if (before_header) before_header();
      std::array<std::uint8_t, kLocalHeaderSize> h{};
      const std::size_t got =
          at >= file_size
              ? 0
              : file.read_at(at, std::span(h).first(static_cast<std::size_t>(
                                     std::min<std::uint64_t>(file_size - at, h.size()))));
      const std::uint32_t sig = got >= 4 ? le32(h.data()) : 0;
      if (sig == kCentralHeaderSig) {
        out.result = out.entries.empty() ? 2 : 0;
        return out;
      }
      if (sig != kLocalHeaderSig || got < kLocalHeaderSize) {
        out.result = 3;
        return out;
      }
      const unzip::LocalHeader header = unzip::local_header_fields(h.data());
      const std::uint16_t flags = header.flags;
      ZipEntry entry;
      entry.flags = flags;
      entry.method = header.method;
      entry.time = header.time;
      entry.date = header.date;
      entry.crc32 = header.crc;
      const std::uint32_t compressed32 = header.compressed;
      const std::uint32_t uncompressed32 = header.uncompressed;
      const std::uint16_t name_length = header.name_length;
      const std::uint16_t extra_length = header.extra_length;
      entry.compressed = compressed32;
      entry.uncompressed = uncompressed32;

      const std::uint64_t name_at = at + kLocalHeaderSize;
      // The name and the extra field in one read. The extra field and the
      // data may run past the end: the walk then fails at the next
      // signature, after this entry has been listed.
      std::string name(std::size_t{name_length} + extra_length, '\0');
      if (!read_exact(file, file_size, name_at, writable_bytes(name))) {
        name.resize(name_length);
        if (!read_exact(file, file_size, name_at, writable_bytes(name))) {
          out.result = 3;
          return out;
        }
      }
      const std::vector<std::uint8_t> extra(name.begin() + name_length, name.end());
      name.resize(name_length);
      const std::uint64_t extra_at = name_at + name_length;
      const std::uint64_t data_at = extra_at + extra_length;

      const bool deferred = (flags & kFlagDescriptor) != 0;
      const bool compressed_escaped = compressed32 == kEscaped32;
      const bool uncompressed_escaped = uncompressed32 == kEscaped32;
      unzip::Zip64Values wide;
      if (deferred || compressed_escaped || uncompressed_escaped)
        wide = unzip::local_zip64_values(extra, uncompressed_escaped, compressed_escaped);
      // Sizes after the data are in the header as zeros (or anything); only
      // the central directory has them before the data is passed.
      bool known = !deferred;
      if (!deferred && uncompressed_escaped) {
        if (wide.uncompressed)
          entry.uncompressed = *wide.uncompressed;
        else
          known = false;
      }
      if (!deferred && compressed_escaped) {
        if (wide.compressed)
          entry.compressed = *wide.compressed;
        else
          known = false;
      }
      bool zip64_entry = wide.present;
      bool crc_known = !deferred;
      if (!known) {
        // Without a matching central header the header's own values stand,
        // and a wrong skip shows as a damaged archive at the next signature.
        if (const CentralSizes* sizes = central.find(at)) {
          entry.compressed = sizes->compressed;
          entry.uncompressed = sizes->uncompressed;
          entry.crc32 = sizes->crc32;
          crc_known = true;
          zip64_entry = zip64_entry || sizes->zip64;
        }
      }
      std::uint64_t next = saturating_add(data_at, entry.compressed);
      if (deferred) {
        const Descriptor descriptor = after_descriptor(file, file_size, next, zip64_entry);
        next = descriptor.next;
        if (!crc_known) entry.crc32 = descriptor.crc32;
      }

      entry.path = decoded_name(name, flags, unicode_path(extra, bytes_of(name)), central, at);
      entry.name = cp437::from_utf8(name_of(entry.path));
      out.total_size = saturating_add(out.total_size, entry.uncompressed);
      out.entries.push_back(std::move(entry));
      at = next;
    }
  } catch (const FileError&) {
    out.result = 3;
    return out;
  }
}

void QVDRZ(App& app) {
  ProcScope proc(app, "QVDRZ");
  app.DCSZ = "";
  app.DRSZ = "";
  app.DNOF = "";
  app.DERR = 0;
  std::unique_ptr<File> file = dos::open_file(app.dos, app.DSRC);
  if (!file) {
    app.DERR = 1;
    return;
  }
  app.db.select("TEMP");
  WorkArea& temp = app.db.current();
  temp.zap();
  const ZipListing listing = read_zip_listing(*file, [&app] { TWIRL(app); });
  file.reset();
  app.ZEXACT = exact_listing(listing);
  for (const ZipEntry& entry : listing.entries) {
    temp.append({{"FNAM", entry.name},
                  {"FCSZ", size_text(entry.compressed)},
                  {"FRSZ", size_text(entry.uncompressed)},
                  {"FDAT", dos_date_text(entry.date)},
                  {"FTIM", dos_time_text(entry.time)}});
  }
  app.DERR = listing.result;
  if (listing.result != 0) return;
  const std::size_t count = listing.entries.size();
  app.DNOF = count > 999 ? "***" : right_aligned(static_cast<long long>(count), 3);
  app.DCSZ = size_text(listing.archive_size);
  app.DRSZ = size_text(listing.total_size);
}

}  // namespace tbx
