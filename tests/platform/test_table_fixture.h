// Helpers shared by the table engine's tests: a fresh scratch directory per
// test, raw file bytes, and walking an order.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/table.h"

namespace tbx::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tbx-table-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint8_t byte_at(const std::string& bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes.at(i));
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t i) {
  return byte_at(bytes, i) | (byte_at(bytes, i + 1) << 8) | (byte_at(bytes, i + 2) << 16) |
         (static_cast<std::uint32_t>(byte_at(bytes, i + 3)) << 24);
}

// Record numbers from the top to the end of the table in the current order.
inline std::vector<std::uint32_t> walk_forward(WorkArea& a) {
  std::vector<std::uint32_t> out;
  for (a.go_top(); !a.eof(); a.skip(1)) out.push_back(a.recno());
  return out;
}

// Record numbers from the bottom to the beginning, in the current order.
inline std::vector<std::uint32_t> walk_backward(WorkArea& a) {
  std::vector<std::uint32_t> out;
  a.go_bottom();
  if (a.eof()) return out;
  for (;;) {
    out.push_back(a.recno());
    a.skip(-1);
    if (a.bof()) break;
  }
  return out;
}

// Runs f and returns the PlatformError it throws; fails the test if it
// throws nothing or something else.
template <class F>
PlatformError expect_platform_error(F&& f) {
  try {
    f();
  } catch (const PlatformError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return PlatformError(ErrorKind::Misc, "wrong exception");
  }
  ADD_FAILURE() << "no exception";
  return PlatformError(ErrorKind::Misc, "no exception");
}

}  // namespace tbx::testing
