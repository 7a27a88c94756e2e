// SPDX-License-Identifier: MIT
// What the baselines share: reading the list of names in one go, and
// setting the destination's time once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

// Returns the whole file |path| as a string, or nullptr after a message.
inline char* read_list(const char* path) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(path);
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(malloc(size + 1));
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, text + got, size - got);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  text[got] = '\0';
  close(fd);
  return text;
}

// Sets the modification time of |path|, created if missing, to |newest|;
// 0, or 1 after a message.
inline int set_newest(const char* path, time_t newest) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {newest, 0}};
  int fd = open(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0 || futimens(fd, times) != 0) {
    perror(path);
    return 1;
  }
  close(fd);
  return 0;
}
