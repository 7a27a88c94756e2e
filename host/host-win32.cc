// SPDX-License-Identifier: MIT
// The host layer on Windows. Names are byte strings in the ANSI code page,
// passed to the -A functions exactly as they arrive.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.h"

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

namespace {

// The zone's rules for |year|: its offsets and changes as they were or will
// be that year, not today's.
bool zone_of_year(int64_t year, TIME_ZONE_INFORMATION* zone) {
  if (year < 1601 || year > 30827) {
    return false;
  }
  DYNAMIC_TIME_ZONE_INFORMATION dynamic;
  if (GetDynamicTimeZoneInformation(&dynamic) != TIME_ZONE_ID_INVALID &&
      GetTimeZoneInformationForYear(static_cast<USHORT>(year), &dynamic,
                                    zone)) {
    return true;
  }
  // A zone that the system knows by no name (Wine has none for some) has no
  // rules by year: its present ones are all there is.
  return GetTimeZoneInformation(zone) != TIME_ZONE_ID_INVALID;
}

// The local time of the UTC time |utc| by the rules of |year|.
bool local_by_rules_of(int64_t year, const SYSTEMTIME& utc, SYSTEMTIME* local) {
  TIME_ZONE_INFORMATION zone;
  return zone_of_year(year, &zone) &&
         SystemTimeToTzSpecificLocalTime(&zone, &utc, local) != 0;
}

}  // namespace

bool host_local_of_instant(int64_t seconds, host_local_time* local) {
  // FILETIME counts from 1601 and FileTimeToSystemTime takes it as a signed
  // number.
  if (seconds < -kEpochSeconds ||
      seconds > INT64_MAX / kTicksPerSecond - kEpochSeconds) {
    return false;
  }
  FILETIME ft = filetime_of(seconds);
  SYSTEMTIME utc, lt;
  if (!FileTimeToSystemTime(&ft, &utc) ||
      !local_by_rules_of(utc.wYear, utc, &lt)) {
    return false;
  }
  // Around New Year the local date can lie in the year before or after:
  // its own year's rules then, if by them it still lies in that year (a
  // year whose rules begin with summer time can put it back).
  SYSTEMTIME again;
  if (lt.wYear != utc.wYear && local_by_rules_of(lt.wYear, utc, &again) &&
      again.wYear == lt.wYear) {
    lt = again;
  }
  *local = {lt.wYear, lt.wMonth, lt.wDay, lt.wHour, lt.wMinute, lt.wSecond};
  return true;
}

bool host_instant_of_local(const host_local_time& local, int64_t* seconds) {
  // TzSpecificLocalTimeToSystemTime leaves open which instant of a repeated
  // hour it gives, so the choice is made here: read as UTC, the fields give
  // |as_utc|, and each offset of the year's rules gives a candidate instant,
  // which is one when the zone reads it back as these fields.
  TIME_ZONE_INFORMATION zone;
  if (!zone_of_year(local.year, &zone)) {
    return false;
  }
  SYSTEMTIME fields = {};
  fields.wYear = static_cast<WORD>(local.year);
  fields.wMonth = static_cast<WORD>(local.month);
  fields.wDay = static_cast<WORD>(local.day);
  fields.wHour = static_cast<WORD>(local.hour);
  fields.wMinute = static_cast<WORD>(local.minute);
  fields.wSecond = static_cast<WORD>(local.second);
  FILETIME ft;
  if (!SystemTimeToFileTime(&fields, &ft)) {
    return false;
  }
  int64_t as_utc = seconds_of(ft);
  // UTC = local time + bias, in minutes.
  const LONG biases[] = {zone.Bias + zone.StandardBias,
                         zone.Bias + zone.DaylightBias};
  bool found = false;
  int64_t best = 0, latest = INT64_MIN;
  for (LONG bias : biases) {
    int64_t candidate = as_utc + int64_t{bias} * 60;
    latest = candidate > latest ? candidate : latest;
    host_local_time back;
    if (!host_local_of_instant(candidate, &back)) {
      return false;
    }
    if (back.year == local.year && back.month == local.month &&
        back.day == local.day && back.hour == local.hour &&
        back.minute == local.minute && back.second == local.second &&
        (!found || candidate < best)) {
      best = candidate;
      found = true;
    }
  }
  // The hour that a change skips: the offset in force before it, the
  // smaller one, which gives the later instant.
  *seconds = found ? best : latest;
  return true;
}

host_result host_file_time_of_name(const char* name, int64_t* seconds) {
  // One query by name, without opening the file, where its answer is the
  // file's own: for a reparse point (a symbolic link, a junction) it
  // describes the link, and the file is opened instead, which follows it.
  // Where the query fails the open decides, so that every failure is
  // reported as before.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExA(name, GetFileExInfoStandard, &data) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return host_open_failed;
    }
    *seconds = seconds_of(data.ftLastWriteTime);
    return host_ok;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened.
  HANDLE h = CreateFileA(name, FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return host_open_failed;
  }
  bool ok = host_file_time(file_of(h), seconds);
  CloseHandle(h);
  return ok ? host_ok : host_access_failed;
}

bool host_file_time(host_file file, int64_t* seconds) {
  FILETIME written;
  if (!GetFileTime(handle_of(file), nullptr, nullptr, &written)) {
    return false;
  }
  *seconds = seconds_of(written);
  return true;
}

bool host_set_file_time(host_file file, int64_t seconds) {
  if (seconds < -kEpochSeconds ||
      seconds > INT64_MAX / kTicksPerSecond - kEpochSeconds) {
    return false;
  }
  // The last-write time only: creation and access times stay as they are.
  FILETIME written = filetime_of(seconds);
  return SetFileTime(handle_of(file), nullptr, nullptr, &written) != 0;
}

host_file host_open_update(const char* name) {
  // OPEN_ALWAYS creates a missing file and never truncates. The attributes
  // are those of the file opened, not of the name before: nothing can take
  // its place in between. A device, which has none to give, is kept.
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    CloseHandle(h);
    return host_no_file;
  }
  return file_of(h);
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

int host_cpu_count() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    return 1;
  }
  int count = 0;
  for (; process != 0; process &= process - 1) {
    count++;
  }
  return count > 0 ? count : 1;
}

namespace {

// A worker needs little stack (see host-posix.cc).
constexpr SIZE_T kThreadStack = 256 << 10;

DWORD WINAPI run_thread(LPVOID thread) {
  auto* t = static_cast<host_thread*>(thread);
  t->run(t->arg);
  return 0;
}

}  // namespace

bool host_start_thread(host_thread* thread) {
  HANDLE h = CreateThread(nullptr, kThreadStack, run_thread, thread,
                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == nullptr) {
    return false;
  }
  thread->handle = reinterpret_cast<uintptr_t>(h);
  return true;
}

void host_join_thread(host_thread* thread) {
  HANDLE h = reinterpret_cast<HANDLE>(thread->handle);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

namespace {

SRWLOCK* srw_of(host_lock* lock) {
  static_assert(sizeof(SRWLOCK) <= sizeof lock->opaque);
  return reinterpret_cast<SRWLOCK*>(lock->opaque);
}

CONDITION_VARIABLE* cv_of(host_condition* condition) {
  static_assert(sizeof(CONDITION_VARIABLE) <= sizeof condition->opaque);
  return reinterpret_cast<CONDITION_VARIABLE*>(condition->opaque);
}

}  // namespace

void host_lock_init(host_lock* lock) {
  InitializeSRWLock(srw_of(lock));
}

void host_condition_init(host_condition* condition) {
  InitializeConditionVariable(cv_of(condition));
}

void host_lock_take(host_lock* lock) {
  AcquireSRWLockExclusive(srw_of(lock));
}

void host_lock_give(host_lock* lock) {
  ReleaseSRWLockExclusive(srw_of(lock));
}

void host_wait(host_condition* condition, host_lock* lock) {
  SleepConditionVariableSRW(cv_of(condition), srw_of(lock), INFINITE, 0);
}

void host_wake_one(host_condition* condition) {
  WakeConditionVariable(cv_of(condition));
}

void host_wake_all(host_condition* condition) {
  WakeAllConditionVariable(cv_of(condition));
}
