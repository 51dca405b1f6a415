// The real binary run as a script runs it: arguments, a working directory,
// no terminal (standard input /dev/null, output to files), and what it wrote
// and returned. Folders of real zip archives (write_zips) stand for diskettes.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program/diskette_fixture.h"
#include "support/harness.h"

namespace tbx::test {

struct Ran {
  int status = -1;  // exit status; 128 + n after signal n
  std::string out, err;
};

class Cli {
 public:
  explicit Cli(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Starts tambrix with `args` in the directory; HOME is the directory, the
  // program's own environment variables are unset unless given in `env`.
  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string out = (dir_ / ".out").string(), err = (dir_ / ".err").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::chdir(dir_.c_str());
      const int in = ::open("/dev/null", O_RDONLY);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::unsetenv("TAMBRIX_DRIVES");
      ::unsetenv("TAMBRIX_PRINTER");
      ::unsetenv("TAMBRIX_CATALOGUE");
      ::setenv("HOME", dir_.c_str(), 1);
      for (const std::string& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
      std::vector<char*> argv{const_cast<char*>(TAMBRIX_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(TAMBRIX_BINARY, argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Ran wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ran r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(dir_ / ".out");
    r.err = read_file(dir_ / ".err");
    return r;
  }

  Ran operator()(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return wait(start(args, env));
  }

 private:
  std::filesystem::path dir_;
};

// The lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

}  // namespace tbx::test
