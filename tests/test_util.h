// SPDX-License-Identifier: MIT
// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The text converted from UTF-8 to code page 932 by the C library's iconv.
std::string sjis(const std::string& utf8);

// The text converted from code page 932 to UTF-8 by the C library's iconv;
// |*ok| false (and the text so far) where it does not convert.
std::string utf8_of(const std::string& cp932, bool* ok = nullptr);

// What a child process left: exit status (or 128 + signal), its output.
struct outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs |body| in a forked child with standard output and error captured,
// standard output on a pseudo-terminal that passes bytes unchanged if
// |terminal|; a body that returns exits with status 99.
outcome run_in_child(const std::function<void()>& body, bool terminal = false);

// How run_program starts a program.
struct run_options {
  std::string tz = "UTC";        // the time zone, the only variable kept
  std::vector<std::string> env;  // more "NAME=value" settings
  bool unprivileged = false;     // as the user "nobody"
  bool broken_stdout = false;    // standard output a pipe nobody reads
  bool closed_stdout = false;    // no standard output at all
  bool closed_stdin = false;     // no standard input at all
  std::string stdout_file;       // standard output opened on this file
  bool terminal = false;         // standard output a pseudo-terminal
  long long address_space = 0;   // a limit in bytes, or none
  int cpus = 0;  // on the first this many CPUs of the caller's, or all
};

// Replaces this process by the program |path|, as run_program starts it.
[[noreturn]] void exec_program(const std::string& path,
                               const std::vector<std::string>& args,
                               const std::string& dir,
                               const run_options& options);

// Runs the program |path| with |args| in |dir| with a umask of 022, an
// environment of TZ and the sanitizers' settings only, as |options| say;
// a program the system cannot start (ENOEXEC) through the emulator that
// STAMPDUP_TEST_EMULATOR names, if it is set.
outcome run_program(const std::string& path,
                    const std::vector<std::string>& args,
                    const std::string& dir, const run_options& options = {});

// A fresh directory under /tmp, removed with its contents at the end.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  const std::string& path() const {
    return path_;
  }
  // |name| within the directory.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Creates the file |path| holding |contents|.
void write_file(const std::string& path, const std::string& contents);

// Returns the contents of the file |path|.
std::string read_file(const std::string& path);

// Sets the access and modification times of |path|, in seconds and
// nanoseconds, without following a symbolic link.
void set_times(const std::string& path, long long atime, long atime_ns,
               long long mtime, long mtime_ns);
