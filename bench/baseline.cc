// SPDX-License-Identifier: MIT
// The least work the job of "stampdup -uDEST @LIST" can do: read the list in
// one go, one stat per name, and set the destination once. No packing into
// local time, no checks beyond what the system calls report.
#include <cstring>

#include "bench/read_list.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: baseline DEST LIST\n", stderr);
    return 2;
  }
  char* text = read_list(argv[2]);
  if (text == nullptr)
    return 1;
  struct stat st;
  time_t newest = 0;
  for (char* name = strtok(text, " \t\r\n"); name != nullptr;
       name = strtok(nullptr, " \t\r\n")) {
    if (stat(name, &st) != 0) {
      perror(name);
      return 1;
    }
    if (st.st_mtime > newest)
      newest = st.st_mtime;
  }
  return set_newest(argv[1], newest);
}
