// Runs quarrow-cli as a program with its standard streams in files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn, so the program inherits the test's environment, including any setenv made
// before Run.
extern char **environ;

namespace fs = std::filesystem;

namespace quarrow_cli_test {

// code stays -1 when the spawn fails or the program did not exit normally.
struct Result {
  int code = -1;
  std::string out, err;
};

// Reads the whole file as bytes; a missing file gives "".
inline std::string Slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class Cli : public ::testing::Test {
 protected:
  // One folder per process and test name, so concurrent runs and separate tests never share files.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarrow-cli-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Everything the test wrote, including spawned output, is removed with the folder.
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the text as bytes, replacing any earlier file of that name, and returns its path.
  std::string Write(const std::string &name, const std::string &text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  // Spawns the program with input read from a file and both output streams sent to files, waits
  // for it, then reads them back. Standard error is a file, so the program never draws progress.
  Result Run(std::vector<std::string> args, const std::string &input = "", const std::string &program = QUARROW_CLI) {
    const std::string in = Write("stdin", input);
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program path doubles as argv[0].
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    Result r;
    // If the spawn fails, returns code -1 with empty output.
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal reports -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  fs::path dir_;
};

}  // namespace quarrow_cli_test

using quarrow_cli_test::Cli;
using quarrow_cli_test::Result;
