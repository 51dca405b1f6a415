// The records of an archive and the test of one member. The central
// directory is found through the end record and read whole; when it cannot
// be (a damaged or lost end of the file), the local headers are walked from
// the front as far as they lead. A member's data is found from its local
// header and handed to the decoder of its method.
//
// Layouts (offsets in bytes, little-endian):
//   local header    0 sig 50 4B 03 04, 6 flags, 8 method, 10 time, 12 date,
//                   14 CRC-32, 18 compressed, 22 uncompressed, 26 name length,
//                   28 extra length, 30 name, then extra, then the data
//   central header  0 sig 50 4B 01 02, 8 flags, 10 method, 12 time, 14 date,
//                   16 CRC-32, 20 compressed, 24 uncompressed, 28 name length,
//                   30 extra length, 32 comment length, 42 local header offset,
//                   46 name, extra, comment
//   end record      0 sig 50 4B 05 06, 10 entries, 12 directory size,
//                   16 directory offset, 20 comment length, 22 comment
//   ZIP64 locator   0 sig 50 4B 06 07, 8 offset of the ZIP64 end record
//   ZIP64 end       0 sig 50 4B 06 06, 32 entries, 40 directory size,
//                   48 directory offset
//   ZIP64 extra     id 0x0001: uncompressed, compressed, local offset (8 bytes
//                   each), only those whose 32-bit field holds FFFFFFFF
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "platform/bytes.h"
#include "unzip/stream.h"
#include "unzip/unzip.h"

namespace tbx::unzip {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014B50;
constexpr std::uint32_t kEndRecordSig = 0x06054B50;
constexpr std::uint32_t kZip64EndRecordSig = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::uint64_t kEndRecordSearch = kEndRecordSize + 0xFFFF;
// A central directory is read whole into memory up to this size (some two
// million members); a larger one is not trusted, and the local headers are
// walked instead.
constexpr std::uint64_t kLargestDirectory = 128u << 20;

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagImplodeLargeWindow = 1u << 1;
constexpr std::uint16_t kFlagImplodeLiteralTree = 1u << 2;
constexpr std::uint16_t kFlagLzmaEndMarker = 1u << 1;
constexpr std::uint16_t kFlagDescriptor = 1u << 3;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kEscaped32 = 0xFFFFFFFF;

// Reads exactly `data.size()` bytes at `offset`; false when they do not all
// lie inside the file. A failing medium throws ReadFailure.
bool read_exact(File& file, std::uint64_t file_size, std::uint64_t offset,
                std::span<std::uint8_t> data) {
  if (offset > file_size || data.size() > file_size - offset) return false;
  if (data.empty()) return true;
  try {
    return file.read_at(offset, data) == data.size();
  } catch (const FileError&) {
    throw ReadFailure{offset};
  }
}

bool is_directory_name(const std::string& name) { return !name.empty() && name.back() == '/'; }

// The wide values of a ZIP64 extra field for the fields that were escaped.
void apply_zip64(std::span<const std::uint8_t> extra, Member& m, bool uncompressed_escaped,
                 bool compressed_escaped, bool offset_escaped) {
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint16_t id = le16(extra.data() + at);
    const std::size_t length = std::min<std::size_t>(le16(extra.data() + at + 2), extra.size() - at - 4);
    const std::uint8_t* data = extra.data() + at + 4;
    if (id == kZip64ExtraId) {
      std::size_t field = 0;
      auto take = [&](bool escaped, std::uint64_t& value) {
        if (!escaped) return;
        if (length - field >= 8) value = le64(data + field);
        field = std::min(length, field + 8);
      };
      take(uncompressed_escaped, m.uncompressed);
      take(compressed_escaped, m.compressed);
      take(offset_escaped, m.local_offset);
      return;
    }
    at += 4 + length;
  }
}

struct Span {
  std::uint64_t begin = 0, size = 0, entries = 0;
};

// The central directory an end record at `end_at` describes (through the
// ZIP64 end record when a locator precedes it), when it fits the file before
// the record and starts with a central header.
std::optional<Span> directory_of(File& file, std::uint64_t file_size, std::uint64_t end_at,
                                 const std::uint8_t* record) {
  Span d{le32(record + 16), le32(record + 12), le16(record + 10)};
  std::uint64_t limit = end_at;
  std::array<std::uint8_t, kZip64LocatorSize> locator{};
  if (end_at >= kZip64LocatorSize &&
      read_exact(file, file_size, end_at - kZip64LocatorSize, locator) &&
      le32(locator.data()) == kZip64LocatorSig) {
    const std::uint64_t at = le64(locator.data() + 8);
    std::array<std::uint8_t, kZip64EndRecordSize> wide{};
    if (at <= end_at - kZip64LocatorSize && end_at - kZip64LocatorSize - at >= kZip64EndRecordSize &&
        read_exact(file, file_size, at, wide) && le32(wide.data()) == kZip64EndRecordSig) {
      d = {le64(wide.data() + 48), le64(wide.data() + 40), le64(wide.data() + 32)};
      limit = at;
    }
  }
  if (d.begin > limit || d.size > limit - d.begin) return std::nullopt;
  if (d.entries == 0) return d.size == 0 ? std::optional<Span>(d) : std::nullopt;
  std::array<std::uint8_t, 4> sig{};
  if (!read_exact(file, file_size, d.begin, sig) || le32(sig.data()) != kCentralHeaderSig)
    return std::nullopt;
  return d;
}

std::optional<Span> find_directory(File& file, std::uint64_t file_size) {
  if (file_size < kEndRecordSize) return std::nullopt;
  std::array<std::uint8_t, kEndRecordSize> last{};
  const std::uint64_t last_at = file_size - kEndRecordSize;
  if (read_exact(file, file_size, last_at, last) && le32(last.data()) == kEndRecordSig)
    if (auto d = directory_of(file, file_size, last_at, last.data())) return d;
  const std::uint64_t tail_size = std::min(file_size, kEndRecordSearch);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
  if (!read_exact(file, file_size, file_size - tail_size, tail)) return std::nullopt;
  for (std::size_t i = tail.size() - kEndRecordSize; i-- > 0;)
    if (le32(tail.data() + i) == kEndRecordSig)
      if (auto d = directory_of(file, file_size, file_size - tail_size + i, tail.data() + i))
        return d;
  return std::nullopt;
}

// Reads the central directory whole; false (with `problem` set) when it is
// not all there.
bool read_central(File& file, std::uint64_t file_size, const Span& d, Directory& out,
                  std::string& problem) {
  if (d.size > file_size) return false;
  if (d.size > kLargestDirectory) {
    problem = "the central directory is too large to be read";
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(d.size));
  if (!read_exact(file, file_size, d.begin, bytes)) {
    problem = "the central directory is cut short";
    return false;
  }
  std::size_t at = 0;
  std::vector<Member> members;
  while (members.size() < d.entries) {
    if (bytes.size() - at < kCentralHeaderSize || le32(bytes.data() + at) != kCentralHeaderSig) {
      problem = "the central directory is damaged";
      return false;
    }
    const std::uint8_t* h = bytes.data() + at;
    const std::size_t name_length = le16(h + 28), extra_length = le16(h + 30),
                      comment_length = le16(h + 32);
    if (bytes.size() - at - kCentralHeaderSize < name_length + extra_length + comment_length) {
      problem = "the central directory is damaged";
      return false;
    }
    Member m;
    m.flags = le16(h + 8);
    m.method = le16(h + 10);
    m.time = le16(h + 12);
    m.date = le16(h + 14);
    m.crc = le32(h + 16);
    m.compressed = le32(h + 20);
    m.uncompressed = le32(h + 24);
    m.local_offset = le32(h + 42);
    m.utf8 = (m.flags & kFlagUtf8) != 0;
    const std::uint8_t* name = h + kCentralHeaderSize;
    m.name.assign(reinterpret_cast<const char*>(name), name_length);
    if (m.compressed == kEscaped32 || m.uncompressed == kEscaped32 || m.local_offset == kEscaped32)
      apply_zip64({name + name_length, extra_length}, m, m.uncompressed == kEscaped32,
                  m.compressed == kEscaped32, m.local_offset == kEscaped32);
    m.directory = is_directory_name(m.name) && m.uncompressed == 0;
    members.push_back(std::move(m));
    at += kCentralHeaderSize + name_length + extra_length + comment_length;
  }
  out.members = std::move(members);
  return true;
}

// The members the local headers lead to from offset 0. A member whose sizes
// follow its data ends the walk: without the central directory the next
// header cannot be found.
void walk_local_headers(File& file, std::uint64_t file_size, std::vector<Member>& out,
                        std::string& problem) {
  std::uint64_t at = 0;
  for (;;) {
    std::array<std::uint8_t, kLocalHeaderSize> h{};
    if (!read_exact(file, file_size, at, h) || le32(h.data()) != kLocalHeaderSig) return;
    Member m;
    m.flags = le16(h.data() + 6);
    m.method = le16(h.data() + 8);
    m.time = le16(h.data() + 10);
    m.date = le16(h.data() + 12);
    m.crc = le32(h.data() + 14);
    m.compressed = le32(h.data() + 18);
    m.uncompressed = le32(h.data() + 22);
    m.local_offset = at;
    m.utf8 = (m.flags & kFlagUtf8) != 0;
    const std::uint16_t name_length = le16(h.data() + 26), extra_length = le16(h.data() + 28);
    m.name.resize(name_length);
    if (!read_exact(file, file_size, at + kLocalHeaderSize,
                    {reinterpret_cast<std::uint8_t*>(m.name.data()), m.name.size()}))
      return;
    if (m.compressed == kEscaped32 || m.uncompressed == kEscaped32) {
      std::vector<std::uint8_t> extra(extra_length);
      if (read_exact(file, file_size, at + kLocalHeaderSize + name_length, extra))
        apply_zip64(extra, m, true, true, false);
    }
    m.directory = is_directory_name(m.name) && m.uncompressed == 0;
    const std::uint64_t data_at = at + kLocalHeaderSize + name_length + extra_length;
    if ((m.flags & kFlagDescriptor) != 0) {
      problem += ", and the members after " + m.name + " cannot be found without it";
      out.push_back(std::move(m));
      return;
    }
    if (m.compressed > file_size - std::min(file_size, data_at)) {
      out.push_back(std::move(m));  // its test tells where it is cut short
      return;
    }
    at = data_at + m.compressed;
    out.push_back(std::move(m));
  }
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

}  // namespace

Source::Source(File& file, std::uint64_t begin, std::uint64_t length, std::uint64_t file_size)
    : file_(file), begin_(begin), at_(begin) {
  const std::uint64_t available = begin > file_size ? 0 : file_size - begin;
  cut_short_ = length > available;
  end_ = begin + std::min(length, available);
}

std::span<const std::uint8_t> Source::next() {
  if (at_ >= end_) return {};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end_ - at_));
  buffer_.resize(want);
  std::size_t got = 0;
  try {
    got = file_.read_at(at_, buffer_);
  } catch (const FileError&) {
    // A bad sector within the block: the bytes before it, read a sector at
    // a time, are handed out first; the read that fails names its place.
    while (got < want) {
      const std::size_t part = std::min(kSector - (at_ + got) % kSector, want - got);
      std::size_t n = 0;
      try {
        n = file_.read_at(at_ + got, std::span(buffer_).subspan(got, part));
      } catch (const FileError&) {
        if (got == 0) throw ReadFailure{at_};
        break;
      }
      if (n == 0) break;
      got += n;
    }
  }
  if (got == 0) {  // the file shrank while it was read
    cut_short_ = true;
    end_ = at_;
    return {};
  }
  at_ += got;
  return {buffer_.data(), got};
}

bool Sink::put(const std::uint8_t* data, std::size_t length) {
  if (length > room()) {
    length = static_cast<std::size_t>(room());
    overflowed_ = true;
  }
  crc_ = crc32_of(crc_, data, length);
  size_ += length;
  return !overflowed_;
}

bool Window::flush() {
  const std::uint32_t pending = head_ - flushed_;
  if (pending > 0) {
    const std::uint32_t start = flushed_ & kMask;
    const std::uint32_t first = std::min(pending, kSize - start);
    out_.put(ring_.data() + start, first);
    if (first < pending) out_.put(ring_.data(), pending - first);
    flushed_ = head_;
  }
  return !out_.full() && !out_.overflowed();
}

std::uint32_t crc32_of(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const uInt part = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
    crc = static_cast<std::uint32_t>(::crc32(crc, data, part));
    data += part;
    length -= part;
  }
  return crc;
}

std::string method_name(std::uint16_t method) {
  switch (method) {
    case kStored: return "stored";
    case kShrunk: return "shrink";
    case 2: case 3: case 4: case 5: return "reduce " + std::to_string(method - 1);
    case kImploded: return "implode";
    case kDeflated: return "deflate";
    case kDeflate64: return "deflate64";
    case 10: return "PKWARE DCL implode";
    case kBzip2: return "bzip2";
    case kLzma: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case kAesEncrypted: return "AES encrypted";
    default: return "method " + std::to_string(method);
  }
}

Directory read_directory(File& file) {
  Directory out;
  std::string problem = "no central directory";
  try {
    out.archive_size = file.size();
    if (const auto d = find_directory(file, out.archive_size))
      if (read_central(file, out.archive_size, *d, out, problem)) return out;
  } catch (const ReadFailure& failure) {
    out.unreadable_at = failure.offset;
    problem = "the central directory cannot be read";
  } catch (const FileError&) {
    out.unreadable_at = 0;
    problem = "the archive cannot be read";
    out.problem = problem;
    return out;
  }
  out.problem = problem;
  try {
    walk_local_headers(file, out.archive_size, out.members, out.problem);
  } catch (const ReadFailure& failure) {
    if (!out.unreadable_at) out.unreadable_at = failure.offset;
  }
  return out;
}

Result test_member(File& file, const Member& m, std::uint64_t archive_size) {
  Result r;
  auto fail = [&r](Status status, std::string what) {
    r.status = status;
    r.what = std::move(what);
    return r;
  };
  if (m.directory) return r;
  if ((m.flags & kFlagEncrypted) != 0 || m.method == kAesEncrypted)
    return fail(Status::NotTested, "not tested (encrypted)");
  const bool known = m.method == kStored || m.method == kShrunk ||
                     (m.method >= kReduced1 && m.method <= kReduced4) || m.method == kImploded ||
                     m.method == kDeflated || m.method == kDeflate64 || m.method == kBzip2 ||
                     m.method == kLzma;
  if (!known) return fail(Status::NotTested, "not tested (" + method_name(m.method) + ")");

  try {
    std::array<std::uint8_t, kLocalHeaderSize> h{};
    if (!read_exact(file, archive_size, m.local_offset, h))
      return fail(Status::Damaged, "truncated at byte " + std::to_string(archive_size));
    if (le32(h.data()) != kLocalHeaderSig)
      return fail(Status::Damaged, "no local header at byte " + std::to_string(m.local_offset));
    const std::uint64_t data_at =
        m.local_offset + kLocalHeaderSize + le16(h.data() + 26) + le16(h.data() + 28);

    Source in(file, data_at, m.compressed, archive_size);
    Sink out(m.uncompressed);
    Outcome outcome;
    switch (m.method) {
      case kStored: outcome = copy_stored(in, out); break;
      case kShrunk: outcome = unshrink(in, out); break;
      case kImploded:
        outcome = explode(in, out, (m.flags & kFlagImplodeLargeWindow) != 0,
                          (m.flags & kFlagImplodeLiteralTree) != 0);
        break;
      case kDeflated: outcome = inflate(in, out); break;
      case kDeflate64: outcome = inflate64(in, out); break;
      case kBzip2: outcome = bunzip2(in, out); break;
      case kLzma:
        outcome = unlzma(in, out, (m.flags & kFlagLzmaEndMarker) != 0, m.uncompressed);
        break;
      default: outcome = unreduce(in, out, m.method - kReduced1 + 1); break;
    }
    r.crc = out.crc();
    r.size = out.size();
    if (in.cut_short() && (!outcome.empty() || out.size() < m.uncompressed))
      return fail(Status::Damaged, "truncated at byte " + std::to_string(in.end()));
    if (outcome.starts_with("not tested")) return fail(Status::NotTested, outcome);
    if (!outcome.empty()) return fail(Status::Damaged, outcome);
    if (out.overflowed())
      return fail(Status::Damaged, "longer than the " + std::to_string(m.uncompressed) +
                                       " bytes the archive says");
    if (out.size() != m.uncompressed)
      return fail(Status::Damaged, std::to_string(out.size()) + " bytes, the archive says " +
                                       std::to_string(m.uncompressed));
    if (out.crc() != m.crc)
      return fail(Status::Damaged, "CRC " + hex8(out.crc()) + ", the archive says " + hex8(m.crc));
    return r;
  } catch (const ReadFailure& failure) {
    r.unreadable_at = failure.offset;
    return fail(Status::Unreadable, "unreadable at byte " + std::to_string(failure.offset));
  }
}

}  // namespace tbx::unzip
