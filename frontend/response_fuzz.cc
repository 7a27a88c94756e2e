// SPDX-License-Identifier: MIT
// Fuzz target: a response file, and a few command-line arguments before it,
// through the real reader, tokeniser, options and classification.
//
// Input: the first byte gives the number of arguments (0 to 3), each taken
// from the following bytes up to a line feed; the rest is the response file,
// named by a last argument "@file". An argument that begins with '@' names
// the same file, so that nothing else on the host is opened. The stamp phase
// is not run, and the program's exits return here.
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/driver.h"
#include "frontend/response.h"
#include "host/host.h"
#include "support/support.h"
#include "support/text_stream.h"

namespace {

jmp_buf exit_point;
std::vector<void*> allocations;

[[noreturn]] void return_to_fuzzer(int status) {
  if (status != 0 && status != 1)
    abort();
  longjmp(exit_point, 1);
}

// The program never frees: what one input obtains is freed after it.
void* tracked_alloc(size_t count, size_t size) {
  void* p = calloc(count, size);
  if (p != nullptr)
    allocations.push_back(p);
  return p;
}

// A memory file standing for the response file; its name for '@'.
int rsp_fd = -1;
std::string rsp_name;

void set_up() {
  if (freopen("/dev/null", "w", stdout) == nullptr)
    abort();
  rsp_fd = memfd_create("response", 0);
  if (rsp_fd < 0)
    abort();
  rsp_name = "/proc/self/fd/" + std::to_string(rsp_fd);
  host_exit_handler = return_to_fuzzer;
  zeroed_alloc = tracked_alloc;
}

void reset() {
  if (resp_stream != nullptr)
    close_text_stream(resp_stream);
  for (void* p : allocations)
    free(p);
  allocations.clear();
  dest_name = nullptr;
  update_mode = false;
  resp_stream = nullptr;
  resp_name = nullptr;
  resp_line_no = 0;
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
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  if (setjmp(exit_point) == 0) {
    read_arguments(static_cast<int>(args.size()), argv.data());
    if (dest_name == nullptr)
      abort();
  }
  reset();
  return 0;
}
