// The host layer: the file services that the program asks of its platform,
// one implementation file per host (host-posix.cc, ...).
#pragma once

#include <cstddef>
#include <cstdint>

// A packed MS-DOS date (high word) and time (low word), local time.
typedef uint32_t file_stamp;

// An open file of the host, or host_no_file.
typedef intptr_t host_file;
constexpr host_file host_no_file = -1;

// Prepares the process (signals, streams) before the first argument is read.
void host_init();

// Ends the process with |status| after flushing standard output.
[[noreturn]] void host_exit(int status);

// What host_exit calls (exit); a fuzz target replaces it to stay in the
// process. It must not return.
extern void (*host_exit_handler)(int status);

// What reading a stamp came to.
enum host_result { host_ok, host_open_failed, host_access_failed };

// Gets the stamp of the existing file |name| into |*stamp|; host_open_failed
// for a name that does not resolve or is a directory, host_access_failed when
// its time cannot be had.
host_result host_read_stamp(const char* name, file_stamp* stamp);

// Opens |name| for update without changing a byte, creating it empty when it
// does not exist; host_no_file for a directory, a read-only file or failure.
host_file host_open_update(const char* name);

// Sets the last-write time of the open |file| to |stamp|, leaving it alone
// when it already packs to the same stamp; false on failure.
bool host_set_stamp(host_file file, file_stamp stamp);

// Opens the existing file |name| for reading; host_no_file for a directory or
// on failure.
host_file host_open_read(const char* name);

// Reads up to |size| bytes of |file| into |buffer|; returns the count, 0 at
// end of file, -1 on error.
long host_read(host_file file, char* buffer, size_t size);

// Closes |file|; the result is not looked at.
void host_close(host_file file);

// Packs the host time |seconds| (since 1970-01-01 UTC) as local time, dropping
// an odd second and clamping to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
file_stamp host_stamp_from_time(int64_t seconds);

// Unpacks |stamp| as local time, each field brought into its valid range.
int64_t host_time_from_stamp(file_stamp stamp);

// Whether the program's own text is to go out as UTF-8: standard output is a
// terminal whose locale's character set is UTF-8. The locale stays "C".
bool host_wants_utf8();
