// SPDX-License-Identifier: MIT
// The least work the job of "stampdup -uDEST @LIST" can do on T threads:
// read the list in one go, stat every name over T threads that take chunks
// of names from a shared counter, and set the destination once. No packing
// into local time, no checks beyond what the system calls report.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/read_list.h"

namespace {

std::vector<char*> names;
std::atomic<size_t> next{0};
std::atomic<bool> failed{false};
size_t chunk = 64;

time_t work() {
  time_t newest = 0;
  for (;;) {
    size_t start = next.fetch_add(chunk, std::memory_order_relaxed);
    if (start >= names.size())
      return newest;
    size_t end = std::min(start + chunk, names.size());
    for (size_t i = start; i < end; i++) {
      struct stat st;
      if (stat(names[i], &st) != 0) {
        failed = true;
        return newest;
      }
      newest = std::max(newest, st.st_mtime);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: parallel_baseline THREADS DEST LIST\n", stderr);
    return 2;
  }
  int threads = std::max(atoi(argv[1]), 1);
  char* text = read_list(argv[3]);
  if (text == nullptr)
    return 1;
  for (char* name = strtok(text, " \t\r\n"); name != nullptr;
       name = strtok(nullptr, " \t\r\n")) {
    names.push_back(name);
  }
  // Every thread gets several chunks, so that slow names even out.
  chunk = std::clamp<size_t>(names.size() / (threads * 8), 1, 64);

  std::vector<time_t> newest(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; t++) {
    pool.emplace_back([&newest, t] { newest[t] = work(); });
  }
  newest[0] = work();
  for (auto& t : pool)
    t.join();
  if (failed) {
    fputs("a name could not be read\n", stderr);
    return 1;
  }
  time_t max = *std::max_element(newest.begin(), newest.end());
  return set_newest(argv[2], max);
}
