/*
 * Converts text between UTF-8 and the single-byte Windows-1250 code page. Bytes below 0x80 stand
 * for themselves. The upper half goes through kHigh one way, and the other way through a table
 * sorted by character that is built from kHigh on first use. Utf8ToCp1250 writes '?' for a
 * character with no byte, while TryUtf8ToCp1250 refuses the whole text instead.
 */
#include "cp1250.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text.h"

namespace {
// Characters of the upper half, 0x80 to 0xFF; 0 marks an unassigned byte.
constexpr char32_t kHigh[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// Character -> byte, sorted by character for a binary search.
using Entry = std::pair<char32_t, unsigned char>;
// Built once, on the first call, from the nonzero entries of kHigh. The array size has to equal
// the number of those entries: each one fills one slot, and the sort covers the whole array.
const std::array<Entry, 123>& Reverse() {
  static const std::array<Entry, 123> table = [] {
    std::array<Entry, 123> t{};
    size_t n = 0;
    for (int b = 0; b < 128; ++b)
      if (kHigh[b] != 0) t[n++] = {kHigh[b], static_cast<unsigned char>(0x80 + b)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}
}  // namespace

// An unassigned byte gives 0, which looks the same as U+0000. A caller that needs to tell them
// apart checks the byte itself, as Cp1250ToUtf8 does.
char32_t Cp1250ToChar(unsigned char b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

int CharToCp1250(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  const auto& t = Reverse();
  // Binary search that compares only the character, so the byte half of the probe entry does not
  // matter.
  const auto it = std::lower_bound(t.begin(), t.end(), Entry{c, 0},
                                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // The result is -1 when the character has no byte, for example any character that kHigh does not
  // list.
  return (it != t.end() && it->first == c) ? it->second : -1;
}

std::string Utf8ToCp1250(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const int b = CharToCp1250(Utf8Next(utf8, i));  // an invalid byte decodes as U+FFFD
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

bool TryUtf8ToCp1250(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const int b = CharToCp1250(Utf8Next(utf8, i));  // an invalid byte decodes as U+FFFD: no form
    // Stops at the first character without a byte; out then holds only the bytes converted before
    // it.
    if (b < 0) return false;
    out += static_cast<char>(b);
  }
  return true;
}

std::string Cp1250ToUtf8(std::string_view bytes) {
  std::string out;
  // Two bytes per input byte is only a starting capacity; the string grows past it when needed.
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const char32_t c = Cp1250ToChar(static_cast<unsigned char>(ch));
    // A zero result from a nonzero byte means the byte is unassigned, and it is written as '?'. A
    // real NUL byte passes through as U+0000.
    if (c == 0 && ch != 0)
      out += '?';
    else
      Utf8Append(out, c);
  }
  return out;
}
