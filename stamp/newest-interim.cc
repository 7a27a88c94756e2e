// SPDX-License-Identifier: MIT
// The stamp phase on one thread, for the MS-DOS build until the phase
// itself takes its sizes from the host: every name read where it is added,
// once stamps may be read early, else kept until the sources are settled.
#include <cstring>

#include "frontend/response.h"
#include "stamp/newest.h"
#include "support/support.h"
#include "support/text_stream.h"

namespace {

struct pending {
  pending* next;
  const char* name;
};

bool early = false;
bool any = false;
pending* first = nullptr;
pending** last = &first;
bool found = false;
file_stamp newest = 0;
host_result result = host_ok;
const char* failed_name = nullptr;

void read_one(const char* name) {
  if (result != host_ok) {
    return;
  }
  file_stamp stamp = 0;
  host_result r = get_stamp(name, &stamp);
  if (r != host_ok) {
    result = r;
    failed_name = name;
  } else if (!found || compare_stamps(newest, stamp) < 0) {
    found = true;
    newest = stamp;
  }
}

}  // namespace

void begin_sources(const source_rule&) {}

void add_source(const char* name, bool lasting) {
  any = true;
  if (early) {
    read_one(name);
    if (failed_name == name && !lasting) {
      failed_name = dup_or_die(name);
    }
    return;
  }
  if (!lasting) {
    name = dup_or_die(name);
  }
  auto* p = static_cast<pending*>(alloc_or_die(1, sizeof(pending)));
  p->name = name;
  *last = p;
  last = &p->next;
}

char* source_piece_room() {
  return resp_line;  // where the reader cuts its tokens itself
}

void add_source_piece(size_t, size_t) {}

bool any_sources() {
  return any;
}

void read_sources_early() {
  early = true;
  for (pending* p = first; p != nullptr; p = p->next) {
    read_one(p->name);
  }
  first = nullptr;
  last = &first;
}

host_result settle_sources(file_stamp* stamp, const char** name) {
  read_sources_early();
  *stamp = newest;
  *name = failed_name;
  return result;
}

file_stamp newest_source_stamp() {
  file_stamp stamp;
  const char* name;
  host_result r = settle_sources(&stamp, &name);
  if (r != host_ok) {
    die_of_stamp(name, r);
  }
  return stamp;
}

int source_threads() {
  return 1;
}
