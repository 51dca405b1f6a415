// The methods Debian's libraries decode: deflate (zlib, raw stream), bzip2
// (libbz2) and LZMA (liblzma), and stored data. Each decoder takes the
// member's data block by block and hands its output to the Sink in blocks,
// so its memory is the library's own state and one output block.
//
// LZMA in a ZIP member (method 14) starts with its own header:
//   0 version (2 bytes), 2 size of the properties (2 bytes, 5), 4 properties:
//   lc/lp/pb byte and the dictionary size (4 bytes); then the raw LZMA data.
// It is decoded as the ".lzma" form, whose 13-byte header is the same
// properties followed by the uncompressed size (all ones when an end marker,
// flag bit 1, ends the data instead).
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <array>
#include <limits>
#include <vector>

#include "platform/bytes.h"
#include "unzip/stream.h"
#include "unzip/unzip.h"

namespace tbx::unzip {
namespace {

constexpr std::size_t kOutBlock = 1u << 16;
constexpr std::size_t kZipLzmaHeader = 4;
constexpr std::size_t kLzmaProperties = 5;
constexpr std::size_t kAloneHeader = 13;

const char* const kEndsTooSoon = "the compressed data ends too soon";

}  // namespace

Outcome copy_stored(Source& in, Sink& out) {
  for (auto block = in.next(); !block.empty(); block = in.next())
    if (!out.put(block.data(), block.size())) break;
  return {};
}

Outcome inflate(Source& in, Sink& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "out of memory";
  std::array<std::uint8_t, kOutBlock> buffer;
  Outcome outcome;
  for (;;) {
    if (z.avail_in == 0) {
      const auto block = in.next();
      if (block.empty()) {
        outcome = kEndsTooSoon;
        break;
      }
      z.next_in = const_cast<Bytef*>(block.data());
      z.avail_in = static_cast<uInt>(block.size());
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int status = ::inflate(&z, Z_NO_FLUSH);
    const std::size_t made = buffer.size() - z.avail_out;
    if (made > 0 && !out.put(buffer.data(), made)) break;
    if (status == Z_STREAM_END) break;
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
      outcome = std::string("the compressed data is damaged (") + (z.msg ? z.msg : "deflate") + ")";
      break;
    }
    if (status == Z_MEM_ERROR) {
      outcome = "out of memory";
      break;
    }
  }
  inflateEnd(&z);
  return outcome;
}

Outcome bunzip2(Source& in, Sink& out) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return "out of memory";
  std::array<std::uint8_t, kOutBlock> buffer;
  Outcome outcome;
  for (;;) {
    if (b.avail_in == 0) {
      const auto block = in.next();
      if (block.empty()) {
        outcome = kEndsTooSoon;
        break;
      }
      b.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(block.data()));
      b.avail_in = static_cast<unsigned>(block.size());
    }
    b.next_out = reinterpret_cast<char*>(buffer.data());
    b.avail_out = static_cast<unsigned>(buffer.size());
    const int status = BZ2_bzDecompress(&b);
    const std::size_t made = buffer.size() - b.avail_out;
    if (made > 0 && !out.put(buffer.data(), made)) break;
    if (status == BZ_STREAM_END) break;
    if (status != BZ_OK) {
      outcome = status == BZ_MEM_ERROR ? "out of memory" : "the compressed data is damaged (bzip2)";
      break;
    }
  }
  BZ2_bzDecompressEnd(&b);
  return outcome;
}

Outcome unlzma(Source& in, Sink& out, bool end_marker, std::uint64_t size) {
  // The ZIP header and the properties, which may lie across blocks.
  std::vector<std::uint8_t> head;
  std::span<const std::uint8_t> block;
  std::size_t wanted = kZipLzmaHeader;
  while (head.size() < wanted) {
    if (block.empty()) block = in.next();
    if (block.empty()) return kEndsTooSoon;
    const std::size_t part = std::min(block.size(), wanted - head.size());
    head.insert(head.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(part));
    block = block.subspan(part);
    if (head.size() == kZipLzmaHeader) {
      if (le16(head.data() + 2) != kLzmaProperties) return "the LZMA header is damaged";
      wanted = kZipLzmaHeader + kLzmaProperties;
    }
  }
  std::array<std::uint8_t, kAloneHeader> alone{};
  std::copy(head.begin() + kZipLzmaHeader, head.end(), alone.begin());
  const std::uint64_t declared = end_marker ? std::numeric_limits<std::uint64_t>::max() : size;
  put_le64(alone.data() + kLzmaProperties, declared);

  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&z, kLzmaMemoryLimit) != LZMA_OK) return "out of memory";
  std::array<std::uint8_t, kOutBlock> buffer;
  Outcome outcome;
  z.next_in = alone.data();
  z.avail_in = alone.size();
  bool finished_input = false;
  for (;;) {
    if (z.avail_in == 0 && !finished_input) {
      if (block.empty()) block = in.next();
      if (block.empty()) {
        finished_input = true;
      } else {
        z.next_in = block.data();
        z.avail_in = block.size();
        block = {};
      }
    }
    z.next_out = buffer.data();
    z.avail_out = buffer.size();
    const lzma_ret status = lzma_code(&z, finished_input ? LZMA_FINISH : LZMA_RUN);
    const std::size_t made = buffer.size() - z.avail_out;
    if (made > 0 && !out.put(buffer.data(), made)) break;
    if (status == LZMA_STREAM_END) break;
    if (status == LZMA_MEMLIMIT_ERROR) {
      outcome = "not tested (LZMA dictionary over 256 MiB)";
      break;
    }
    if (status == LZMA_MEM_ERROR) {
      outcome = "out of memory";
      break;
    }
    if (status != LZMA_OK) {
      outcome = finished_input && status == LZMA_BUF_ERROR ? kEndsTooSoon
                                                           : "the compressed data is damaged (LZMA)";
      break;
    }
    if (finished_input && made == 0) {
      outcome = kEndsTooSoon;
      break;
    }
  }
  lzma_end(&z);
  return outcome;
}

}  // namespace tbx::unzip
