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

TEST(Utf8ToCp932, AgreesWithIconvOnEveryCharacterItConverts) {
  int converted = 0;
  for (unsigned u = 0x800; u <= 0xffff; u++) {
    if (u >= 0xd800 && u <= 0xdfff)
      continue;
    const char text[] = {static_cast<char>(0xe0 | u >> 12),
                         static_cast<char>(0x80 | (u >> 6 & 0x3f)),
                         static_cast<char>(0x80 | (u & 0x3f)), '\0'};
    char out[8];
    if (!utf8_to_cp932(text, out, sizeof out))
      continue;
    EXPECT_EQ(out, sjis(text)) << std::hex << u;
    converted++;
  }
  EXPECT_GT(converted, 0);
}

TEST(Utf8ToCp932, KeepsAsciiAndRefusesWhatItCannotConvert) {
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
      {"ファイル %s", 64, true, kana + " %s"},
      {"ファイル", 9, true, kana},  // 8 bytes and the NUL
      {"ファイル", 8, false, ""},
      {"abc", 3, false, ""},
      {"表", 64, false, ""},            // not one of the program's characters
      {"\xef\xbd\xb1", 64, false, ""},  // a half-width katakana
      {"a\xe3\x83", 64, false, ""},     // a sequence cut off
      {"\xc3\xa9", 64, false, ""},      // two bytes: é
      {"\xf0\x9f\x98\x80", 64, false, ""},  // four bytes
      {"\x83t", 64, false, ""},             // code page 932 itself
  };
  for (const auto& c : cases) {
    char out[64];
    ASSERT_LE(c.size, sizeof out);
    EXPECT_EQ(utf8_to_cp932(c.text.c_str(), out, c.size), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(OwnText, ConvertsOnlyWhenTheOutputIsNotUtf8) {
  const char text[] = "ファイル %s\n";
  utf8_output = true;
  EXPECT_EQ(own_text(text), text);
  utf8_output = false;
  EXPECT_EQ(std::string(own_text(text)), sjis(text));
}

// Every text of the program, wherever it is kept, goes out in code page 932
// as iconv converts the UTF-8 it is written in.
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
  bool left_out = false;
  for (const auto& c : cases) {
    if (c.as_nobody && geteuid() != 0) {
      left_out = true;  // said at the end
      continue;
    }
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
    // A text the table cannot convert would go out as UTF-8 here.
    bool ok = false;
    EXPECT_EQ(utf8.out, utf8_of(cp932.out, &ok)) << c.what;
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(sjis(utf8.out), cp932.out) << c.what;
  }
  if (left_out)
    GTEST_SKIP() << "the access message as nobody is left out: it needs root";
}

}  // namespace
