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

// The count of 100-nanosecond ticks in |ft|, which is signed: Wine shows a
// POSIX file's time before 1601 as a negative count.
int64_t ticks_of(const FILETIME& ft) {
  return static_cast<int64_t>(ULONGLONG{ft.dwHighDateTime} << 32 |
                              ft.dwLowDateTime);
}

// Whole seconds since 1970 of |ft|, rounded down, and the ticks past them.
int64_t seconds_of(const FILETIME& ft, int64_t* ticks_past = nullptr) {
  int64_t ticks = ticks_of(ft);
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t past = ticks % kTicksPerSecond;
  if (past < 0) {
    seconds--;
    past += kTicksPerSecond;
  }
  if (ticks_past != nullptr) {
    *ticks_past = past;
  }
  return seconds - kEpochSeconds;
}

// Whether |seconds| has a FILETIME: 1601 to 30828, as FileTimeToSystemTime
// takes it.
bool has_filetime(int64_t seconds) {
  return seconds >= -kEpochSeconds &&
         seconds <= INT64_MAX / kTicksPerSecond - kEpochSeconds;
}

// The FILETIME of |seconds|, which has_filetime, and |nanoseconds| past it.
// The fraction of a time read back never carries it past the range.
FILETIME filetime_of(int64_t seconds, long nanoseconds = 0) {
  ULARGE_INTEGER u;
  u.QuadPart =
      static_cast<ULONGLONG>(seconds + kEpochSeconds) * kTicksPerSecond +
      static_cast<ULONGLONG>(nanoseconds / 100);
  FILETIME ft;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  return ft;
}

host_time time_of(const FILETIME& ft) {
  int64_t past;
  int64_t seconds = seconds_of(ft, &past);
  return {seconds, static_cast<long>(past * 100)};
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

namespace {

// Local time on this host. A file time (UTC) is turned into local time with
// FileTimeToSystemTime and SystemTimeToTzSpecificLocalTime, given the
// zone's rules for the year of that date (GetDynamicTimeZoneInformation
// with GetTimeZoneInformationForYear), so that a file of 2005 is read by
// the changes of 2005, as the POSIX host reads it through TZ. Back from a
// stamp, each offset of that year's rules is tried and the instants that
// read back as the stamp are kept: the earlier of the two in the hour that
// the autumn change repeats, the offset in force before the spring change
// in the hour it skips, as on POSIX. Both hosts then give the same stamp
// for the same instant wherever the system's rules for that year are right
// (Wine's lack some zones' older changes, and some zones altogether; a zone
// that the system knows by no name is read by its present rules).
//
// The common way, FileTimeToLocalFileTime with FileTimeToDosDateTime,
// applies today's offset to every date, so that a summer file read in
// winter comes out an hour off; tools built on it disagree with this one by
// that hour for files of the other season (and on FAT and exFAT media, which
// store local time, Windows itself converts with today's offset). The
// packing is the program's own, not FileTimeToDosDateTime's, so that the
// range rules are those of every host.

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
  if (!has_filetime(seconds)) {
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

namespace {

// What a failed open of a source means, by its error code: the name cannot
// be found or opened, or the file is there and its time cannot be had. A
// code not listed is of the second kind.
host_result result_of_error(DWORD error) {
  static const DWORD kCannotOpen[] = {
      ERROR_FILE_NOT_FOUND,       ERROR_PATH_NOT_FOUND,
      ERROR_ACCESS_DENIED,        ERROR_SHARING_VIOLATION,
      ERROR_INVALID_NAME,         ERROR_BAD_PATHNAME,
      ERROR_FILENAME_EXCED_RANGE, ERROR_CANT_RESOLVE_FILENAME,
      ERROR_INVALID_DRIVE,        ERROR_BAD_NETPATH,
      ERROR_BAD_NET_NAME,         ERROR_DIRECTORY,
  };
  for (DWORD e : kCannotOpen) {
    if (error == e) {
      return host_open_failed;
    }
  }
  // ERROR_IO_DEVICE, ERROR_CRC, ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR...
  return host_access_failed;
}

}  // namespace

host_result host_file_time_of_name(const char* name, int64_t* seconds) {
  // One query by name, without opening the file, where its answer is the
  // file's own: for a reparse point (a symbolic link, a junction) it
  // describes the link, and the file is opened instead, which follows it.
  // Where the query fails the open decides, so that its error says why.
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
    return result_of_error(GetLastError());
  }
  host_file_times times;
  bool ok = host_get_file_times(file_of(h), &times);
  CloseHandle(h);
  if (!ok) {
    return host_access_failed;
  }
  *seconds = times.written.seconds;
  return host_ok;
}

bool host_get_file_times(host_file file, host_file_times* times) {
  FILETIME written, accessed;
  if (!GetFileTime(handle_of(file), nullptr, &accessed, &written)) {
    return false;
  }
  *times = {time_of(written), time_of(accessed)};
  return true;
}

bool host_set_file_time(host_file file, int64_t seconds) {
  if (!has_filetime(seconds)) {
    return false;
  }
  // The last-write time only: creation and access times stay as they are.
  FILETIME written = filetime_of(seconds);
  return SetFileTime(handle_of(file), nullptr, nullptr, &written) != 0;
}

bool host_set_file_times(host_file file, int64_t seconds,
                         const host_time& accessed) {
  if (!has_filetime(seconds) || !has_filetime(accessed.seconds)) {
    return false;
  }
  FILETIME written = filetime_of(seconds);
  FILETIME access = filetime_of(accessed.seconds, accessed.nanoseconds);
  return SetFileTime(handle_of(file), nullptr, &access, &written) != 0;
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

namespace {

// Character devices open for reading, each read a byte a request, as MS-DOS
// reads a device: a serial port's read waits until its whole count has come,
// so that a larger request would wait on past a Ctrl-Z that has arrived, and
// nothing after the Ctrl-Z is taken from the device. On MS-DOS a device ends
// only with a Ctrl-Z, so one that has nothing at its first read (NUL) fails
// that read rather than read as an empty file. Few are open at once, one
// response file at a time: with all entries taken, a device does not open.
struct open_device {
  HANDLE handle;
  bool delivered;  // a read has given a byte
};
open_device devices[16];
SRWLOCK devices_lock = SRWLOCK_INIT;

// The entry of |h| among the open devices, or nullptr. The caller holds
// devices_lock.
open_device* device_of(HANDLE h) {
  for (open_device& d : devices) {
    if (d.handle == h) {
      return &d;
    }
  }
  return nullptr;
}

// What a read of |h| is: of a file, of a device that has given a byte, or of
// one that has given none yet.
enum read_kind { of_file, of_device, of_silent_device };

read_kind kind_of(HANDLE h) {
  AcquireSRWLockShared(&devices_lock);
  open_device* d = device_of(h);
  read_kind kind = d == nullptr   ? of_file
                   : d->delivered ? of_device
                                  : of_silent_device;
  ReleaseSRWLockShared(&devices_lock);
  return kind;
}

// Replaces the entry of |from| among the open devices with |to|, which has
// |delivered| a byte; whether there was one.
bool replace_device(HANDLE from, HANDLE to, bool delivered) {
  AcquireSRWLockExclusive(&devices_lock);
  open_device* d = device_of(from);
  if (d != nullptr) {
    *d = {to, delivered};
  }
  ReleaseSRWLockExclusive(&devices_lock);
  return d != nullptr;
}

}  // namespace

host_file host_open_read(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
      !replace_device(nullptr, h, false)) {
    CloseHandle(h);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return host_no_file;
  }
  return file_of(h);
}

long host_read(host_file file, char* buffer, size_t size) {
  HANDLE h = handle_of(file);
  read_kind kind = kind_of(h);
  size_t most = kind == of_file ? size_t{1} << 30 : 1;
  DWORD want = static_cast<DWORD>(size < most ? size : most);
  DWORD got = 0;
  if (!ReadFile(h, buffer, want, &got, nullptr)) {
    // The writer of a pipe has gone: that is its end.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  if (kind == of_silent_device) {
    if (got == 0) {
      return -1;  // a device that has had nothing from the start
    }
    replace_device(h, h, true);
  }
  return static_cast<long>(got);
}

bool host_file_size(host_file file, uint64_t* size) {
  HANDLE h = handle_of(file);
  LARGE_INTEGER bytes;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &bytes)) {
    return false;
  }
  *size = static_cast<uint64_t>(bytes.QuadPart);
  return true;
}

void host_close(host_file file) {
  replace_device(handle_of(file), nullptr, false);
  CloseHandle(handle_of(file));
}

bool host_slash_help() {
  return true;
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

int64_t host_clock_ns() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);  // fixed at boot, never 0
  QueryPerformanceCounter(&count);
  // In two parts, as count * 10^9 overflows after some days.
  int64_t f = frequency.QuadPart, c = count.QuadPart;
  return c / f * 1000000000 + c % f * 1000000000 / f;
}

bool host_wait_until(host_condition* condition, host_lock* lock,
                     int64_t deadline_ns) {
  if (deadline_ns == INT64_MAX) {
    host_wait(condition, lock);
    return true;
  }
  int64_t left = deadline_ns - host_clock_ns();
  if (left <= 0) {
    return false;
  }
  // Whole milliseconds, rounded up, below INFINITE.
  int64_t ms = left / 1000000 + (left % 1000000 != 0);
  DWORD wait = ms < INFINITE ? static_cast<DWORD>(ms) : INFINITE - 1;
  SleepConditionVariableSRW(cv_of(condition), srw_of(lock), wait, 0);
  return host_clock_ns() < deadline_ns;
}

void host_wake_one(host_condition* condition) {
  WakeConditionVariable(cv_of(condition));
}

void host_wake_all(host_condition* condition) {
  WakeAllConditionVariable(cv_of(condition));
}

host_thread_use host_thread_use_now() {
  // Windows counts no waits of a thread, and its CPU time in ticks.
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
    return {0, -1};
  }
  auto ticks = [](const FILETIME& t) {
    return static_cast<int64_t>(static_cast<uint64_t>(t.dwHighDateTime) << 32 |
                                t.dwLowDateTime);
  };
  return {(ticks(kernel) + ticks(user)) * 100, -1};
}
