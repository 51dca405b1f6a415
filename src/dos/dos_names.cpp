#include "dos/dos_names.h"

#include "dos/dos.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "platform/cp437.h"

namespace tbx::dos {
namespace {

constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";

// Lower-case CP437 letters whose capital is in the code page.
bool ascii_alias_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '~' && kPunctuation.find(c) != std::string_view::npos);
}

// The 8.3 form of a host name when the name is one by itself.
std::optional<std::string> plain_name(std::string_view host) {
  if (host.empty() || host.size() > 12 * 4 || host.front() == '.') return std::nullopt;
  // Invalid UTF-8 and characters outside CP437 become "?", which no name holds.
  std::string name = dos_upper(cp437::from_utf8(host, '?'));
  if (!is_83_name(name)) return std::nullopt;
  return name;
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = 14695981039346656037ull) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string base36(std::uint64_t value, int digits) {
  constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value % 36];
    value /= 36;
  }
  return out;
}

std::string alias_for(std::string_view host, unsigned probe) {
  std::string_view base = host, ext;
  const auto dot = host.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    base = host.substr(0, dot);
    ext = host.substr(dot + 1);
  }
  auto pick = [](std::string_view from, std::size_t most) {
    std::string out;
    for (char c : from) {
      if (out.size() == most) break;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (ascii_alias_byte(c)) out.push_back(c);
    }
    return out;
  };
  std::uint64_t h = fnv1a(host);
  if (probe > 0) {
    const std::array<char, 4> salt = {static_cast<char>(probe), static_cast<char>(probe >> 8),
                                      static_cast<char>(probe >> 16), '\x7f'};
    h = fnv1a(std::string_view(salt.data(), salt.size()), h);
  }
  std::string name;
  if (probe < 1024) {
    name = pick(base, 4);
    if (name.empty()) name = "_";
    name += "~" + base36(h % (36u * 36u * 36u), 3);
  } else {
    // A folder with over a thousand names on one prefix and hash: the whole
    // base goes to the hash so the probing always ends.
    name = "~" + base36(h % 78364164096ull /* 36^7 */, 7);
  }
  const std::string extension = pick(ext, 3);
  if (!extension.empty()) name += "." + extension;
  return name;
}

}  // namespace

std::uint8_t dos_upper(std::uint8_t b) { return cp437::to_upper(b); }

std::string dos_upper(std::string_view bytes) { return cp437::to_upper(bytes); }

bool dos_name_byte(std::uint8_t b) {
  if (b >= 128) return true;
  const char c = static_cast<char>(b);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kPunctuation.find(c) != std::string_view::npos;
}

bool is_83_name(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  auto valid = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return dos_name_byte(static_cast<std::uint8_t>(c)); });
  };
  return valid(base) && valid(ext);  // a second dot fails here
}

std::vector<std::string> dos_names_for(const std::vector<std::string>& host_names) {
  const std::size_t n = host_names.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });

  std::vector<std::string> out(n);
  std::vector<bool> needs_alias(n, false);
  std::unordered_set<std::string> taken;
  taken.reserve(n * 2);
  for (std::size_t i : order) {
    auto plain = plain_name(host_names[i]);
    if (plain && taken.insert(*plain).second) {
      out[i] = std::move(*plain);
    } else {
      needs_alias[i] = true;
    }
  }
  for (std::size_t i : order) {
    if (!needs_alias[i]) continue;
    for (unsigned probe = 0;; ++probe) {
      std::string alias = alias_for(host_names[i], probe);
      if (taken.insert(alias).second) {
        out[i] = std::move(alias);
        break;
      }
    }
  }
  return out;
}

std::string normalize_component(std::string_view typed) {
  if (typed.empty() || typed.find('\0') != std::string_view::npos) return {};
  std::string s = dos_upper(typed);
  if (s.size() > 1 && s.back() == '.') s.pop_back();
  const auto dot = s.find('.');
  if (dot == 0) return {};
  if (dot == std::string::npos) return s.substr(0, 8);
  if (s.find('.', dot + 1) != std::string::npos) return {};
  std::string base = s.substr(0, std::min<std::size_t>(dot, 8));
  std::string ext = s.substr(dot + 1, 3);
  return ext.empty() ? base : base + "." + ext;
}

bool creatable_name(std::string_view normalized) { return is_83_name(normalized); }

std::string host_name_for(std::string_view dos_name) { return cp437::to_utf8(dos_name); }

namespace {

// The 11-byte form of a directory entry: name and extension, blank-padded;
// in a mask "*" fills the rest of its field with "?".
std::array<char, 11> fields_of(std::string_view s, bool is_mask) {
  std::array<char, 11> f{};
  f.fill(' ');
  const auto dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  if (is_mask && dot == std::string_view::npos && base.find('*') != std::string_view::npos)
    ext = "*";
  auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < width && i < part.size(); ++i) {
      if (is_mask && part[i] == '*') {
        for (std::size_t j = i; j < width; ++j) f[at + j] = '?';
        return;
      }
      f[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return f;
}

}  // namespace

NameMask::NameMask(std::string_view mask) : fields_(fields_of(dos_upper(mask), true)) {}

bool NameMask::matches(std::string_view dos_name) const {
  if (dos_name.empty()) return false;
  const auto name = fields_of(dos_name, false);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] != '?' && fields_[i] != name[i]) return false;
  return true;
}

bool mask_matches(std::string_view mask, std::string_view dos_name) {
  return NameMask(mask).matches(dos_name);
}

}  // namespace tbx::dos
