// Host tools run from a test: a shell command with the system directories
// on the path (mkfs.fat and fsck.fat live in sbin) and mtools' geometry check
// off, its standard error taken with its output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tbx::test {

struct ShellRun {
  int status = -1;     // the exit status; -1 when it did not exit
  std::string output;  // standard output and error together
};

inline ShellRun run_shell(const std::string& command) {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  ShellRun r;
  std::FILE* pipe = ::popen(("PATH=/usr/sbin:/sbin:$PATH; (" + command + ") 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// What the command printed; the test fails when the command does.
inline std::string shell_output(const std::string& command) {
  const ShellRun r = run_shell(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

}  // namespace tbx::test
