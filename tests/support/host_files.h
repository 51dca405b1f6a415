// A file system for tests that watch some of its calls: every call it does
// not override goes on to the host's file system as it is.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.h"

namespace tbx::test {

// A file system that passes every call on to the host's, for a test that
// watches some of them: it overrides those.
class HostFiles : public FileSystem {
 public:
  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    return host_file_system().open(path, mode);
  }
  bool exists(const std::string& path) override { return host_file_system().exists(path); }
  bool remove(const std::string& path) override { return host_file_system().remove(path); }
  void replace(const std::string& from, const std::string& to) override {
    host_file_system().replace(from, to);
  }
  std::optional<FileStamp> stamp(const std::string& path) override {
    return host_file_system().stamp(path);
  }
};

}  // namespace tbx::test
