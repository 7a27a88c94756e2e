// The host layer on Windows. Names are byte strings in the ANSI code page,
// passed to the -A functions exactly as they arrive.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "stamp/stamp.h"

namespace {

// Seconds from 1601-01-01, where file times start, to 1970-01-01.
constexpr int64_t kEpochSeconds = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

// Files are shared with everyone, as on MS-DOS without SHARE.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t seconds_of(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<int64_t>(u.QuadPart / kTicksPerSecond) - kEpochSeconds;
}

FILETIME filetime_of(int64_t seconds) {
  ULARGE_INTEGER u;
  u.QuadPart =
      static_cast<ULONGLONG>(seconds + kEpochSeconds) * kTicksPerSecond;
  FILETIME ft;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  return ft;
}

HANDLE handle_of(host_file file) {
  return reinterpret_cast<HANDLE>(file);
}

host_file file_of(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? host_no_file
                                   : reinterpret_cast<host_file>(h);
}

}  // namespace

void host_init() {
  // Standard output is a text stream already: each line feed leaves as
  // CR LF, as on MS-DOS.
}

void (*host_exit_handler)(int status) = exit;

void host_exit(int status) {
  host_exit_handler(status);
  abort();  // a handler that returns is a bug of its own
}

file_stamp host_stamp_from_time(int64_t seconds) {
  // No time zone is two days off UTC: times well outside the range need no
  // conversion, and the system's routines are not asked about them (some
  // fail before 1980 or wrap after 2107).
  constexpr int64_t kMargin = 2 * 86400;
  if (seconds < 315532800 - kMargin) {
    return first_stamp;
  }
  if (seconds > 4354819199 + kMargin) {
    return last_stamp;
  }
  FILETIME ft = filetime_of(seconds);
  SYSTEMTIME utc, local;
  // The offset in force on that date, daylight saving included, not today's
  // as FileTimeToLocalFileTime would apply.
  if (!FileTimeToSystemTime(&ft, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    return seconds < 0 ? first_stamp : last_stamp;
  }
  return pack_stamp({local.wYear, local.wMonth, local.wDay, local.wHour,
                     local.wMinute, local.wSecond});
}

int64_t host_time_from_stamp(file_stamp stamp) {
  local_time t = unpack_stamp(stamp);
  SYSTEMTIME local = {};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  SYSTEMTIME utc;
  FILETIME ft;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
      !SystemTimeToFileTime(&utc, &ft)) {
    // Cannot happen for the valid fields of 1980..2107; take them as UTC.
    SystemTimeToFileTime(&local, &ft);
  }
  return seconds_of(ft);
}

host_result host_read_stamp(const char* name, file_stamp* stamp) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened.
  HANDLE h = CreateFileA(name, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return host_open_failed;
  }
  FILETIME written;
  BOOL ok = GetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  if (!ok) {
    return host_access_failed;
  }
  *stamp = host_stamp_from_time(seconds_of(written));
  return host_ok;
}

host_file host_open_update(const char* name) {
  DWORD attributes = GetFileAttributesA(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      return host_no_file;
    }
    // OPEN_ALWAYS: a file that appears in the meantime is not truncated.
    return file_of(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, kShareAll,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    return host_no_file;
  }
  return file_of(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, kShareAll,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
}

bool host_set_stamp(host_file file, file_stamp stamp) {
  FILETIME current;
  if (!GetFileTime(handle_of(file), nullptr, nullptr, &current)) {
    return false;
  }
  int64_t target = host_time_from_stamp(stamp);
  // A file whose time already packs to what would be written keeps its finer
  // time: copying a stamp onto itself changes nothing.
  if (host_stamp_from_time(seconds_of(current)) ==
      host_stamp_from_time(target)) {
    return true;
  }
  FILETIME written = filetime_of(target);
  return SetFileTime(handle_of(file), nullptr, nullptr, &written) != 0;
}

host_file host_open_read(const char* name) {
  return file_of(CreateFileA(name, GENERIC_READ, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

long host_read(host_file file, char* buffer, size_t size) {
  DWORD got = 0;
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(file), buffer, want, &got, nullptr)) {
    // The writer of a pipe has gone: that is its end.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<long>(got);
}

void host_close(host_file file) {
  CloseHandle(handle_of(file));
}

bool host_wants_utf8() {
  // A Japanese console shows code page 932 as it is.
  return false;
}
