// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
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

TEST(HostThreads, CountsTheCpusOfTheAffinityMask) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  int count = 0;
  for (; process != 0; process >>= 1)
    count += process & 1;
  EXPECT_EQ(host_cpu_count(), count);
}

}  // namespace
