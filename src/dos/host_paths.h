// Host path helpers of the dos layer (inside it only).
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tbx::dos {

// realpath(3): the canonical absolute path, or nullopt (errno set).
inline std::optional<std::string> real_path(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) {
    errno = path.empty() ? ENOENT : ENAMETOOLONG;
    return std::nullopt;
  }
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// True when the canonical path `p` is `root` or lies below it.
inline bool inside(const std::string& root, const std::string& p) {
  if (root == "/") return !p.empty() && p.front() == '/';
  return p == root ||
         (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
}

// A host name that says "disk image": it ends in .img, .ima or .vfd, in any case.
inline bool image_file_name(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".img" || ext == ".ima" || ext == ".vfd";
}

inline std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace tbx::dos
