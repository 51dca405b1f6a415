// Little-endian fields: the order of their bytes, the widest values, and the
// edge of a buffer.
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tbx {
namespace {

TEST(Bytes, LowestByteFirstAtEveryWidth) {
  const std::array<std::uint8_t, 8> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
  EXPECT_EQ(le16(b.data()), 0x0201u);
  EXPECT_EQ(le32(b.data()), 0x04030201u);
  EXPECT_EQ(le64(b.data()), 0xF807060504030201u);
  // The highest bit of each width survives a write and a read.
  std::array<std::uint8_t, 8> out{};
  put_le16(out.data(), 0x8001);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x80);
  put_le32(out.data(), 0x80000001u);
  EXPECT_EQ(le32(out.data()), 0x80000001u);
  put_le64(out.data(), 0x8000000000000001u);
  EXPECT_EQ(le64(out.data()), 0x8000000000000001u);
  std::string text;
  append_le16(text, 0x8001);
  append_le32(text, 0x80000002u);
  append_le64(text, 0x8000000000000003u);
  EXPECT_EQ(text.size(), 14u);
  EXPECT_EQ(le16_at(text, 0), 0x8001u);
  EXPECT_EQ(le32_at(text, 2), 0x80000002u);
  EXPECT_EQ(le64_at(text, 6), 0x8000000000000003u);
}

// A field that ends at the buffer's end is read; one that would pass it,
// or starts past it (an offset from a damaged file), is not.
TEST(Bytes, AFieldOutsideTheBufferIsNotRead) {
  const std::array<std::uint8_t, 6> b = {0, 0, 0x34, 0x12, 0x78, 0x56};
  const std::span<const std::uint8_t> s(b);
  EXPECT_EQ(le16_at(s, 4), 0x5678u);
  EXPECT_EQ(le16_at(s, 5), std::nullopt);
  EXPECT_EQ(le32_at(s, 2), 0x56781234u);
  EXPECT_EQ(le32_at(s, 3), std::nullopt);
  EXPECT_EQ(le64_at(s, 0), std::nullopt);
  EXPECT_EQ(le16_at(s, std::size_t(-1)), std::nullopt);
  EXPECT_EQ(le16_at(std::string_view("\x01", 1), 0), std::nullopt);
}

}  // namespace
}  // namespace tbx
