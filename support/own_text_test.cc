// SPDX-License-Identifier: MIT
#include "support/own_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "frontend/driver.h"
#include "frontend/response.h"
#include "stamp/stamp.h"
#include "support/support.h"
#include "support/text_stream.h"
#include "tests/test_util.h"

namespace {

void* no_memory(size_t, size_t) {
  return nullptr;
}

TEST(Cp932ToUtf8, AgreesWithIconvOnEveryCharacterItConverts) {
  int converted = 0;
  for (unsigned lead = 0x81; lead <= 0xfc; lead++) {
    for (unsigned trail = 0x40; trail <= 0xfc; trail++) {
      const char text[] = {static_cast<char>(lead), static_cast<char>(trail),
                           '\0'};
      char out[8];
      if (!cp932_to_utf8(text, out, sizeof out))
        continue;
      bool ok = false;
      std::string want = utf8_of(text, &ok);
      EXPECT_TRUE(ok) << std::hex << lead << trail;
      EXPECT_EQ(out, want) << std::hex << lead << trail;
      converted++;
    }
  }
  EXPECT_GT(converted, 0);
}

TEST(Cp932ToUtf8, KeepsAsciiAndRefusesWhatItCannotConvert) {
  const std::string kana = sjis("ファイル");
  const struct {
    std::string text;
    size_t size;
    bool ok;
    std::string want;
  } cases[] = {
      {"%-12s %5d : \\~\n", 64, true, "%-12s %5d : \\~\n"},
      {"", 1, true, ""},
      {"", 0, false, ""},
      {kana + " %s", 64, true, "ファイル %s"},
      {kana, 13, true, "ファイル"},  // 12 bytes and the NUL
      {kana, 12, false, ""},
      {"abc", 3, false, ""},
      {sjis("表"), 64, false, ""},  // not one of the program's characters
      {"\xb1", 64, false, ""},      // a half-width katakana
      {"a\x83", 64, false, ""},     // a lead byte cut off
      {"\x80\xa0\xfd\xff", 64, false, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    ASSERT_LE(c.size, sizeof out);
    EXPECT_EQ(cp932_to_utf8(c.text.c_str(), out, c.size), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(OwnText, ConvertsOnlyWhenTheOutputIsUtf8) {
  const std::string kana = sjis("ファイル %s\n");
  utf8_output = false;
  EXPECT_EQ(own_text(kana.c_str()), kana.c_str());
  utf8_output = true;
  EXPECT_EQ(std::string(own_text(kana.c_str())), "ファイル %s\n");
  // Text that does not convert goes out as it is.
  const std::string other = sjis("表");
  EXPECT_EQ(own_text(other.c_str()), other.c_str());
  utf8_output = false;
}

// Every text of the program, wherever it is kept, goes out in UTF-8 as iconv
// converts the code page 932 bytes it writes otherwise.
TEST(OwnText, EveryMessageInUtf8IsTheConversionOfItsCodePage932Form) {
  temp_dir dir;
  std::string theirs = dir / "theirs";
  write_file(theirs, "");
  chmod(theirs.c_str(), 0666);
  const struct {
    const char* what;
    std::function<void()> write;
    bool as_nobody = false;
  } cases[] = {
      {"usage", show_usage},
      {"bad option", [] { do_option("-x"); }},
      {"cannot open", [] { read_stamp("missing"); }},
      {"cannot open destination", [&] { write_stamp(dir.path().c_str(), 0); }},
      {"access failed",
       [&] {
         if (setgid(65534) != 0 || setuid(65534) != 0)
           _exit(97);
         write_stamp(theirs.c_str(), 0);
       },
       true},
      {"open message",
       [] {
         static text_stream stream;
         open_or_die(&stream, "missing");
       }},
      {"no memory",
       [] {
         zeroed_alloc = no_memory;
         alloc_or_die(3, 16);
       }},
      {"no memory for a copy",
       [] {
         zeroed_alloc = no_memory;
         dup_or_die("0123456789");
       }},
      {"read error",
       [] {
         resp_open("/proc/self/mem");
         resp_read(resp_line, sizeof resp_line);
       }},
  };
  for (const auto& c : cases) {
    if (c.as_nobody && geteuid() != 0)
      continue;
    outcome cp932 = run_in_child([&] {
      utf8_output = false;
      c.write();
    });
    outcome utf8 = run_in_child([&] {
      utf8_output = true;
      c.write();
    });
    EXPECT_EQ(cp932.status, utf8.status) << c.what;
    EXPECT_NE(cp932.status, 99) << c.what;
    EXPECT_NE(cp932.out, "") << c.what;
    EXPECT_EQ(utf8.out, utf8_of(cp932.out)) << c.what;
  }
}

}  // namespace
