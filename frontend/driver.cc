// SPDX-License-Identifier: MIT
#include "frontend/driver.h"

#include <cstdio>

#include "frontend/response.h"
#include "host/host.h"
#include "stamp/newest.h"
#include "stamp/stamp.h"
#include "support/own_text.h"

const char* dest_name = nullptr;
bool update_mode = false;

namespace {

const char kBadOption[] = "Incorrect command line option : %s\n";

const char kUsageText[] =
    "stampdup  v" STAMPDUP_VERSION
    "\n"
    ">stampdup SRC_FILE DST_FILE\n"
    "  SRC_FILE のファイル日付を DST_FILE にコピーします\n"
    "\n"
    ">stampdup -uDST_FILE SRC_FILE(s)\n"
    "  SRC_FILE(s)のうち一番日付の新しいものを DST_FILEにコピーします\n"
    "\n"
    "  @file指定でfileより、オプションやファイル名を入力\n"
    "\n";

// Whether |arg| is "/?" or begins with it, which the host takes as "-?".
bool is_slash_help(const char* arg) {
  return arg[0] == '/' && arg[1] == '?' && host_slash_help();
}

}  // namespace

void show_usage() {
  fputs(own_text(kUsageText), stdout);
  exit_program(0);
}

void do_option(const char* arg) {
  switch (arg[1]) {
    case '\0':
    case '?':
      show_usage();
    case 'U':
    case 'u':
      update_mode = true;
      dest_name = dup_or_die(arg + 2);
      // A destination is named from now on, and every later name is a
      // source: stamps may be read while the rest of the list is read.
      read_sources_early();
      return;
    default:
      die(kBadOption, arg);
  }
}

void classify_name(const char* name, bool copy) {
  if (is_slash_help(name)) {
    show_usage();
  }
  if (update_mode || !any_sources()) {
    add_source(name, !copy);
  } else if (dest_name == nullptr) {
    dest_name = copy ? dup_or_die(name) : name;
  }
  // A third name without -u is ignored, silently.
}

void read_arguments(int argc, char** argv) {
  if (argc < 2) {
    show_usage();
  }
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      do_option(arg);
    } else if (arg[0] == '@') {
      read_response_file(arg + 1);
    } else {
      classify_name(arg, false);
    }
  }
  if (dest_name == nullptr) {
    show_usage();
  }
}

int stampdup_main(int argc, char** argv) {
  read_arguments(argc, argv);
  write_stamp(dest_name, newest_source_stamp());
  return 0;
}
