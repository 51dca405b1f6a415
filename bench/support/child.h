// What the benchmarks of the real binary share: a program run to its end as
// a child, timed from outside (wall time, and the processor time it took,
// which the load of a shared machine disturbs less), and a shell command
// that must succeed. Standard input and error are /dev/null; standard
// output is kept only when asked for.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tbx::bench {

struct ChildRun {
  int status = 128;    // its exit status; 128 when it did not exit
  double wall = 0;     // seconds
  double cpu = 0;      // seconds of user and system time
  std::string output;  // its standard output, when kept
};

// Runs `args` (the program looked up on PATH) in `cwd` (this process's
// directory when empty) and waits for it.
inline ChildRun run_child(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                          bool keep_output = false) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  if (keep_output && ::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (keep_output) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + args[0]);
  ChildRun ran;
  if (keep_output) {
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      ran.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ran.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ran.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

// Runs a shell command; one that fails ends the benchmark.
inline void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace tbx::bench
