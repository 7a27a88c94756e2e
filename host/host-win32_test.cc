// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"

namespace {

class HostFiles : public testing::Test {
 protected:
  void SetUp() override {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    path_ = std::string(dir) + "stampdup-host-test-" +
            std::to_string(GetCurrentProcessId());
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(h, "contents", 8, &written, nullptr);
    CloseHandle(h);
  }
  void TearDown() override {
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path_.c_str());
  }
  std::string path_;
};

FILETIME filetime(int64_t seconds) {
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(seconds + 11644473600) * 10000000;
  return {u.LowPart, u.HighPart};
}

TEST_F(HostFiles, SetsTheLastWriteTimeAloneAndReadsIt) {
  HANDLE h = CreateFileA(path_.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Wine on a POSIX file system reports no creation time of its own (it
  // follows the last-write time); the end-to-end tests look at the file
  // system's birth time instead.
  FILETIME accessed = filetime(1100000000);
  SetFileTime(h, nullptr, &accessed, nullptr);
  FILETIME accessed_before;
  GetFileTime(h, nullptr, &accessed_before, nullptr);
  CloseHandle(h);
  for (int64_t t :
       {int64_t{1625133600}, int64_t{315532800}, int64_t{4354819198}}) {
    host_file f = host_open_update(path_.c_str());
    ASSERT_NE(f, host_no_file);
    EXPECT_TRUE(host_set_file_time(f, t));
    host_file_times times;
    EXPECT_TRUE(host_get_file_times(f, &times));
    EXPECT_EQ(times.written.seconds, t);
    int64_t got = 0;
    host_close(f);
    EXPECT_EQ(host_file_time_of_name(path_.c_str(), &got), host_ok);
    EXPECT_EQ(got, t);
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(
      GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 8u);
  EXPECT_EQ(CompareFileTime(&data.ftLastAccessTime, &accessed_before), 0);
}

TEST_F(HostFiles, RefusesReadOnlyFilesAndDirectories) {
  SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(host_open_update(path_.c_str()), host_no_file);
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  int64_t t;
  EXPECT_EQ(host_file_time_of_name(dir, &t), host_open_failed);
  EXPECT_EQ(host_open_update(dir), host_no_file);
  EXPECT_EQ(host_open_read(dir), host_no_file);
}

TEST(HostTimes, ReadsATimeBefore1601AsNegative) {
  // Wine shows the time of a POSIX file as it is, and tmpfs keeps one before
  // 1601 (ext4 stops at 1901).
  const std::string path = "Z:\\dev\\shm\\stampdup-host-test-" +
                           std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const char* ci = getenv("CI");
    ASSERT_FALSE(ci != nullptr && strcmp(ci, "true") == 0)
        << "CI=true needs Wine's Z:\\dev\\shm, a tmpfs";
    GTEST_SKIP() << "needs Wine's Z:\\dev\\shm, a tmpfs";
  }
  // 1500-01-01 00:00:00 UTC, a negative count (Wine sets no fraction of a
  // second before 1970).
  const int64_t t = -14831769600;
  LARGE_INTEGER ticks;
  ticks.QuadPart = (t + 11644473600) * 10000000;
  FILETIME old = {ticks.LowPart, static_cast<DWORD>(ticks.HighPart)};
  EXPECT_TRUE(SetFileTime(h, nullptr, &old, &old));
  CloseHandle(h);
  host_file f = host_open_update(path.c_str());
  ASSERT_NE(f, host_no_file);
  host_file_times times;
  EXPECT_TRUE(host_get_file_times(f, &times));
  host_close(f);
  EXPECT_EQ(times.written, (host_time{t, 0}));
  EXPECT_EQ(times.accessed, (host_time{t, 0}));
  int64_t got = 0;
  EXPECT_EQ(host_file_time_of_name(path.c_str(), &got), host_ok);
  EXPECT_EQ(got, t);
  DeleteFileA(path.c_str());
}

TEST_F(HostFiles, TellsANameThatCannotBeOpenedFromATimeThatCannotBeHad) {
  const struct {
    std::string name;
    host_result want;
  } cases[] = {
      {path_, host_ok},
      {path_ + "-missing", host_open_failed},             // not found
      {path_ + "-missing\\file", host_open_failed},       // path not found
      {path_ + "\\file", host_open_failed},               // a file on the way
      {path_ + "*", host_open_failed},                    // invalid name
      {path_ + std::string(300, 'x'), host_open_failed},  // too long
      // NUL opens, but keeps no time.
      {"NUL", host_access_failed},
  };
  for (const auto& c : cases) {
    int64_t t;
    EXPECT_EQ(host_file_time_of_name(c.name.c_str(), &t), c.want) << c.name;
  }
}

TEST_F(HostFiles, FailsTheFirstReadOfADeviceThatHasNothing) {
  for (const char* name : {"NUL", "nul", "\\\\.\\NUL"}) {
    host_file f = host_open_read(name);
    ASSERT_NE(f, host_no_file) << name;
    char buffer[16];
    EXPECT_EQ(host_read(f, buffer, sizeof buffer), -1) << name;
    EXPECT_EQ(host_read(f, buffer, sizeof buffer), -1) << name;
    host_close(f);
  }
  // A file has its end, after its bytes or at once.
  host_file f = host_open_read(path_.c_str());
  ASSERT_NE(f, host_no_file);
  char buffer[16];
  EXPECT_EQ(host_read(f, buffer, sizeof buffer), 8);
  EXPECT_EQ(host_read(f, buffer, sizeof buffer), 0);
  host_close(f);
  HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr,
                         TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  f = host_open_read(path_.c_str());
  ASSERT_NE(f, host_no_file);
  EXPECT_EQ(host_read(f, buffer, sizeof buffer), 0);
  host_close(f);
}

// A device is read a byte a request, however much it has: a serial port's
// larger read would wait for the whole count. Wine's Z:\dev\zero is a
// character device that always has bytes.
TEST(HostDevices, ReadsADeviceAByteARequest) {
  host_file f = host_open_read("Z:\\dev\\zero");
  if (f == host_no_file) {
    const char* ci = getenv("CI");
    ASSERT_FALSE(ci != nullptr && strcmp(ci, "true") == 0)
        << "CI=true needs Wine's Z:\\dev\\zero";
    GTEST_SKIP() << "needs Wine's Z:\\dev\\zero";
  }
  ASSERT_EQ(GetFileType(reinterpret_cast<HANDLE>(f)), FILE_TYPE_CHAR);
  char buffer[16];
  memset(buffer, 'x', sizeof buffer);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(host_read(f, buffer, sizeof buffer), 1);
  }
  EXPECT_EQ(std::string(buffer, sizeof buffer),
            std::string(1, '\0') + std::string(15, 'x'));
  host_close(f);
}

// Held to k CPUs, as "start /affinity" holds it, the process counts k.
TEST(HostThreads, CountsTheCpusThisProcessIsHeldTo) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  for (int k : {1, 2}) {
    DWORD_PTR some = 0, left = process;
    for (int held = 0; held < k && left != 0; held++) {
      DWORD_PTR lowest = left & (~left + 1);
      some |= lowest;
      left &= ~lowest;
    }
    if (some == 0 || (k == 2 && (some & (some - 1)) == 0))
      continue;  // not so many here
    // Wine may keep the mask it has; then there is nothing to check.
    if (!SetProcessAffinityMask(GetCurrentProcess(), some))
      continue;
    EXPECT_EQ(host_cpu_count(), k);
    SetProcessAffinityMask(GetCurrentProcess(), process);
  }
}

}  // namespace
