// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The text converted from UTF-8 to code page 932 by the C library's iconv.
std::string sjis(const std::string& utf8);

// What a child process left: exit status (or 128 + signal), its output.
struct outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs |body| in a forked child with standard output and error captured;
// a body that returns exits with status 99.
outcome run_in_child(const std::function<void()>& body);

// Runs the program |path| with |args| in |dir| under the time zone |tz|, with
// an empty environment otherwise and a umask of 022, as the user "nobody"
// when |unprivileged|, with standard output a pipe that nobody reads when
// |broken_stdout|.
outcome run_program(const std::string& path,
                    const std::vector<std::string>& args,
                    const std::string& dir, const std::string& tz,
                    bool unprivileged = false, bool broken_stdout = false);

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
