// Directory entries in memory: names, kinds, dates, finding entries and slots.
#include "dos/fat_directory.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "dos/dos_names.h"

namespace tbx::dos::fat {

// ---- Dates -------------------------------------------------------------------

std::int64_t from_dos_time(std::uint16_t date, std::uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  const int month = (date >> 5) & 15, day = date & 31;
  tm.tm_mon = month >= 1 && month <= 12 ? month - 1 : 0;
  tm.tm_mday = day >= 1 ? day : 1;
  tm.tm_hour = std::min(time >> 11, 23);
  tm.tm_min = std::min((time >> 5) & 63, 59);
  tm.tm_sec = std::min((time & 31) * 2, 59);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

void to_dos_time(std::int64_t when, std::uint16_t& date, std::uint16_t& time) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    date = (1 << 5) | 1;  // 1 January 1980, the first day DOS can date
    time = 0;
    return;
  }
  if (tm.tm_year > 80 + 127) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// ---- Names -------------------------------------------------------------------

Key key_of(const std::uint8_t* entry) {
  Key k;
  std::copy(entry, entry + kNameSize, k.begin());
  if (k[0] == kLeadingE5) k[0] = kDeleted;
  for (auto& b : k) b = dos_upper(b);
  return k;
}

std::optional<Key> key_for(std::string_view name) {
  Key k;
  k.fill(' ');
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
  std::copy(base.begin(), base.end(), k.begin());
  std::copy(ext.begin(), ext.end(), k.begin() + 8);
  return k;
}

Key stored(Key k) {
  if (k[0] == kDeleted) k[0] = kLeadingE5;
  return k;
}

std::string name_of(const Key& k) {
  auto trimmed = [&](std::size_t from, std::size_t n) {
    std::string s(k.begin() + static_cast<std::ptrdiff_t>(from),
                  k.begin() + static_cast<std::ptrdiff_t>(from + n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  const std::string base = trimmed(0, 8), ext = trimmed(8, 3);
  std::string name = ext.empty() ? base : base + "." + ext;
  return is_83_name(name) ? name : std::string();
}

std::uint8_t long_name_checksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kNameSize; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// ---- Directory entries -----------------------------------------------------------

Kind kind_of(const std::uint8_t* e) {
  if (e[0] == kEndOfDirectory) return Kind::End;
  if (e[0] == kDeleted) return Kind::Deleted;
  const std::uint8_t attributes = e[kAttributes];
  if ((attributes & kLongNameMask) == kLongName) return Kind::LongName;
  if (attributes & kVolumeLabel) return Kind::Label;
  if (std::memcmp(e, ".          ", kNameSize) == 0 ||
      std::memcmp(e, "..         ", kNameSize) == 0)
    return Kind::Dot;
  return attributes & kDirectory ? Kind::Directory : Kind::File;
}

bool visible(const std::uint8_t* e) {
  const Kind k = kind_of(e);
  return (k == Kind::File || k == Kind::Directory) && (e[kAttributes] & (kHidden | kSystem)) == 0 &&
         !name_of(key_of(e)).empty();
}

std::uint32_t first_cluster(const Geometry& g, const std::uint8_t* e) {
  std::uint32_t c = le16(e + kClusterLow);
  if (g.bits == 32) c |= std::uint32_t{le16(e + kClusterHigh)} << 16;
  return c;
}

void set_first_cluster(const Geometry& g, std::uint8_t* e, std::uint32_t c) {
  put_le16(e + kClusterLow, static_cast<std::uint16_t>(c));
  put_le16(e + kClusterHigh, g.bits == 32 ? static_cast<std::uint16_t>(c >> 16) : 0);
}

VolumeEntry entry_info(const std::uint8_t* e) {
  VolumeEntry v;
  v.name = name_of(key_of(e));
  v.directory = kind_of(e) == Kind::Directory;
  v.size = v.directory ? 0 : le32(e + kFileSize);
  v.modified = from_dos_time(le16(e + kWriteDate), le16(e + kWriteTime));
  v.read_only = (e[kAttributes] & kReadOnly) != 0;
  return v;
}

std::optional<std::size_t> find_visible(const Directory& d, const std::string& name) {
  if (name.empty()) return std::nullopt;
  for (std::size_t i = 0; i < d.count(); ++i) {
    const std::uint8_t* e = d.at(i);
    if (kind_of(e) == Kind::End) break;
    if (visible(e) && name_of(key_of(e)) == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_taken(const Directory& d, const Key& key) {
  for (std::size_t i = 0; i < d.count(); ++i) {
    const std::uint8_t* e = d.at(i);
    const Kind k = kind_of(e);
    if (k == Kind::End) break;
    if (k == Kind::Deleted || k == Kind::LongName) continue;
    if (key_of(e) == key) return i;
  }
  return std::nullopt;
}

std::size_t long_name_start(const Directory& d, std::size_t i) {
  const std::uint8_t sum = long_name_checksum(d.at(i));
  std::size_t j = i;
  for (std::uint8_t ordinal = 1; ordinal <= kMaxLongParts && j > 0; ++ordinal) {
    const std::uint8_t* e = d.at(j - 1);
    if (kind_of(e) != Kind::LongName || (e[kLongSequence] & kLongOrdinalMask) != ordinal ||
        e[kLongChecksum] != sum)
      return i;
    --j;
    if (e[kLongSequence] & kLongLastPart) return j;
  }
  return i;
}

std::optional<Slot> free_slot(const Directory& d) {
  std::optional<std::size_t> fallback;
  for (std::size_t i = 0; i < d.count(); ++i) {
    const Kind k = kind_of(d.at(i));
    if (k == Kind::End) return Slot{i, true};
    if (k != Kind::Deleted) continue;
    if (i == 0 || kind_of(d.at(i - 1)) != Kind::LongName) return Slot{i, false};
    if (!fallback) fallback = i;
  }
  if (fallback) return Slot{*fallback, false};
  return std::nullopt;
}

bool has_room(const Directory& d, const Geometry& g) {
  return free_slot(d).has_value() ||
         (!d.chain.empty() && d.count() + g.cluster / kEntrySize <= kMaxDirectoryEntries);
}

void stamp_written(std::uint8_t* e, std::int64_t when) {
  std::uint16_t date = 0, time = 0;
  to_dos_time(when, date, time);
  put_le16(e + kWriteDate, date);
  put_le16(e + kWriteTime, time);
  put_le16(e + kAccessDate, date);
}

std::array<std::uint8_t, kEntrySize> new_entry(const Key& key, std::uint8_t attributes,
                                               std::int64_t now) {
  std::array<std::uint8_t, kEntrySize> e{};
  const Key disk = stored(key);
  std::copy(disk.begin(), disk.end(), e.begin());
  e[kAttributes] = attributes;
  std::uint16_t date = 0, time = 0;
  to_dos_time(now, date, time);
  put_le16(&e[kCreateDate], date);
  put_le16(&e[kCreateTime], time);
  stamp_written(e.data(), now);
  return e;
}

}  // namespace tbx::dos::fat
