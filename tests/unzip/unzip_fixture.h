// What the tests of the member decoders share: archives as files in a
// scratch directory, other programs run on them, and our own verdict on
// every member of an archive.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "support/scratch_dir.h"
#include "support/shell.h"
#include "unzip/legacy_encoders.h"
#include "unzip/unzip.h"

namespace tbx::test {

inline std::string as_text(const Bytes& b) { return {b.begin(), b.end()}; }
inline Bytes as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Runs a shell command; its exit status and what it printed (both streams).
struct Ran {
  int status = -1;
  std::string output;
};
inline Ran run(const std::string& command) {
  const ShellRun r = run_shell(command);
  return {r.status, r.output};
}

// The verdict on each member of the archive at `path`.
struct Verdicts {
  unzip::Directory directory;
  std::vector<unzip::Result> results;
};
inline Verdicts test_archive(const std::string& path) {
  Verdicts v;
  auto file = host_file_system().open(path, OpenMode::Read);
  v.directory = unzip::read_directory(*file);
  for (const unzip::Member& m : v.directory.members)
    v.results.push_back(unzip::test_member(*file, m, v.directory.archive_size));
  return v;
}

// Sample contents that reach the corners of the methods: nothing, one
// byte, runs (long copies, overlapping), text, bytes that never repeat, and
// enough of all of it to fill a shrink table many times over.
inline std::vector<std::pair<std::string, Bytes>> sample_contents() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.push_back({"empty", {}});
  out.push_back({"one byte", {0x90}});
  out.push_back({"run", Bytes(5000, 'A')});
  std::string text;
  for (int i = 0; text.size() < 40000; ++i)
    text += "Line " + std::to_string(i % 97) + ": the quick brown fox jumps over the lazy dog " +
            std::to_string(i * 7919 % 1000) + "\r\n";
  out.push_back({"text", as_bytes(text)});
  Bytes noise(30000);
  std::uint32_t x = 12345;
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  out.push_back({"noise", noise});
  Bytes mixed;
  for (int round = 0; round < 6; ++round) {
    mixed.insert(mixed.end(), text.begin(), text.end());
    mixed.insert(mixed.end(), noise.begin() + round * 1000, noise.begin() + round * 1000 + 20000);
    mixed.insert(mixed.end(), 300, static_cast<std::uint8_t>(144));  // DLE, reduce's escape
  }
  out.push_back({"mixed", mixed});
  return out;
}

}  // namespace tbx::test
