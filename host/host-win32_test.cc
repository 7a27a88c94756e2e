#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/stamps.h"

namespace {

constexpr int64_t kJst = 9 * 3600;

// The tests run in Japan's time, which has had no daylight saving time
// since 1951.
class HostWin32 : public testing::Test {
 protected:
  void SetUp() override {
    TIME_ZONE_INFORMATION tz;
    GetTimeZoneInformation(&tz);
    if (tz.Bias != -540)
      GTEST_SKIP() << "not in Japan's time";
  }
};

TEST_F(HostWin32, PacksLocalTimeAndClampsToTheRange) {
  const struct {
    int64_t seconds;
    file_stamp want;
  } cases[] = {
      {INT64_MIN / 2, kFirst},
      {0, kFirst},
      {315532800 - kJst - 1, kFirst},  // 1979-12-31 23:59:59
      {315532800 - kJst, kFirst},
      {315532800, pack(1980, 1, 1, 9, 0, 0)},
      {1625133600, pack(2021, 7, 1, 19, 0, 0)},
      {1625133601, pack(2021, 7, 1, 19, 0, 0)},  // odd second dropped
      {4354819199 - kJst, kLast},                // 2107-12-31 23:59:59
      {4354819200 - kJst, kLast},                // 2108-01-01 00:00:00
      {INT64_MAX / 2, kLast},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_stamp_from_time(c.seconds), c.want) << c.seconds;
  }
}

TEST_F(HostWin32, UnpacksAsLocalTime) {
  EXPECT_EQ(host_time_from_stamp(0), 315532800 - kJst);
  EXPECT_EQ(host_time_from_stamp(kFirst), 315532800 - kJst);
  EXPECT_EQ(host_time_from_stamp(pack(2021, 7, 1, 19, 0, 0)), 1625133600);
  EXPECT_EQ(host_time_from_stamp(0xffffffff), 4354819198 - kJst);
}

class HostFiles : public HostWin32 {
 protected:
  void SetUp() override {
    HostWin32::SetUp();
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

TEST_F(HostFiles, SetsAndReadsTheStampOfAFile) {
  for (file_stamp s : {pack(2021, 7, 1, 19, 0, 0), kFirst, kLast}) {
    host_file f = host_open_update(path_.c_str());
    ASSERT_NE(f, host_no_file);
    EXPECT_TRUE(host_set_stamp(f, s));
    host_close(f);
    file_stamp got = 0;
    EXPECT_EQ(host_read_stamp(path_.c_str(), &got), host_ok);
    EXPECT_EQ(got, s);
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(
      GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 8u);
}

TEST_F(HostFiles, RefusesReadOnlyFilesAndDirectories) {
  SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(host_open_update(path_.c_str()), host_no_file);
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  file_stamp s;
  EXPECT_EQ(host_read_stamp(dir, &s), host_open_failed);
  EXPECT_EQ(host_open_update(dir), host_no_file);
  EXPECT_EQ(host_open_read(dir), host_no_file);
}

}  // namespace
