/*
 * Converts values between text and the fixed-size C buffers that ODBC binds for each SQL_C_ type,
 * and between the ODBC date, time and timestamp structures and text or TDateTime. TextToBuffer
 * parses trimmed text into a buffer and reports a failure by returning false, with numeric types
 * storing zero. The BufferTo* readers turn a buffer back into text, a double or an integer, and
 * the integer readers raise EConvertError where a number cannot fit. ClearTimestamp gives every
 * stamp the same base (1899-12-30, midnight) before parts are filled in. The file also builds a
 * row-count query from a SELECT, quotes identifiers and pads numbers.
 */
#include "oclconv.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classes.h"
#include "numbers.h"
#include "streams.h"
#include "text.h"

// Stays nullptr until a caller installs a trace procedure.
TTraceProc TraceProc = nullptr;

// Byte size a value of the C type needs in a bound buffer; 0 for any type not listed, which
// TextToBuffer takes as unsupported. Char and binary give a fixed size, though TextToBuffer checks
// their real text length against the capacity instead.
int CTypeSize(SQLSMALLINT CType) {
  switch (CType) {
    case SQL_C_CHAR:
    case SQL_C_BINARY: return 256;
    case SQL_C_FLOAT:
    case SQL_C_SLONG:
    case SQL_C_ULONG: return 4;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return 2;
    default: return 0;
  }
}

// The SQL type a parameter of this C type is described with; signed and unsigned variants map to
// the same SQL type, and types not listed fall to 99.
SQLSMALLINT CTypeToSQLType(SQLSMALLINT CType) {
  switch (CType) {
    case SQL_C_CHAR: return SQL_CHAR;
    case SQL_C_FLOAT: return SQL_REAL;
    case SQL_C_DOUBLE: return SQL_DOUBLE;
    case SQL_C_TYPE_DATE: return SQL_TYPE_DATE;
    case SQL_C_TYPE_TIME: return SQL_TYPE_TIME;
    case SQL_C_TYPE_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: return SQL_TINYINT;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return SQL_BIGINT;
    case SQL_C_SLONG:
    case SQL_C_ULONG: return SQL_INTEGER;
    case SQL_C_SSHORT:
    case SQL_C_USHORT: return SQL_SMALLINT;
    case SQL_C_BIT: return SQL_BIT;
    case SQL_C_BINARY: return SQL_BINARY;
    default: return 99;
  }
}

namespace {

// Reads a T from a byte buffer by memcpy, so the buffer needs no alignment for T and no type
// punning is involved.
template <class T>
T Load(const void* Buffer) {
  T v;
  std::memcpy(&v, Buffer, sizeof v);
  return v;
}

// Writes v into the buffer by memcpy, for the same reason as Load.
template <class T>
void Store(void* Buffer, T v) {
  std::memcpy(Buffer, &v, sizeof v);
}

// Unsigned decimal without sign or blanks, the whole text (Val would also take a sign, blanks
// and hexadecimal, none of which belongs in a date field).
bool ParseDigits(std::u32string_view s, uint64_t& v) {
  // More than 18 digits is refused, so v (at most 999999999999999999) cannot overflow the 64-bit
  // accumulator; empty text is refused too.
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char32_t c : s) {
    if (c < U'0' || c > U'9') return false;
    v = v * 10 + (c - U'0');
  }
  return true;
}

// Decodes the UTF-8 text into one code point per element, so TextToDateParts counts field
// positions in characters, not bytes.
std::u32string Chars(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out.push_back(Utf8Next(s, i));
  return out;
}

// Integer text by Val, then checked against [lo, hi]; false stores 0.
template <class T>
bool StoreInteger(std::string_view text, void* Buffer, int64_t lo, int64_t hi) {
  // ValInt64 returns nonzero when the text is not a whole integer; both that and a value outside
  // [lo, hi] end here. Example: "300" for SQL_C_UTINYINT fails the upper bound 255 and stores 0.
  int64_t v = 0;
  if (ValInt64(text, v) != 0 || v < lo || v > hi) {
    Store<T>(Buffer, T(0));
    return false;
  }
  Store<T>(Buffer, static_cast<T>(v));
  return true;
}

// Accepts leading blanks and one '+', then 1 to 20 digits; a '-' or any other character fails and
// stores 0.
bool StoreUBigInt(std::string_view text, void* Buffer) {
  // Unsigned 64-bit values above the signed range: parse the digits directly.
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  uint64_t v = 0;
  bool ok = !t.empty() && t.size() <= 20;
  for (char c : t) {
    if (!ok) break;
    if (c < '0' || c > '9') { ok = false; break; }
    const uint64_t d = uint64_t(c - '0');
    // Overflow guard before multiplying: for 18446744073709551616, v is 1844674407370955161 at the
    // last digit and (max - 6) / 10 is 1844674407370955160, so it fails; with a last digit of 5 it
    // passes and gives the maximum.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) { ok = false; break; }
    v = v * 10 + d;
  }
  Store<uint64_t>(Buffer, ok ? v : 0);
  return ok;
}

// The parts are stored as they are read; True when all were read and make a value that exists.
bool TextToDateParts(std::u32string_view c, void* Buffer, bool withTime, bool timeOnly) {
  // Fields sit at fixed 1-based positions: date YYYY-MM-DD at 1, 6 and 9, time HH:MM:SS at 1, 4
  // and 7, and a timestamp's time at 12, 15 and 18 after its date. The separator characters
  // between fields are never checked.
  uint64_t v = 0;
  auto field = [&](size_t pos1, size_t len) { return ParseDigits(c.substr(pos1 - 1, len), v); };
  SQL_TIMESTAMP_STRUCT read;
  ClearTimestamp(read);
  if (timeOnly) {
    // A time needs at least the eight characters HH:MM:SS; anything after them is ignored.
    if (c.size() < 8) return false;
    if (!field(1, 2)) return false;
    // read mirrors each stored part so StampExists can judge the whole value at the end.
    Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIME_STRUCT, hour)), read.hour = SQLUSMALLINT(v));
    if (!field(4, 2)) return false;
    Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIME_STRUCT, minute)), read.minute = SQLUSMALLINT(v));
    if (!field(7, 2)) return false;
    Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIME_STRUCT, second)), read.second = SQLUSMALLINT(v));
    return StampExists(read, SQL_C_TYPE_TIME);
  }
  // A timestamp needs at least 21 characters, the 19 of date and time, a separator and one
  // fraction digit; a bare date needs 10.
  if (c.size() < (withTime ? 21u : 10u)) return false;
  // SQL_DATE_STRUCT and SQL_TIMESTAMP_STRUCT share the layout of year, month and day.
  if (!field(1, 4)) return false;
  Store<SQLSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIMESTAMP_STRUCT, year)), read.year = SQLSMALLINT(v));
  if (!field(6, 2)) return false;
  Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIMESTAMP_STRUCT, month)), read.month = SQLUSMALLINT(v));
  if (!field(9, 2)) return false;
  Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIMESTAMP_STRUCT, day)), read.day = SQLUSMALLINT(v));
  if (!withTime) return StampExists(read, SQL_C_TYPE_DATE);
  if (!field(12, 2)) return false;
  Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIMESTAMP_STRUCT, hour)), read.hour = SQLUSMALLINT(v));
  if (!field(15, 2)) return false;
  Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIMESTAMP_STRUCT, minute)), read.minute = SQLUSMALLINT(v));
  if (!field(18, 2)) return false;
  Store<SQLUSMALLINT>(OffsetPtr(Buffer, offsetof(SQL_TIMESTAMP_STRUCT, second)), read.second = SQLUSMALLINT(v));
  // The fraction is a decimal fraction of a second: ".5" is half a second.
  const std::u32string_view frac = c.substr(20);
  // Up to nine fraction digits, scaled to nanoseconds by padding zeros on the right: ".5" reads 5,
  // times 10 eight times gives 500000000. Ten or more digits fail.
  if (frac.size() > 9 || !ParseDigits(frac, v)) return false;
  for (size_t i = frac.size(); i < 9; ++i) v *= 10;
  Store<SQLUINTEGER>(OffsetPtr(Buffer, offsetof(SQL_TIMESTAMP_STRUCT, fraction)), read.fraction = SQLUINTEGER(v));
  return StampExists(read, SQL_C_TYPE_TIMESTAMP);
}

// Length of the zero-terminated text within Capacity bytes, or Capacity when no zero appears
// there. Capacity SIZE_MAX means unbounded: the scan then covers strlen plus the terminator.
size_t BoundedLength(const void* Buffer, size_t Capacity) {
  const void* z = std::memchr(Buffer, 0, Capacity == SIZE_MAX ? std::strlen(static_cast<const char*>(Buffer)) + 1 : Capacity);
  return z ? size_t(static_cast<const char*>(z) - static_cast<const char*>(Buffer)) : Capacity;
}

[[noreturn]] void RangeError(const std::string& value, const char* target) {
  throw EConvertError("Value " + value + " is out of range for " + target);
}

// Rounds by Round after refusing NaN, infinities and anything outside [-2^63, 2^63), raising
// EConvertError that names the value and the target.
int64_t RoundChecked(double v, const char* target) {
  // Only values that round into the 64-bit range may reach the conversion.
  if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0)
    RangeError(FloatToStr(v), target);
  return Round(v);
}

// Narrows to int32_t, raising EConvertError quoting text when v is outside the 32-bit range:
// 2147483648 raises, 2147483647 passes.
int32_t To32(int64_t v, const std::string& text) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    RangeError(text, "a 32-bit integer");
  return int32_t(v);
}

}  // namespace

// Trims Text, parses it as the C type and writes the value into Buffer. False for an unknown type,
// a null buffer, a capacity below the type's fixed size, or text that does not parse or fit;
// numeric failures still write zero, date failures leave the parts read so far.
bool TextToBuffer(std::string_view Text, void* Buffer, size_t Capacity, SQLSMALLINT CType,
                  TStringTrimming Trimming) {
  // Char and binary have no fixed minimum; their text length is checked in their own case.
  const size_t need = CType == SQL_C_CHAR || CType == SQL_C_BINARY ? 0 : size_t(CTypeSize(CType));
  if (CTypeSize(CType) == 0 || Buffer == nullptr || Capacity < need) return false;
  const std::string text = TrimString(Text, Trimming);
  switch (CType) {
    case SQL_C_CHAR:
      // Char needs room for the terminator: "abc" needs a Capacity of 4.
      if (text.size() + 1 > Capacity) return false;
      std::memcpy(Buffer, text.data(), text.size());
      static_cast<char*>(Buffer)[text.size()] = 0;
      return true;
    case SQL_C_BINARY:
      // Binary copies the bytes without a terminator and records no length anywhere; the caller
      // keeps it.
      if (text.size() > Capacity) return false;
      std::memcpy(Buffer, text.data(), text.size());
      return true;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      double v = 0;
      // ValFloat returns 0 on a full parse; infinities and NaN are refused as well.
      bool ok = ValFloat(text, v) == 0 && std::isfinite(v);
      if (CType == SQL_C_FLOAT) {
        // A double beyond float's largest magnitude cannot become a float, so it fails and stores
        // 0.0.
        if (ok && std::fabs(v) > double(std::numeric_limits<float>::max())) ok = false;
        Store<float>(Buffer, ok ? float(v) : 0.0f);
      } else {
        Store<double>(Buffer, ok ? v : 0.0);
      }
      return ok;
    }
    case SQL_C_BIT: return StoreInteger<uint8_t>(text, Buffer, 0, 1);
    case SQL_C_STINYINT: return StoreInteger<int8_t>(text, Buffer, -128, 127);
    case SQL_C_UTINYINT: return StoreInteger<uint8_t>(text, Buffer, 0, 255);
    case SQL_C_SSHORT: return StoreInteger<int16_t>(text, Buffer, -32768, 32767);
    case SQL_C_USHORT: return StoreInteger<uint16_t>(text, Buffer, 0, 65535);
    case SQL_C_SLONG:
      return StoreInteger<int32_t>(text, Buffer, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max());
    case SQL_C_ULONG: return StoreInteger<uint32_t>(text, Buffer, 0, 4294967295LL);
    case SQL_C_SBIGINT:
      return StoreInteger<int64_t>(text, Buffer, std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::max());
    case SQL_C_UBIGINT: return StoreUBigInt(text, Buffer);
    case SQL_C_TYPE_DATE: return TextToDateParts(Chars(text), Buffer, false, false);
    case SQL_C_TYPE_TIME: return TextToDateParts(Chars(text), Buffer, false, true);
    case SQL_C_TYPE_TIMESTAMP: return TextToDateParts(Chars(text), Buffer, true, false);
    default: return false;
  }
}

// Formats the buffer's value as text, then trims it. A null buffer or an unknown C type gives an
// empty string; Capacity bounds only the SQL_C_CHAR case.
std::string BufferToText(const void* Buffer, SQLSMALLINT CType, TStringTrimming Trimming,
                         size_t Capacity) {
  std::string s;
  if (Buffer == nullptr) return s;
  switch (CType) {
    case SQL_C_CHAR: s.assign(static_cast<const char*>(Buffer), BoundedLength(Buffer, Capacity)); break;
    case SQL_C_FLOAT: s = StrFloat(Load<float>(Buffer), 23); break;
    case SQL_C_DOUBLE: s = StrFloat(Load<double>(Buffer), 23); break;
    case SQL_C_UTINYINT:
    case SQL_C_BIT: s = std::to_string(Load<uint8_t>(Buffer)); break;
    case SQL_C_USHORT: s = std::to_string(Load<uint16_t>(Buffer)); break;
    case SQL_C_ULONG: s = std::to_string(Load<uint32_t>(Buffer)); break;
    case SQL_C_STINYINT: s = std::to_string(Load<int8_t>(Buffer)); break;
    case SQL_C_SSHORT: s = std::to_string(Load<int16_t>(Buffer)); break;
    case SQL_C_SLONG: s = std::to_string(Load<int32_t>(Buffer)); break;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: s = std::to_string(Load<int64_t>(Buffer)); break;
    case SQL_C_TYPE_DATE: {
      const auto d = Load<SQL_DATE_STRUCT>(Buffer);
      // Width 1 pads to at least two digits: month 3 becomes "03", and the year also gets at least
      // two.
      s = IntToStrZero(d.year, 1) + "-" + IntToStrZero(d.month, 1) + "-" + IntToStrZero(d.day, 1);
      break;
    }
    case SQL_C_TYPE_TIME: {
      const auto t = Load<SQL_TIME_STRUCT>(Buffer);
      s = IntToStrZero(t.hour, 1) + ":" + IntToStrZero(t.minute, 1) + ":" + IntToStrZero(t.second, 1);
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      const auto t = Load<SQL_TIMESTAMP_STRUCT>(Buffer);
      s = IntToStrZero(t.year, 1) + "-" + IntToStrZero(t.month, 1) + "-" + IntToStrZero(t.day, 1) +
          " " + IntToStrZero(t.hour, 1) + ":" + IntToStrZero(t.minute, 1) + ":" +
          IntToStrZero(t.second, 1) + "." + IntToStrZero(t.fraction, 8);
      break;
    }
    default: break;
  }
  return TrimString(s, Trimming);
}

// Numeric value of the buffer as a double; char text is trimmed and parsed, giving 0 when it does
// not parse. Dates, binary, a null buffer and unknown types give 0.
double BufferToDouble(const void* Buffer, SQLSMALLINT CType, size_t Capacity) {
  if (Buffer == nullptr) return 0;
  switch (CType) {
    case SQL_C_CHAR: {
      double v = 0;
      return ValFloat(BufferToText(Buffer, CType, stTrimBoth, Capacity), v) == 0 ? v : 0;
    }
    case SQL_C_FLOAT: return Load<float>(Buffer);
    case SQL_C_DOUBLE: return Load<double>(Buffer);
    case SQL_C_BIT:
    case SQL_C_UTINYINT: return Load<uint8_t>(Buffer);
    case SQL_C_STINYINT: return Load<int8_t>(Buffer);
    case SQL_C_SSHORT: return Load<int16_t>(Buffer);
    case SQL_C_USHORT: return Load<uint16_t>(Buffer);
    case SQL_C_SLONG: return Load<int32_t>(Buffer);
    case SQL_C_ULONG: return Load<uint32_t>(Buffer);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return double(Load<int64_t>(Buffer));
    default: return 0;
  }
}

// Value as int32_t. Unparsable char text gives 0, but parsed text, a rounded float or a wide
// integer outside the 32-bit range raises EConvertError.
int32_t BufferToInteger(const void* Buffer, SQLSMALLINT CType, size_t Capacity) {
  if (Buffer == nullptr) return 0;
  switch (CType) {
    case SQL_C_CHAR: {
      const std::string t = BufferToText(Buffer, CType, stTrimBoth, Capacity);
      int64_t v = 0;
      if (ValInt64(t, v) != 0) return 0;
      return To32(v, t);
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      const double d = CType == SQL_C_FLOAT ? double(Load<float>(Buffer)) : Load<double>(Buffer);
      const int64_t v = RoundChecked(d, "a 32-bit integer");
      // v is already within 64 bits here; To32 narrows it further.
      return To32(v, std::to_string(v));
    }
    case SQL_C_BIT:
    case SQL_C_UTINYINT: return Load<uint8_t>(Buffer);
    case SQL_C_STINYINT: return Load<int8_t>(Buffer);
    case SQL_C_SSHORT: return Load<int16_t>(Buffer);
    case SQL_C_USHORT: return Load<uint16_t>(Buffer);
    case SQL_C_SLONG: return Load<int32_t>(Buffer);
    // A value above 2147483647 raises, as To32 refuses it.
    case SQL_C_ULONG: {
      const uint32_t v = Load<uint32_t>(Buffer);
      return To32(int64_t(v), std::to_string(v));
    }
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: {
      const int64_t v = Load<int64_t>(Buffer);
      return To32(v, std::to_string(v));
    }
    default: return 0;
  }
}

// Value as int64_t: 64-bit and unsigned 32-bit types are read whole, floats are rounded with a
// range check, char text that does not parse gives 0, and the narrower types go through
// BufferToInteger.
int64_t BufferToInt64(const void* Buffer, SQLSMALLINT CType, size_t Capacity) {
  if (Buffer == nullptr) return 0;
  switch (CType) {
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: return Load<int64_t>(Buffer);
    // Widened directly, so 4294967295 passes here where BufferToInteger would raise.
    case SQL_C_ULONG: return Load<uint32_t>(Buffer);
    case SQL_C_FLOAT: return RoundChecked(double(Load<float>(Buffer)), "a 64-bit integer");
    case SQL_C_DOUBLE: return RoundChecked(Load<double>(Buffer), "a 64-bit integer");
    case SQL_C_CHAR: {
      int64_t v = 0;
      return ValInt64(BufferToText(Buffer, CType, stTrimBoth, Capacity), v) == 0 ? v : 0;
    }
    default: return BufferToInteger(Buffer, CType, Capacity);
  }
}

// Text of the stamp as the C type reads it: only the date for SQL_C_TYPE_DATE, only the time for
// SQL_C_TYPE_TIME, otherwise date, time and a nine-digit fraction. Year 5 becomes "0005".
std::string TimestampText(const SQL_TIMESTAMP_STRUCT& Stamp, SQLSMALLINT CType) {
  // A year of fewer digits would move every later field from the place TextToBuffer reads it.
  const std::string date = IntToStrZero(Stamp.year, 3) + "-" + IntToStrZero(Stamp.month, 1) + "-" +
                           IntToStrZero(Stamp.day, 1);
  const std::string time = IntToStrZero(Stamp.hour, 1) + ":" + IntToStrZero(Stamp.minute, 1) + ":" +
                           IntToStrZero(Stamp.second, 1);
  if (CType == SQL_C_TYPE_DATE) return date;
  if (CType == SQL_C_TYPE_TIME) return time;
  return date + " " + time + "." + IntToStrZero(Stamp.fraction, 8);
}

// Readable name of the C type for messages; a type not listed shows its number.
std::string CTypeName(SQLSMALLINT CType) {
  switch (CType) {
    case SQL_C_CHAR: return "SQL_C_CHAR";
    case SQL_C_BINARY: return "SQL_C_BINARY";
    case SQL_C_FLOAT: return "SQL_C_FLOAT";
    case SQL_C_DOUBLE: return "SQL_C_DOUBLE";
    case SQL_C_BIT: return "SQL_C_BIT";
    case SQL_C_STINYINT: return "SQL_C_STINYINT";
    case SQL_C_UTINYINT: return "SQL_C_UTINYINT";
    case SQL_C_SSHORT: return "SQL_C_SSHORT";
    case SQL_C_USHORT: return "SQL_C_USHORT";
    case SQL_C_SLONG: return "SQL_C_SLONG";
    case SQL_C_ULONG: return "SQL_C_ULONG";
    case SQL_C_SBIGINT: return "SQL_C_SBIGINT";
    case SQL_C_UBIGINT: return "SQL_C_UBIGINT";
    case SQL_C_TYPE_DATE: return "SQL_C_TYPE_DATE";
    case SQL_C_TYPE_TIME: return "SQL_C_TYPE_TIME";
    case SQL_C_TYPE_TIMESTAMP: return "SQL_C_TYPE_TIMESTAMP";
    default: return "C type " + std::to_string(CType);
  }
}

// Clears Stamp first, so a date keeps midnight and a time keeps the base date 1899-12-30; other C
// types and a null buffer leave the cleared stamp.
SQL_TIMESTAMP_STRUCT& BufferToTimestamp(const void* Buffer, SQLSMALLINT CType,
                                        SQL_TIMESTAMP_STRUCT& Stamp) {
  ClearTimestamp(Stamp);
  if (Buffer == nullptr) return Stamp;
  switch (CType) {
    case SQL_C_TYPE_DATE: DateToTimestamp(Load<SQL_DATE_STRUCT>(Buffer), Stamp); break;
    case SQL_C_TYPE_TIME: TimeToTimestamp(Load<SQL_TIME_STRUCT>(Buffer), Stamp); break;
    case SQL_C_TYPE_TIMESTAMP: Stamp = Load<SQL_TIMESTAMP_STRUCT>(Buffer); break;
    default: break;
  }
  return Stamp;
}

// Checks only the parts the C type has: the date for every type but SQL_C_TYPE_TIME, the time for
// every type but SQL_C_TYPE_DATE, and the fraction (below 1000000000 ns) for SQL_C_TYPE_TIMESTAMP
// only. The day limit comes from DaysInMonth.
bool StampExists(const SQL_TIMESTAMP_STRUCT& Stamp, SQLSMALLINT CType) {
  const bool date = CType != SQL_C_TYPE_TIME, time = CType != SQL_C_TYPE_DATE;
  if (date && (Stamp.year < 1 || Stamp.year > 9999 || Stamp.month < 1 || Stamp.month > 12 || Stamp.day < 1 ||
               Stamp.day > DaysInMonth(Stamp.year, Stamp.month)))
    return false;
  if (time && (Stamp.hour > 23 || Stamp.minute > 59 || Stamp.second > 59)) return false;
  return CType != SQL_C_TYPE_TIMESTAMP || Stamp.fraction < 1000000000u;
}

// Parses YYYY-MM-DD, optionally followed by ' ' or 'T', HH:MM, an optional :SS and an optional
// fraction of 1 to 9 digits. A date alone is accepted with the time left at midnight; trailing
// characters fail.
bool TextToTimestamp(std::string_view Text, SQL_TIMESTAMP_STRUCT& Stamp) {
  ClearTimestamp(Stamp);
  size_t i = 0;
  // Exactly Width digits at i.
  auto number = [&](size_t Width, int& Value) {
    if (i + Width > Text.size()) return false;
    Value = 0;
    for (size_t k = 0; k < Width; ++k) {
      const char c = Text[i + k];
      if (c < '0' || c > '9') return false;
      Value = Value * 10 + (c - '0');
    }
    i += Width;
    return true;
  };
  // Advances past the character even when it does not match; every caller then fails at once, so
  // the position no longer matters.
  auto separator = [&](char C) { return i < Text.size() && Text[i++] == C; };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!number(4, y) || !separator('-') || !number(2, mo) || !separator('-') || !number(2, d)) return false;
  Stamp.year = SQLSMALLINT(y);
  Stamp.month = SQLUSMALLINT(mo);
  Stamp.day = SQLUSMALLINT(d);
  // The date is judged before the time is read; a failure here leaves the date parts in Stamp.
  if (!StampExists(Stamp, SQL_C_TYPE_DATE)) return false;
  if (i == Text.size()) return true;
  if (Text[i] != ' ' && Text[i] != 'T') return false;
  ++i;
  if (!number(2, h) || !separator(':') || !number(2, mi)) return false;
  // After HH:MM only ":SS" may follow before a fraction, so "10:20.5" fails while "10:20:30.5"
  // parses.
  if (i < Text.size() && !(separator(':') && number(2, sec))) return false;
  uint32_t fraction = 0;
  if (i < Text.size()) {
    if (Text[i++] != '.') return false;
    const size_t digits = Text.size() - i;
    if (digits < 1 || digits > 9) return false;
    // Missing digits count as zeros on the right: ".25" gives 250000000.
    for (size_t k = 0; k < 9; ++k) {
      const char c = k < digits ? Text[i + k] : '0';
      if (c < '0' || c > '9') return false;
      fraction = fraction * 10 + uint32_t(c - '0');
    }
  }
  Stamp.hour = SQLUSMALLINT(h);
  Stamp.minute = SQLUSMALLINT(mi);
  Stamp.second = SQLUSMALLINT(sec);
  Stamp.fraction = fraction;
  // Hour, minute, second and fraction are range-checked only here, after they have been stored.
  return StampExists(Stamp, SQL_C_TYPE_TIMESTAMP);
}

// Milliseconds are the fraction divided by 1000000, truncated: 999999999 ns gives 999.
TDateTime TimestampToDateTime(const SQL_TIMESTAMP_STRUCT& Stamp) {
  // Composed rather than added, so that a stamp before 1899-12-30 keeps its time of day.
  return ComposeDateTime(EncodeDate(Stamp.year, Stamp.month, Stamp.day),
                         EncodeTime(Stamp.hour, Stamp.minute, Stamp.second,
                                    int(Stamp.fraction / 1000000)));
}

// Splits Value into parts; the fraction carries whole milliseconds only, as ms times 1000000.
SQL_TIMESTAMP_STRUCT& DateTimeToTimestamp(SQL_TIMESTAMP_STRUCT& Stamp, TDateTime Value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDate(Value, y, mo, d);
  DecodeTime(Value, h, mi, s, ms);
  Stamp.year = SQLSMALLINT(y);
  Stamp.month = SQLUSMALLINT(mo);
  Stamp.day = SQLUSMALLINT(d);
  Stamp.hour = SQLUSMALLINT(h);
  Stamp.minute = SQLUSMALLINT(mi);
  Stamp.second = SQLUSMALLINT(s);
  Stamp.fraction = SQLUINTEGER(ms) * 1000000u;
  return Stamp;
}

// Zeroes every field, time and fraction included, then sets the base date; the other conversions
// start from this so unset parts hold known values.
SQL_TIMESTAMP_STRUCT& ClearTimestamp(SQL_TIMESTAMP_STRUCT& Stamp) {
  Stamp = SQL_TIMESTAMP_STRUCT{};
  Stamp.year = 1899;
  Stamp.month = 12;
  Stamp.day = 30;
  return Stamp;
}

// Copies the date parts; time and fraction are dropped.
SQL_DATE_STRUCT& TimestampToDate(const SQL_TIMESTAMP_STRUCT& Stamp, SQL_DATE_STRUCT& Date) {
  Date.year = Stamp.year;
  Date.month = Stamp.month;
  Date.day = Stamp.day;
  return Date;
}

SQL_TIME_STRUCT& TimestampToTime(const SQL_TIMESTAMP_STRUCT& Stamp, SQL_TIME_STRUCT& Time) {
  Time.hour = Stamp.hour;
  Time.minute = Stamp.minute;
  Time.second = Stamp.second;
  return Time;
}

// Date parts over a cleared stamp, so the time is midnight and the fraction 0.
SQL_TIMESTAMP_STRUCT& DateToTimestamp(const SQL_DATE_STRUCT& Date, SQL_TIMESTAMP_STRUCT& Stamp) {
  ClearTimestamp(Stamp);
  Stamp.year = Date.year;
  Stamp.month = Date.month;
  Stamp.day = Date.day;
  return Stamp;
}

// Time parts over a cleared stamp, so the date is 1899-12-30 and the fraction 0.
SQL_TIMESTAMP_STRUCT& TimeToTimestamp(const SQL_TIME_STRUCT& Time, SQL_TIMESTAMP_STRUCT& Stamp) {
  ClearTimestamp(Stamp);
  Stamp.hour = Time.hour;
  Stamp.minute = Time.minute;
  Stamp.second = Time.second;
  return Stamp;
}

// std::to_chars without a format gives the shortest text that reads back to the same double; 32
// characters hold any double's result.
std::string ShortestDoubleText(double Value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

namespace {

// Aggregates that fold the rows of a select list into one (or one per group).
bool IsAggregateName(std::string_view Upper) {
  // Upper must already be in upper case; names are compared exactly.
  static const char* const names[] = {
      "COUNT", "SUM", "AVG", "MIN", "MAX", "TOTAL", "GROUP_CONCAT", "EVERY", "BOOL_AND", "BOOL_OR",
      "BIT_AND", "BIT_OR", "BIT_XOR", "STDDEV", "STDDEV_POP", "STDDEV_SAMP", "VARIANCE", "VAR_POP",
      "VAR_SAMP", "MEDIAN", "MODE", "PERCENTILE_CONT", "PERCENTILE_DISC", "CORR", "COVAR_POP",
      "COVAR_SAMP", "LISTAGG", "XMLAGG", "JSON_GROUP_ARRAY", "JSON_GROUP_OBJECT"};
  for (const char* n : names)
    if (Upper == n) return true;
  // STRING_AGG, ARRAY_AGG, JSON_AGG, JSONB_OBJECT_AGG, ... and the REGR_ family.
  return (Upper.size() > 4 && Upper.ends_with("_AGG")) || Upper.starts_with("REGR_");
}

}  // namespace

// Builds "SELECT Count(*) " plus the top-level text from FROM up to ORDER. Empty when the text is
// not a complete SELECT, has no top-level FROM, folds or limits rows (then Shaped is true) or
// holds DISTINCT, GROUP, HAVING or a set operator. Example: "SELECT a FROM t WHERE x = 1 ORDER BY
// a" gives "SELECT Count(*) FROM t WHERE x = 1 ".
std::string CountStatementText(std::string_view Sql, bool& Shaped, const TSqlDialect& Dialect) {
  Shaped = false;
  // The statement's top level as its database reads it; a text left open tells nothing certain.
  const TSqlScan scan = ScanSql(Sql, Dialect);
  const std::vector<TSqlToken>& tk = scan.Tokens;
  if (!scan.Complete || tk.empty() || !tk.front().Is("SELECT")) return {};
  size_t from = tk.size(), order = tk.size();
  bool folded = false, limited = false, refused = false;
  for (size_t i = 0; i < tk.size(); ++i) {
    const TSqlToken& t = tk[i];
    // Only words at depth 0 count, so a nested LIMIT or GROUP does not refuse the outer statement.
    if (t.Depth != 0 || t.Kind != TSqlTokenKind::Word) continue;
    if (from == tk.size() && t.Is("FROM")) {
      from = i;
      continue;
    }
    // An aggregate called in the select list folds the rows.
    if (from == tk.size() && i + 1 < tk.size() && tk[i + 1].Kind == TSqlTokenKind::Open &&
        IsAggregateName(UpperCase(t.Text)))
      folded = true;
    // Limit and refused words are looked for anywhere at the top level, the select list included,
    // so "SELECT DISTINCT" is refused.
    for (const char* w : {"LIMIT", "OFFSET", "TOP", "FETCH"}) limited = limited || t.Is(w);
    for (const char* w : {"DISTINCT", "GROUP", "HAVING", "UNION", "INTERSECT", "EXCEPT"}) refused = refused || t.Is(w);
    // Only the first top-level ORDER after FROM ends the copied text; an ordering does not change
    // a count.
    if (from != tk.size() && order == tk.size() && t.Is("ORDER")) order = i;
  }
  // Without FROM, Shaped stays false even when an aggregate was seen.
  if (from == tk.size()) return {};
  Shaped = folded || limited;
  if (Shaped || refused) return {};
  const size_t begin = tk[from].Begin, end = order == tk.size() ? Sql.size() : tk[order].Begin;
  return "SELECT Count(*) " + std::string(Sql.substr(begin, end - begin));
}

// Any other TStringTrimming value returns the text unchanged.
std::string TrimString(std::string_view Text, TStringTrimming Trimming) {
  switch (Trimming) {
    case stTrimTrailing: return TrimRight(Text);
    case stTrimLeading: return TrimLeft(Text);
    case stTrimBoth: return Trim(Text);
    default: return std::string(Text);
  }
}

// Text holding an alias (" AS ") or an ODBC function escape ("{FN "), both compared
// case-insensitively, or any double quote stays as it is; text holding a blank or '$' is wrapped
// in double quotes, so my col becomes "my col"; anything else is unchanged.
std::string QuoteIdentifier(std::string_view Identifier) {
  const std::string up = UpperCase(Identifier);
  if (up.find(" AS ") != std::string::npos) return std::string(Identifier);
  if (up.find("{FN ") != std::string::npos || Identifier.find('"') != std::string_view::npos)
    return std::string(Identifier);
  if (Identifier.find_first_of(" $") != std::string_view::npos)
    return "\"" + std::string(Identifier) + "\"";
  return std::string(Identifier);
}

// Pads to Width + 1 characters, sign included: (5, 1) gives "05", (-5, 2) gives "-05", while (-5,
// 1) and any text already longer stay as they are. A negative Width turns padding off.
std::string IntToStrZero(int64_t Value, int Width) {
  std::string s = std::to_string(Value);
  if (Width < 0 || s.size() > size_t(Width)) return s;
  // Zeros go after a minus sign, so that the digits stay one number.
  const size_t sign = Value < 0 ? 1 : 0;
  s.insert(sign, size_t(Width) + 1 - s.size(), '0');
  return s;
}

// Index of the first entry SameText matches, or -1 for a null list or no match.
int IndexOfText(std::string_view Text, const TStrings* List) {
  if (List == nullptr) return -1;
  for (int i = 0; i < List->Count(); ++i)
    if (SameText(List->Get(i), Text)) return i;
  return -1;
}

// The stream's bytes up to the first zero byte, or all of them when none is zero; empty for a null
// or empty stream.
std::string StreamToString(const TMemoryStream* Stream) {
  if (Stream == nullptr || Stream->Size() == 0 || Stream->Memory() == nullptr) return {};
  const char* p = static_cast<const char*>(Stream->Memory());
  const size_t n = size_t(Stream->Size());
  const void* z = std::memchr(p, 0, n);
  return std::string(p, z ? size_t(static_cast<const char*>(z) - p) : n);
}
