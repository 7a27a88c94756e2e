// SPDX-License-Identifier: MIT
#include "support/own_text.h"

#include <cstdint>

bool utf8_output = false;

namespace {

// The double-byte characters of the program's texts: code page 932 code and
// Unicode code point, in the order of the code. Nothing else is needed; the
// unit test checks each pair against the C library's converter.
const struct {
  uint16_t cp932, unicode;
} kCharacters[] = {
    {0x8141, 0x3001},  // 、
    {0x815b, 0x30fc},  // ー
    {0x82a2, 0x3044},  // い
    {0x82a4, 0x3046},  // う
    {0x82aa, 0x304c},  // が
    {0x82ab, 0x304d},  // き
    {0x82b3, 0x3055},  // さ
    {0x82b5, 0x3057},  // し
    {0x82b7, 0x3059},  // す
    {0x82b9, 0x305b},  // せ
    {0x82bd, 0x305f},  // た
    {0x82bf, 0x3061},  // ち
    {0x82c5, 0x3067},  // で
    {0x82c8, 0x306a},  // な
    {0x82c9, 0x306b},  // に
    {0x82cc, 0x306e},  // の
    {0x82dc, 0x307e},  // ま
    {0x82e0, 0x3082},  // も
    {0x82e2, 0x3084},  // や
    {0x82e6, 0x3088},  // よ
    {0x82e8, 0x308a},  // り
    {0x82f0, 0x3092},  // を
    {0x82f1, 0x3093},  // ん
    {0x8340, 0x30a1},  // ァ
    {0x8341, 0x30a2},  // ア
    {0x8343, 0x30a4},  // イ
    {0x8349, 0x30aa},  // オ
    {0x834e, 0x30af},  // ク
    {0x8352, 0x30b3},  // コ
    {0x8356, 0x30b7},  // シ
    {0x8358, 0x30b9},  // ス
    {0x835a, 0x30bb},  // セ
    {0x8373, 0x30d4},  // ピ
    {0x8374, 0x30d5},  // フ
    {0x8376, 0x30d7},  // プ
    {0x8381, 0x30e1},  // メ
    {0x8382, 0x30e2},  // モ
    {0x8387, 0x30e7},  // ョ
    {0x838a, 0x30ea},  // リ
    {0x838b, 0x30eb},  // ル
    {0x8393, 0x30f3},  // ン
    {0x88ea, 0x4e00},  // 一
    {0x8e77, 0x6307},  // 指
    {0x8eb8, 0x5931},  // 失
    {0x9056, 0x65b0},  // 新
    {0x91ab, 0x8db3},  // 足
    {0x92b7, 0x9577},  // 長
    {0x92e8, 0x5b9a},  // 定
    {0x93fa, 0x65e5},  // 日
    {0x93fc, 0x5165},  // 入
    {0x9473, 0x6557},  // 敗
    {0x94d4, 0x756a},  // 番
    {0x9574, 0x4ed8},  // 付
    {0x96bc, 0x540d},  // 名
    {0x97cd, 0x529b},  // 力
};

// The code page 932 code of the code point |unicode|, or 0 when the table
// lacks it.
unsigned cp932_of(unsigned unicode) {
  for (const auto& c : kCharacters) {
    if (c.unicode == unicode) {
      return c.cp932;
    }
  }
  return 0;
}

}  // namespace

bool utf8_to_cp932(const char* text, char* out, size_t size) {
  if (size == 0) {
    return false;
  }
  size_t n = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;
       p++) {
    if (*p < 0x80) {
      if (n + 1 >= size) {
        return false;
      }
      out[n++] = static_cast<char>(*p);
      continue;
    }
    // Every code point of the table lies in U+0800..U+FFFF: three bytes in
    // UTF-8, two in code page 932. Anything else is in no pair.
    if ((p[0] & 0xf0) != 0xe0 || (p[1] & 0xc0) != 0x80 ||
        (p[2] & 0xc0) != 0x80) {
      return false;
    }
    unsigned code =
        cp932_of((p[0] & 0x0fu) << 12 | (p[1] & 0x3fu) << 6 | (p[2] & 0x3fu));
    if (code == 0 || n + 2 >= size) {
      return false;
    }
    out[n++] = static_cast<char>(code >> 8);
    out[n++] = static_cast<char>(code & 0xff);
    p += 2;
  }
  out[n] = '\0';
  return true;
}

const char* own_text(const char* text) {
  // A fixed buffer: the memory messages must convert without memory.
  static char buffer[2048];
  if (utf8_output || !utf8_to_cp932(text, buffer, sizeof buffer)) {
    return text;
  }
  return buffer;
}
