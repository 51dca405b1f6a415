// Little-endian integers in byte buffers: the fields of every binary format
// the program reads and writes below the catalogue (ZIP records, FAT boot
// sectors, allocation tables and directories, ImageDisk files, memo files).
//
// The rule they keep: the pointer forms read and write exactly the bytes the
// caller has already checked to be there; the forms that take a buffer and an
// offset check it themselves and give nothing for a field that does not lie
// wholly inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tbx {

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

namespace bytes_detail {

template <typename T, T (*read)(const std::uint8_t*)>
std::optional<T> checked(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < sizeof(T)) return std::nullopt;
  return read(bytes.data() + at);
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <typename T>
void append(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace bytes_detail

// The field at `at` of `bytes`; nullopt when it does not lie wholly inside.
inline std::optional<std::uint16_t> le16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes_detail::checked<std::uint16_t, le16>(bytes, at);
}
inline std::optional<std::uint32_t> le32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes_detail::checked<std::uint32_t, le32>(bytes, at);
}
inline std::optional<std::uint64_t> le64_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes_detail::checked<std::uint64_t, le64>(bytes, at);
}

// The same of a byte string (std::string holding bytes, not text).
inline std::optional<std::uint16_t> le16_at(std::string_view bytes, std::size_t at) {
  return le16_at(bytes_detail::as_bytes(bytes), at);
}
inline std::optional<std::uint32_t> le32_at(std::string_view bytes, std::size_t at) {
  return le32_at(bytes_detail::as_bytes(bytes), at);
}
inline std::optional<std::uint64_t> le64_at(std::string_view bytes, std::size_t at) {
  return le64_at(bytes_detail::as_bytes(bytes), at);
}

// Appends the value's bytes, lowest first, to a byte string.
inline void append_le16(std::string& out, std::uint16_t v) { bytes_detail::append(out, v); }
inline void append_le32(std::string& out, std::uint32_t v) { bytes_detail::append(out, v); }
inline void append_le64(std::string& out, std::uint64_t v) { bytes_detail::append(out, v); }

}  // namespace tbx
