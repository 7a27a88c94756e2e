// SPDX-License-Identifier: MIT
// Fuzz target: a response file, and a few command-line arguments before it,
// through the real reader, tokeniser, options, classification and stamp
// phase, once on the serial path (every piece cut into names by the reader,
// the stamps read on this thread alone) and once on the parallel one (pieces
// handed to three threads that cut them and read their stamps): both must
// give the same messages, the same count of reads, and the same newest stamp
// or first failing source.
//
// Input: the first byte gives the number of arguments (0 to 3), each taken
// from the following bytes up to a line feed; the rest is the response file,
// named by a last argument "@file". An argument that begins with '@' names
// the same file, so that nothing else on the host is opened. The names are
// looked up in a directory of the target's own, where "a" to "f" are files
// of different times and "d" is a directory; the program's exits return
// here, and the destination is never written.
#include <fcntl.h>
#include <ftw.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/driver.h"
#include "frontend/response.h"
#include "host/host.h"
#include "stamp/newest.h"
#include "support/support.h"
#include "support/text_stream.h"

namespace {

jmp_buf exit_point;
int exit_status;
std::vector<void*> allocations;

[[noreturn]] void return_to_fuzzer(int status) {
  if (status != 0 && status != 1)
    abort();
  exit_status = status;
  longjmp(exit_point, 1);
}

// The program never frees: what one run obtains is freed after it.
void* tracked_alloc(size_t count, size_t size) {
  void* p = calloc(count, size);
  if (p != nullptr)
    allocations.push_back(p);
  return p;
}

// A memory file standing for the response file; its name for '@'. Standard
// output goes to another, read after each run.
int rsp_fd = -1, out_fd = -1;
std::string rsp_name;

// The directory of the names, removed when the fuzzer exits: it is made
// anew by every run of the target.
char names_dir[] = "/tmp/stampdup-fuzz-XXXXXX";

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void remove_names_dir() {
  nftw(names_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void set_up() {
  if (mkdtemp(names_dir) == nullptr || chdir(names_dir) != 0 ||
      atexit(remove_names_dir) != 0)
    abort();
  const char* files[] = {"a", "b", "c", "e", "f"};
  for (int i = 0; i < 5; i++) {
    FILE* f = fopen(files[i], "w");
    if (f == nullptr)
      abort();
    fclose(f);
    // Times days apart and seconds apart, one of them before 1980.
    const time_t t[] = {1600000000, 1600000001, 1600000003, 1500000000, 100};
    struct timespec times[2] = {{t[i], 0}, {t[i], 0}};
    if (utimensat(AT_FDCWD, files[i], times, 0) != 0)
      abort();
  }
  if (mkdir("d", 0755) != 0)
    abort();
  rsp_fd = memfd_create("response", 0);
  out_fd = memfd_create("output", 0);
  if (rsp_fd < 0 || out_fd < 0 || dup2(out_fd, 1) < 0)
    abort();
  rsp_name = "/proc/self/fd/" + std::to_string(rsp_fd);
  exit_handler = return_to_fuzzer;
  zeroed_alloc = tracked_alloc;
  setenv("TZ", "Europe/Berlin", 1);
}

void reset() {
  if (resp_stream != nullptr)
    close_text_stream(resp_stream);
  // The run's threads end before the memory they read is freed.
  begin_sources(source_rule());
  for (void* p : allocations)
    free(p);
  allocations.clear();
  dest_name = nullptr;
  update_mode = false;
  resp_stream = nullptr;
  resp_name = nullptr;
  resp_line_no = 0;
}

// All that one run comes to, as text.
std::string run(const std::vector<std::string>& args, bool parallel) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  fflush(stdout);
  if (ftruncate(out_fd, 0) != 0 || lseek(out_fd, 0, SEEK_SET) != 0)
    abort();
  resp_pieces_to_sources = parallel;
  begin_sources({parallel ? 3 : 1, parallel ? 3 : 1});
  std::string result;
  if (setjmp(exit_point) == 0) {
    read_arguments(static_cast<int>(argv.size()) - 1, argv.data());
    if (dest_name == nullptr)
      abort();
    file_stamp newest = 0;
    const char* name = nullptr;
    host_result r = settle_sources(&newest, &name);
    result = "stamp " + std::to_string(newest) + " result " + std::to_string(r);
    if (r != host_ok)
      result += " name " + std::string(name);
  } else {
    result = "exit " + std::to_string(exit_status);
  }
  fflush(stdout);
  std::string out(static_cast<size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
  if (pread(out_fd, out.data(), out.size(), 0) !=
      static_cast<ssize_t>(out.size()))
    abort();
  result += " reads " + std::to_string(resp_line_no) + " output " + out;
  reset();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (rsp_fd < 0)
    set_up();
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  std::vector<std::string> args = {"stampdup"};
  int count = size > 0 ? *p++ % 4 : 0;
  for (int i = 0; i < count && p < end; i++) {
    const char* arg_end = p;
    while (arg_end < end && *arg_end != '\n')
      arg_end++;
    std::string arg(p, arg_end);
    if (!arg.empty() && arg[0] == '@')
      arg = "@" + rsp_name;
    args.push_back(arg);
    p = arg_end < end ? arg_end + 1 : end;
  }
  args.push_back("@" + rsp_name);

  if (ftruncate(rsp_fd, 0) != 0 ||
      pwrite(rsp_fd, p, static_cast<size_t>(end - p), 0) != end - p) {
    abort();
  }
  std::string serial = run(args, false);
  std::string parallel = run(args, true);
  if (serial != parallel) {
    fprintf(stderr, "serial:   %s\nparallel: %s\n", serial.c_str(),
            parallel.c_str());
    abort();
  }
  return 0;
}
