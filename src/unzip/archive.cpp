// The records of an archive and the test of one member. The central
// directory is found through the end record and read whole; when it cannot
// be (a damaged or lost end of the file), the local headers are walked from
// the front as far as they lead. A member's data is found from its local
// header and handed to the decoder of its method.
//
// The records themselves are read in records.h.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "unzip/records.h"
#include "unzip/stream.h"
#include "unzip/unzip.h"

namespace tbx::unzip {
namespace {

// A central directory is read whole into memory up to this size (some two
// million members); a larger one is not trusted, and the local headers are
// walked instead.
constexpr std::uint64_t kLargestDirectory = 128u << 20;

constexpr std::uint16_t kFlagImplodeLargeWindow = 1u << 1;
constexpr std::uint16_t kFlagImplodeLiteralTree = 1u << 2;
constexpr std::uint16_t kFlagLzmaEndMarker = 1u << 1;

// Reads exactly `data.size()` bytes at `offset`; false when they do not all
// lie inside the file. A failing medium throws ReadFailure.
bool read_exact(File& file, std::uint64_t file_size, std::uint64_t offset,
                std::span<std::uint8_t> data) {
  return read_inside(
      [&file](std::uint64_t at, std::span<std::uint8_t> out) {
        try {
          return file.read_at(at, out) == out.size();
        } catch (const FileError&) {
          throw ReadFailure{at};
        }
      },
      file_size, offset, data);
}

bool is_directory_name(const std::string& name) { return !name.empty() && name.back() == '/'; }

// The fields a central and a local header share, the sizes as they stand.
template <typename Header>
Member member_of(const Header& h, std::uint64_t local_offset) {
  Member m;
  m.flags = h.flags;
  m.method = h.method;
  m.time = h.time;
  m.date = h.date;
  m.crc = h.crc;
  m.compressed = h.compressed;
  m.uncompressed = h.uncompressed;
  m.local_offset = local_offset;
  m.utf8 = (m.flags & kFlagUtf8) != 0;
  return m;
}

std::optional<CentralPlace> find_directory(File& file, std::uint64_t file_size) {
  return find_central_directory(
      [&](std::uint64_t at, std::span<std::uint8_t> out) {
        return read_exact(file, file_size, at, out);
      },
      file_size, EntryCount::Trusted);
}

// Reads the central directory whole; false (with `problem` set) when it is
// not all there.
bool read_central(File& file, std::uint64_t file_size, const CentralPlace& d, Directory& out,
                  std::string& problem) {
  if (d.size > file_size) return false;
  if (d.size > kLargestDirectory) {
    problem = "the central directory is too large to be read";
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(d.size));
  if (!read_exact(file, file_size, d.offset, bytes)) {
    problem = "the central directory is cut short";
    return false;
  }
  std::size_t at = 0;
  std::vector<Member> members;
  while (members.size() < d.entries) {
    const auto h = central_header(bytes, at);
    if (!h) {
      problem = "the central directory is damaged";
      return false;
    }
    Member m = member_of(*h, h->local_offset);
    m.name.assign(reinterpret_cast<const char*>(h->name.data()), h->name.size());
    m.directory = is_directory_name(m.name) && m.uncompressed == 0;
    members.push_back(std::move(m));
    at += h->size();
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
    std::array<std::uint8_t, kLocalHeaderSize> bytes{};
    if (!read_exact(file, file_size, at, bytes)) return;
    const auto h = local_header(bytes);
    if (!h) return;
    Member m = member_of(*h, at);
    m.name.resize(h->name_length);
    if (!read_exact(file, file_size, at + kLocalHeaderSize,
                    {reinterpret_cast<std::uint8_t*>(m.name.data()), m.name.size()}))
      return;
    const bool uncompressed_escaped = h->uncompressed == kEscaped32;
    const bool compressed_escaped = h->compressed == kEscaped32;
    if (uncompressed_escaped || compressed_escaped) {
      std::vector<std::uint8_t> extra(h->extra_length);
      if (read_exact(file, file_size, at + kLocalHeaderSize + h->name_length, extra)) {
        const Zip64Values wide = local_zip64_values(extra, uncompressed_escaped, compressed_escaped);
        if (uncompressed_escaped && wide.uncompressed) m.uncompressed = *wide.uncompressed;
        if (compressed_escaped && wide.compressed) m.compressed = *wide.compressed;
      }
    }
    m.directory = is_directory_name(m.name) && m.uncompressed == 0;
    const std::uint64_t data_at = at + h->size();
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
    const auto local = local_header(h);
    if (!local)
      return fail(Status::Damaged, "no local header at byte " + std::to_string(m.local_offset));
    const std::uint64_t data_at = m.local_offset + local->size();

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
