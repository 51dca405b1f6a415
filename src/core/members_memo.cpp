/*
 * Keeps texts in a dBASE III style memo file, a header block followed by text blocks, and hands
 * out block numbers as the key to each text. Appending takes the next free block from the header,
 * writes the text there, then advances the header; reading starts at a block number and runs to
 * the end mark. Appends are not synced, so a caller must sync the file before it makes anything
 * durable that stores a block number.
 */
#include "core/members_memo.h"

#include <array>
#include <vector>

#include "core/utf8_text.h"
#include "platform/bytes.h"
#include "storage/dbf_common.h"

namespace tbx {
namespace {

constexpr std::size_t kNextBlockOffset = 0;
constexpr std::size_t kVersionOffset = 16;
constexpr std::uint8_t kMemoVersion3 = 0x03;
constexpr char kMemoEnd = 0x1A;  // twice after the text
// A ZIP name is at most 65535 bytes: its memo, with the terminator, fits in
// this many blocks.
constexpr std::size_t kLongestMemoBlocks = (0xFFFF + 2 + kMemoBlock - 1) / kMemoBlock;

std::array<std::uint8_t, kMemoBlock> header_with(std::uint32_t next_block) {
  std::array<std::uint8_t, kMemoBlock> header{};
  put_le32(header.data() + kNextBlockOffset, next_block);
  header[kVersionOffset] = kMemoVersion3;
  return header;
}

}  // namespace

void create_memo_file(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> file = detail::open_or_throw(fs, path, OpenMode::Create);
  detail::writing(path, [&] {
    // Block 0 is the header itself, so the first text goes to block 1.
    file->write_at(0, header_with(1));
    file->sync();
  });
}

std::uint32_t append_memo(FileSystem& fs, const std::string& path, std::string_view text) {
  if (!fs.exists(path)) create_memo_file(fs, path);
  std::unique_ptr<File> file = detail::open_or_throw(fs, path, OpenMode::ReadWrite);
  return detail::writing(path, [&] {
    std::array<std::uint8_t, 4> next{};
    std::uint32_t block = 1;
    // A header too short to read, or one that says 0, falls back to block 1, so the header is
    // never taken for a text block.
    if (file->read_at(kNextBlockOffset, next) == next.size())
      block = std::max<std::uint32_t>(1, le32(next.data()));
    // A header that counts fewer blocks than the file holds (written by
    // another program, or cut short) must not lead to overwriting one.
    const std::uint64_t blocks_in_file = (file->size() + kMemoBlock - 1) / kMemoBlock;
    if (block < blocks_in_file) block = static_cast<std::uint32_t>(blocks_in_file);
    const std::size_t length = text.size() + 2;
    // Rounded up to whole blocks with the two end marks counted: a text of kMemoBlock - 1 bytes
    // already takes two blocks.
    std::vector<std::uint8_t> data((length + kMemoBlock - 1) / kMemoBlock * kMemoBlock, 0);
    std::copy(text.begin(), text.end(), data.begin());
    data[text.size()] = data[text.size() + 1] = static_cast<std::uint8_t>(kMemoEnd);
    // The text first, then the header that counts it.
    file->write_at(std::uint64_t{block} * kMemoBlock, data);
    const auto after = static_cast<std::uint32_t>(block + data.size() / kMemoBlock);
    std::array<std::uint8_t, 4> counted{};
    put_le32(counted.data(), after);
    // Just the four counter bytes are rewritten; the version byte stays as it was.
    file->write_at(kNextBlockOffset, counted);
    return block;
  });
}

std::optional<std::string> read_memo(FileSystem& fs, const std::string& path, std::uint32_t block) {
  // 0 can't be a text's block, so it means no memo.
  if (block == 0) return std::nullopt;
  try {
    std::unique_ptr<File> file = fs.open(path, OpenMode::Read);
    std::string text;
    std::vector<std::uint8_t> data(kMemoBlock);
    for (std::size_t i = 0; i < kLongestMemoBlocks; ++i) {
      const std::size_t got = file->read_at((std::uint64_t{block} + i) * kMemoBlock, data);
      const auto* begin = reinterpret_cast<const char*>(data.data());
      const std::string_view part(begin, got);
      const auto end = part.find(kMemoEnd);
      text.append(part.substr(0, end));
      if (end != std::string_view::npos) {
        // Checked on the joined text, since a UTF-8 character may straddle two blocks.
        if (!utf8::valid(text)) return std::nullopt;
        return text;
      }
      // The file ended before an end mark, so the text is cut short and none of it is returned.
      if (got < data.size()) return std::nullopt;
    }
  } catch (const FileError&) {
  }
  // Also reached after a file error, or when no mark turns up within the longest possible memo.
  return std::nullopt;
}

void sync_memo_file(FileSystem& fs, const std::string& path) {
  if (!fs.exists(path)) return;
  std::unique_ptr<File> file = detail::open_or_throw(fs, path, OpenMode::ReadWrite);
  detail::writing(path, [&] { file->sync(); });
}

}  // namespace tbx
