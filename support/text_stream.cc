// SPDX-License-Identifier: MIT
#include "support/text_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr char kCtrlZ = 0x1a;
constexpr size_t kShort = 32;

// What a byte is to the tokens and to the lines, looked up rather than
// compared, as the loops below take most bytes one at a time.
enum byte_kind : unsigned char {
  kPlain = 0,
  kSeparates = 1,  // blank, tab, line feed: between tokens
  kEndsPiece = 2,  // NUL
  kStopsRun = 4,   // line feed, carriage return, Ctrl-Z: a line's run ends
};

struct byte_kinds {
  unsigned char of[256] = {};
  constexpr byte_kinds() {
    of[static_cast<unsigned char>(' ')] = kSeparates;
    of[static_cast<unsigned char>('\t')] = kSeparates;
    of[static_cast<unsigned char>('\n')] = kSeparates | kStopsRun;
    of[0] = kEndsPiece;
    of[static_cast<unsigned char>('\r')] = kStopsRun;
    of[static_cast<unsigned char>(kCtrlZ)] = kStopsRun;
  }
};
constexpr byte_kinds kKinds;

unsigned kind(char c) {
  return kKinds.of[static_cast<unsigned char>(c)];
}

bool separates(char c) {
  return (kind(c) & kSeparates) != 0;
}

// The first of the bytes |a| and |b| among the |n| bytes at |p|, or nullptr.
const char* first_of(const char* p, size_t n, char a, char b) {
  auto* pa = static_cast<const char*>(memchr(p, a, n));
  auto* pb = static_cast<const char*>(
      memchr(p, b, pa != nullptr ? static_cast<size_t>(pa - p) : n));
  return pb != nullptr ? pb : pa;
}

// Makes unread bytes available; false at end of file or on error.
bool fill(text_stream* s) {
  if (s->pos < s->end) {
    return true;
  }
  if (s->at_end || s->error) {
    return false;
  }
  // A failed read is made again from where it started, half as large each
  // time down to a byte: the error is then met at the first byte that
  // cannot be read, and every piece of a line that ends before it is read
  // and counted, whatever the size of the reads (a disk fails a whole
  // request, not the bytes after a bad sector). The next read is whole
  // again, so that an error that passes does not leave every later read
  // small.
  long n;
  for (;;) {
    n = s->read(s->file, s->block, sizeof s->block >> s->shrink);
    if (n >= 0 || (sizeof s->block >> s->shrink) == 1) {
      break;
    }
    s->shrink++;
  }
  if (n <= 0) {
    (n == 0 ? s->at_end : s->error) = true;
    return false;
  }
  s->shrink = 0;
  s->pos = 0;
  s->end = static_cast<size_t>(n);
  s->got += s->end;
  return true;
}

constexpr size_t kBlock = text_scan_bytes;

// kBlock bytes compared at once: the compiler's vectors, which it makes
// the machine's where it has them and plain words where it has none.
typedef signed char block __attribute__((vector_size(kBlock)));

// The block's lanes looked at as words: 64 bits where a block holds them,
// else 32 (MS-DOS has no library to count the zeros of a 64-bit word).
using lane_word = std::conditional_t<kBlock % 8 == 0, uint64_t, uint32_t>;
constexpr size_t kWords = kBlock / sizeof(lane_word);
static_assert(kWords * sizeof(lane_word) == kBlock);

// Whether the lanes of |lanes| (each 0 or -1) are all set. No vector goes
// in or out of a function: a host without vector registers passes them
// otherwise.
bool all_set(const block& lanes) {
  lane_word word[kWords];
  memcpy(word, &lanes, sizeof word);
  lane_word every = ~lane_word{0};
  for (lane_word w : word) {
    every &= w;
  }
  return every == ~lane_word{0};
}

// The first lane of |lanes| (each 0 or -1) that is set, or kBlock for none.
size_t first_set(const block& lanes) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "lane i in byte i of the words");
  lane_word word[kWords];
  memcpy(word, &lanes, sizeof word);
  for (size_t i = 0; i < kWords; i++) {
    if (word[i] != 0) {
      size_t zeros = 0;
      if constexpr (sizeof(lane_word) == 8) {
        zeros = static_cast<size_t>(__builtin_ctzll(word[i]));
      } else {
        zeros = static_cast<size_t>(__builtin_ctz(word[i]));
      }
      return i * sizeof(lane_word) + zeros / 8;
    }
  }
  return kBlock;
}

// The place of the first line feed, carriage return or Ctrl-Z among the
// kBlock bytes at |p|, or kBlock for none.
size_t first_stop(const char* p) {
  block b;
  memcpy(&b, p, sizeof b);
  return first_set((b == '\n') | (b == '\r') | (b == kCtrlZ));
}

// The bytes of |run| before the first line feed, carriage return or Ctrl-Z
// among its first |quick|, or |quick| for none.
[[gnu::noinline]] size_t run_of_plain(const char* run, size_t quick) {
  size_t n = 0;
  while (quick - n >= kBlock) {
    size_t k = first_stop(run + n);
    n += k;
    if (k < kBlock) {
      return n;
    }
  }
  while (n < quick && (kind(run[n]) & kStopsRun) == 0) {
    n++;
  }
  return n;
}

// Blocks looked at together in a long run: one test of their lanes, and
// one turn of the loop, for them all.
constexpr int kWide = 4;

// Whether the |n| blocks at |p| are all separators (a NUL is none).
bool all_separators(const char* p, int n) {
  block lanes = {};
  lanes = lanes == 0;  // every lane set
  for (int i = 0; i < n; i++, p += kBlock) {
    block b;
    memcpy(&b, p, sizeof b);
    lanes &= (b == ' ') | (b == '\t') | (b == '\n');
  }
  return all_set(lanes);
}

// The place of the first separator or NUL among the kBlock bytes at |p|,
// or kBlock for none.
size_t token_end_in(const char* p) {
  block b;
  memcpy(&b, p, sizeof b);
  return first_set((b == ' ') | (b == '\t') | (b == '\n') | (b == 0));
}

// |p| moved past a run of separators, or past a token, in a piece whose
// bytes end at |end|: blocks are read up to it, never past it, and a NUL
// before it stops either run. Out of line, as is run_of_plain: the blocks'
// constants are then set up where a run is taken, not for every piece (an
// empty line took 1.15x the time when they were).
[[gnu::noinline]] char* skip_separators(char* p, const char* end) {
  while (end - p >= static_cast<ptrdiff_t>(kWide * kBlock) &&
         all_separators(p, kWide)) {
    p += kWide * kBlock;
  }
  while (end - p >= static_cast<ptrdiff_t>(kBlock) && all_separators(p, 1)) {
    p += kBlock;
  }
  while (separates(*p)) {
    p++;
  }
  return p;
}

[[gnu::noinline]] char* skip_token(char* p, const char* end) {
  while (end - p >= static_cast<ptrdiff_t>(kBlock)) {
    size_t n = token_end_in(p);
    p += n;
    if (n < kBlock) {
      return p;
    }
  }
  while ((kind(*p) & (kSeparates | kEndsPiece)) == 0) {
    p++;
  }
  return p;
}

}  // namespace

void start_text_stream(text_stream* s, host_file file) {
  // The block is left as it is: only pos and end say what of it is unread.
  s->file = file;
  s->read = host_read;
  s->pos = s->end = 0;
  s->at_end = s->error = false;
  s->shrink = 0;
  s->got = 0;
}

size_t read_text_line(text_stream* s, char* line, size_t size) {
  size_t len = 0;
  while (len + 1 < size && fill(s)) {
    // Take the run of plain bytes up to the next line feed, carriage return
    // or Ctrl-Z at once: this loop runs once for most lines. Most lines are
    // short, and looked at a block at a time (a byte at a time in the last
    // bytes of the block read); past kShort bytes the C library's searches
    // take many at a time.
    const char* run = s->block + s->pos;
    size_t room = std::min(s->end - s->pos, size - 1 - len);
    size_t quick = std::min(room, kShort);
    // An empty line is common too (a list of names spaced out): its line
    // feed is seen first, without a block.
    size_t n = (kind(run[0]) & kStopsRun) != 0 ? 0 : run_of_plain(run, quick);
    const char* lf = nullptr;
    const char* stop = nullptr;
    if (n < quick) {
      if (run[n] == '\n') {
        lf = run + n++;
      } else {
        stop = run + n;
      }
    } else {
      lf = static_cast<const char*>(memchr(run + n, '\n', room - n));
      size_t end = lf != nullptr ? static_cast<size_t>(lf - run) + 1 : room;
      stop = first_of(run + n, end - n, '\r', kCtrlZ);
      n = stop != nullptr ? static_cast<size_t>(stop - run) : end;
    }
    memcpy(line + len, run, n);
    len += n;
    s->pos += n;
    if (stop == nullptr) {
      if (lf != nullptr) {
        break;
      }
    } else if (*stop == '\r') {
      s->pos++;  // dropped wherever it stands
    } else {
      s->at_end = true;  // nothing after a Ctrl-Z is read
      s->pos = s->end;
      break;
    }
  }
  line[len] = '\0';
  // A failed read loses the line in progress, as a failed fgets does.
  return s->error ? 0 : len;
}

void close_text_stream(text_stream* s) {
  host_close(s->file);
}

size_t cut_tokens(char* piece, size_t length, size_t* bytes, bool* option) {
  // A name and the line feed after it are the common piece: a token is
  // taken kBlock bytes at a time up to the piece's end (then a byte at a
  // time), a lone separator a byte, and a run of them, which goes on (a
  // piece of blanks), kWide blocks at a time.
  size_t count = 0;
  char* out = piece;
  char* p = piece;
  const char* end = piece + length;
  *option = false;
  for (;;) {
    if (separates(*p)) {
      p++;
      if (separates(*p)) {
        p = skip_separators(p, end);
      }
    }
    if (*p == '\0') {
      break;
    }
    char* token = p;
    p = skip_token(p, end);
    size_t n = static_cast<size_t>(p - token);
    char after = *p;  // read before the token's NUL may cover it
    // "/?" is an option too where the host takes it as "-?".
    *option = *option || *token == '-' ||
              (*token == '/' && token[1] == '?' && host_slash_help());
    if (out != token) {
      memmove(out, token, n);
    }
    out[n] = '\0';
    out += n + 1;
    count++;
    if (after == '\0') {
      break;
    }
    p++;
  }
  *bytes = static_cast<size_t>(out - piece);
  return count;
}
