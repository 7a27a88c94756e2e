// The least work the job of "stampdup -uDEST @LIST" can do: read the list in
// one go, one stat per name, and set the destination once. No packing into
// local time, no checks beyond what the system calls report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: baseline DEST LIST\n", stderr);
    return 2;
  }
  int fd = open(argv[2], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[2]);
    return 1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  char* text = static_cast<char*>(malloc(size + 1));
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, text + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text[got] = '\0';
  close(fd);

  time_t newest = 0;
  for (char* name = strtok(text, " \t\r\n"); name != nullptr;
       name = strtok(nullptr, " \t\r\n")) {
    if (stat(name, &st) != 0) {
      perror(name);
      return 1;
    }
    if (st.st_mtime > newest) newest = st.st_mtime;
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, {newest, 0}};
  fd = open(argv[1], O_RDWR | O_CREAT, 0666);
  if (fd < 0 || futimens(fd, times) != 0) {
    perror(argv[1]);
    return 1;
  }
  close(fd);
  return 0;
}
