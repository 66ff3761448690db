// Values against a model, on both drivers. Random values of every column kind (integers at
// their limits, numerics of 1 to 38 digits, reals and doubles, character values with multi-byte
// characters at the column's full length, dates, times and timestamps at and past their limits
// and ones that do not exist, bytes with zeros) are written through the statement's and the
// query's parameters and through a statement's row (SetCol* + DoInsert / DoUpdate, on a
// forward-only and on an updatable cursor), then read back through Col* and as text on a
// connection of its own.
//
// The model: a value comes back as written, but for the losses a written value may suffer (a
// time's fraction; a timestamp kept to its milliseconds, or to the fraction digits the driver
// takes; SQLite's driver reading a double with 15 significant digits; on SQLite what its storage
// makes of a number). A value past its type's or its column's limits, or one the column's buffer
// cannot hold, may be kept exactly or refused with nothing stored: both are sound, and both are
// accepted. A value that does not exist (2024-02-30, 24:00:01, second 60) is refused. Any other
// refusal is a fault, and so is a refusal that changed anything. An update of one column leaves
// every other column of the row byte for byte as it was, whatever it held: values the statement
// reads inexactly (a numeric beyond a double's digits, 'infinity', dates BC, microseconds,
// trailing blanks, a value SQLite keeps in a column of another type) included.
//
// Seeded and reproducible: ZELKOR_VALUEMODEL_SEED runs that one seed (otherwise a fixed set),
// ZELKOR_VALUEMODEL_STEPS the values per seed, ZELKOR_VALUEMODEL_STEP only that step of the
// seed. Each fault is reported once with its seed, step, column, value and path and the line
// that runs it again, then counted.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "datetime.h"
#include "numbers.h"
#include "ovcl.h"
#include "stmt_fixture.h"

namespace {

constexpr const char* kNull = "<NULL>";

// ------------------------------------------------------------------ numbers as text

// A decimal text in one form: no leading zeros, no trailing zeros of the fraction, no exponent,
// "0" for any zero.
std::string NormDec(const std::string& In) {
  size_t i = 0;
  bool neg = false;
  if (i < In.size() && (In[i] == '+' || In[i] == '-')) neg = In[i++] == '-';
  std::string digits;
  long point = -1;
  for (; i < In.size() && (std::isdigit(static_cast<unsigned char>(In[i])) || In[i] == '.'); ++i) {
    if (In[i] == '.')
      point = long(digits.size());
    else
      digits += In[i];
  }
  if (point < 0) point = long(digits.size());
  if (i < In.size() && (In[i] == 'e' || In[i] == 'E')) point += std::strtol(In.c_str() + i + 1, nullptr, 10);
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  point -= long(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return "0";
  std::string out;
  if (point <= 0)
    out = "0." + std::string(size_t(-point), '0') + digits;
  else if (point >= long(digits.size()))
    out = digits + std::string(size_t(point) - digits.size(), '0');
  else
    out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  return neg ? "-" + out : out;
}

// The shortest text that reads back as the same double.
std::string Shortest(double D) {
  if (std::isinf(D)) return D > 0 ? "inf" : "-inf";
  if (std::isnan(D)) return "nan";
  char buf[64];
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, D);
    if (std::strtod(buf, nullptr) == D) break;
  }
  return buf;
}

bool SameDouble(double A, double B) { return A == B || (std::isnan(A) && std::isnan(B)); }

// A double as SQLite's driver reads it back: its 15 significant digits (the largest doubles
// become infinite), through SQLite's own conversion to text, which is not always rounded to the
// nearest.
bool Within15(double Got, double Want) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", Want);
  if (Got == std::strtod(buf, nullptr) || Got == Want) return true;
  return std::isfinite(Want) && std::fabs(Got - Want) <= std::fabs(Want) * 1e-14;
}

// SQLite's text of a real (printf '%!.17g') is close to the value, not always exact: equal but
// for the last digits.
bool SqliteSameReal(double Stored, double Want) {
  if (!std::isfinite(Want) || Want == 0) return SameDouble(Stored, Want);
  return std::fabs(Stored - Want) <= std::fabs(Want) * 5e-16;
}

// A double from a database's text ("Infinity", "-Infinity", "NaN", "inf", "Inf" included).
bool ParseDouble(std::string S, double& D) {
  if (S == "Infinity" || S == "inf" || S == "Inf") return D = HUGE_VAL, true;
  if (S == "-Infinity" || S == "-inf" || S == "-Inf") return D = -HUGE_VAL, true;
  if (S == "NaN" || S == "nan") return D = NAN, true;
  char* end = nullptr;
  D = std::strtod(S.c_str(), &end);
  return !S.empty() && *end == 0;
}

std::string Hex(const std::string& Bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : Bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// ------------------------------------------------------------------ dates and times

// Days from 1970-01-01 in the proleptic Gregorian calendar.
long DaysFromCivil(long Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const long era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned yoe = unsigned(Y - era * 400);
  const unsigned doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + long(doe) - 719468;
}

using Nanos = __int128;
constexpr Nanos kSecond = 1000000000;

Nanos TimeOfDay(const SQL_TIMESTAMP_STRUCT& T) {
  return ((Nanos(T.hour) * 60 + T.minute) * 60 + T.second) * kSecond + T.fraction;
}
Nanos StampNanos(const SQL_TIMESTAMP_STRUCT& T) {
  return Nanos(DaysFromCivil(T.year, T.month, T.day)) * 86400 * kSecond + TimeOfDay(T);
}

std::string Fraction(uint32_t Ns, int Digits) {
  if (Digits <= 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09u", Ns);
  return "." + std::string(buf, size_t(Digits));
}
std::string DateText(const SQL_TIMESTAMP_STRUCT& T) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", T.year, T.month, T.day);
  return buf;
}
std::string TimeText(const SQL_TIMESTAMP_STRUCT& T, int Digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", T.hour, T.minute, T.second);
  return buf + Fraction(T.fraction, Digits);
}
std::string StampText(const SQL_TIMESTAMP_STRUCT& T, int Digits) { return DateText(T) + " " + TimeText(T, Digits); }

// A stored date, time or timestamp as text: [y-m-d][ |T][h:m:s[.f]]. False for what is none
// ('infinity', a date BC, garbage).
bool ParseStamp(const std::string& S, SQL_TIMESTAMP_STRUCT& T) {
  T = SQL_TIMESTAMP_STRUCT{};
  const char* p = S.c_str();
  auto number = [&](int& Out, int MaxDigits) {
    int n = 0, v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && n < MaxDigits) v = v * 10 + (*p++ - '0'), ++n;
    Out = v;
    return n > 0;
  };
  int a = 0, b = 0, c = 0;
  if (std::strchr(S.c_str(), '-') != nullptr) {
    if (!number(a, 6) || *p++ != '-' || !number(b, 2) || *p++ != '-' || !number(c, 2)) return false;
    T.year = SQLSMALLINT(a), T.month = SQLUSMALLINT(b), T.day = SQLUSMALLINT(c);
    if (*p == 0) return true;
    if (*p != ' ' && *p != 'T') return false;
    ++p;
  }
  if (!number(a, 2) || *p++ != ':' || !number(b, 2) || *p++ != ':' || !number(c, 2)) return false;
  T.hour = SQLUSMALLINT(a), T.minute = SQLUSMALLINT(b), T.second = SQLUSMALLINT(c);
  if (*p == '.') {
    ++p;
    std::string f;
    while (std::isdigit(static_cast<unsigned char>(*p))) f += *p++;
    if (f.empty() || f.size() > 9) return false;
    f.resize(9, '0');
    T.fraction = SQLUINTEGER(std::stoul(f));
  }
  return *p == 0;
}

uint32_t Pow10(int N) {
  uint32_t v = 1;
  while (N-- > 0) v *= 10;
  return v;
}

// ------------------------------------------------------------------ columns and values

enum class Kind { Small, Int, Big, Num, Real, Dbl, Char, VarChar, Text, Date, Time, Stamp, Bin };

struct Column {
  std::string name;
  Kind kind;
  int p = 0, s = 0;  // numeric precision and scale
  int len = 0;       // characters of char and varchar

  std::string Decl(bool Pg) const {
    switch (kind) {
      case Kind::Small: return "smallint";
      case Kind::Int: return "integer";
      case Kind::Big: return "bigint";
      case Kind::Num: return "numeric(" + std::to_string(p) + "," + std::to_string(s) + ")";
      case Kind::Real: return "real";
      case Kind::Dbl: return "double precision";
      case Kind::Char: return "char(" + std::to_string(len) + ")";
      case Kind::VarChar: return "varchar(" + std::to_string(len) + ")";
      case Kind::Text: return "text";
      case Kind::Date: return "date";
      case Kind::Time: return "time";
      case Kind::Stamp: return "timestamp";
      case Kind::Bin: return Pg ? "bytea" : "blob";
    }
    return "";
  }
  bool Integer() const { return kind == Kind::Small || kind == Kind::Int || kind == Kind::Big; }
  bool Numeric() const { return Integer() || kind == Kind::Num || kind == Kind::Real || kind == Kind::Dbl; }
  bool Temporal() const { return kind == Kind::Date || kind == Kind::Time || kind == Kind::Stamp; }
};

// Past: beyond the column's or the type's range, where a database may keep it or refuse it.
// Impossible: no date or time of the calendar; every writer refuses it.
enum class Cls { Valid, Past, Impossible };

struct Value {
  bool null = false;
  Cls cls = Cls::Valid;
  std::string text;           // integers and numerics in decimal, character values, bytes
  double dbl = 0;             // reals and doubles
  SQL_TIMESTAMP_STRUCT ts{};  // dates, times and timestamps; the fraction in nanoseconds
  int digits = 0;             // fraction digits the value holds
};

// How a value reached the database, for the model and for the report.
enum class Path { StmtParam, QueryParam, Insert, Update };
const char* PathName(Path P) {
  switch (P) {
    case Path::StmtParam: return "statement parameter";
    case Path::QueryParam: return "query parameter";
    case Path::Insert: return "SetCol* + DoInsert";
    case Path::Update: return "SetCol* + DoUpdate";
  }
  return "";
}

std::string Describe(const Column& C, const Value& V) {
  if (V.null) return "NULL";
  std::string s;
  switch (C.kind) {
    case Kind::Real:
    case Kind::Dbl: s = Shortest(V.dbl); break;
    case Kind::Char:
    case Kind::VarChar:
    case Kind::Text: {
      size_t chars = 0;
      for (unsigned char ch : V.text) chars += (ch & 0xC0) != 0x80;
      size_t cut = std::min<size_t>(V.text.size(), 60);
      while (cut < V.text.size() && (static_cast<unsigned char>(V.text[cut]) & 0xC0) == 0x80) ++cut;
      s = "'" + V.text.substr(0, cut) + (cut < V.text.size() ? "...'" : "'");
      s += " (" + std::to_string(chars) + " characters, " + std::to_string(V.text.size()) + " bytes)";
      break;
    }
    case Kind::Date: s = DateText(V.ts); break;
    case Kind::Time: s = TimeText(V.ts, V.digits); break;
    case Kind::Stamp: s = StampText(V.ts, V.digits); break;
    case Kind::Bin:
      s = "bytes " + (V.text.size() > 40 ? Hex(V.text.substr(0, 32)) + "..." : Hex(V.text)) + " (" +
          std::to_string(V.text.size()) + " bytes)";
      break;
    default: s = V.text; break;
  }
  if (V.cls == Cls::Past) s += " [past the limits]";
  if (V.cls == Cls::Impossible) s += " [does not exist]";
  return s;
}

// Quoted for SQL: every quote doubled.
std::string Quote(const std::string& S) {
  std::string q = "'";
  for (char c : S) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

std::string Literal(const Column& C, const Value& V, bool Pg) {
  if (V.null) return "NULL";
  switch (C.kind) {
    case Kind::Real:
    case Kind::Dbl:
      if (std::isinf(V.dbl)) return Pg ? (V.dbl > 0 ? "'Infinity'" : "'-Infinity'") : (V.dbl > 0 ? "9e999" : "-9e999");
      return Shortest(V.dbl);
    case Kind::Char:
    case Kind::VarChar:
    case Kind::Text: return Quote(V.text);
    case Kind::Date: return Quote(DateText(V.ts));
    case Kind::Time: return Quote(TimeText(V.ts, V.digits));
    case Kind::Stamp: return Quote(StampText(V.ts, V.digits));
    case Kind::Bin: return Pg ? "'\\x" + Hex(V.text) + "'::bytea" : "X'" + Hex(V.text) + "'";
    default: return V.text;
  }
}

// The stored value as text on the raw connection: PostgreSQL's text of it (hex for bytes);
// SQLite's storage class and value (reals with 17 digits, blobs in hex).
std::string RawExpr(const Column& C, bool Pg) {
  const std::string& n = C.name;
  if (Pg) return C.kind == Kind::Bin ? "encode(" + n + ", 'hex')" : n + "::text";
  return "CASE typeof(" + n + ") WHEN 'null' THEN NULL WHEN 'real' THEN 'real:' || printf('%!.17g', " + n +
         ") WHEN 'blob' THEN 'blob:' || hex(" + n + ") ELSE typeof(" + n + ") || ':' || " + n + " END";
}

// Characters of one to four bytes, none a blank or a control character: values are written
// with the statement's default trimming, which would take blanks at their ends.
const std::vector<std::string>& Alphabet() {
  static const std::vector<std::string> a = {
      "a", "Z", "7", "'", "\\", "\"", ":", "%", "?", "_", "-", ";", "\xC4\x8D" /* č */, "\xC5\xA1" /* š */,
      "\xC5\xBE" /* ž */, "\xC4\x8C" /* Č */, "\xC5\xBD" /* Ž */, "\xC4\x91" /* đ */, "\xC3\x9F" /* ß */,
      "\xE2\x82\xAC" /* € */, "\xE2\x80\x9E" /* „ */, "\xE2\x80\x9C" /* “ */, "\xF0\x9F\x98\x80" /* 😀 */,
      "\xF0\x9D\x84\x9E" /* 𝄞 */};
  return a;
}

// ------------------------------------------------------------------ the model

struct Fault {
  std::string first;  // the first case, whole
  int count = 0;
};

class ValueModel {
public:
  ValueModel(StmtFixture& F, uint32_t Seed, bool RowOps, std::map<std::string, Fault>& Faults)
      : F(F), Seed(Seed), RowOps(RowOps), Faults(Faults) {}

  void Run(int Steps, int OnlyStep) {
    MakeTable();
    Raw = std::make_unique<RawOdbc>(F.Pg ? "DSN=PG" : "DSN=SQLITE");
    for (int step = OnlyStep > 0 ? OnlyStep : 1; step <= (OnlyStep > 0 ? OnlyStep : Steps); ++step) {
      Step = step;
      std::seed_seq seq{Seed, uint32_t(step), RowOps ? 2u : 1u};
      Rng.seed(seq);
      try {
        RunStep();
      } catch (const std::exception& e) {
        Report("harness", std::string("the step itself failed: ") + e.what());
      }
    }
  }

private:
  // ---------------------------------------------------------------- randomness
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(Rng); }
  bool Chance(int Percent) { return Pick(100) < Percent; }
  int64_t Between(int64_t Lo, int64_t Hi) { return std::uniform_int_distribution<int64_t>(Lo, Hi)(Rng); }
  std::string Digits(int N, bool LeadNonZero) {
    std::string s;
    for (int i = 0; i < N; ++i) s += char('0' + (i == 0 && LeadNonZero ? 1 + Pick(9) : Pick(10)));
    return s;
  }

  // ---------------------------------------------------------------- the table
  void MakeTable() {
    std::mt19937 r(Seed);
    auto pick = [&](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(r); };
    Table = std::string("vm_") + (RowOps ? "r" : "p") + std::to_string(Seed);
    Cols = {{"si", Kind::Small}, {"i", Kind::Int}, {"bi", Kind::Big}, {"n0", Kind::Num, 30, 4}};
    for (const char* n : {"n1", "n2"}) {
      const int p = pick(1, 38);
      Cols.push_back({n, Kind::Num, p, pick(0, p)});
    }
    Cols.push_back({"r", Kind::Real});
    Cols.push_back({"d", Kind::Dbl});
    Cols.push_back({"ch", Kind::Char, 0, 0, pick(1, 12)});
    Cols.push_back({"vc", Kind::VarChar, 0, 0, pick(1, 40)});
    Cols.push_back({"tx", Kind::Text});
    Cols.push_back({"dt", Kind::Date});
    Cols.push_back({"tm", Kind::Time});
    Cols.push_back({"ts", Kind::Stamp});
    Cols.push_back({"bn", Kind::Bin});
    std::string ddl = "CREATE TABLE " + Table + " (id integer PRIMARY KEY";
    for (const Column& c : Cols) ddl += ", " + c.name + " " + c.Decl(F.Pg);
    // On the statement's own connection: SQLite's driver describes a result from the schema its
    // connection read last.
    F.Exec("DROP TABLE IF EXISTS " + Table);
    F.Exec(ddl + ")");
  }

  std::string ColList() const {
    std::string s;
    for (const Column& c : Cols) s += ", " + c.name;
    return s;
  }

  // Every column of the row as the raw connection shows it; empty when there is no such row.
  std::vector<std::string> Snapshot(int Id) {
    std::string sql = "SELECT id";
    for (const Column& c : Cols) sql += ", " + RawExpr(c, F.Pg);
    const auto rows = Raw->Query(sql + " FROM " + Table + " WHERE id = " + std::to_string(Id));
    if (rows.empty()) return {};
    return std::vector<std::string>(rows[0].begin() + 1, rows[0].end());
  }

  // ---------------------------------------------------------------- values
  Value NewValue(const Column& C) {
    Value v;
    if (Chance(5)) {
      v.null = true;
      return v;
    }
    const int roll = Pick(100);
    switch (C.kind) {
      case Kind::Small:
      case Kind::Int:
      case Kind::Big: {
        const int bits = C.kind == Kind::Small ? 16 : C.kind == Kind::Int ? 32 : 64;
        const int64_t hi = bits == 64 ? INT64_MAX : (int64_t(1) << (bits - 1)) - 1;
        const int64_t lo = bits == 64 ? INT64_MIN : -hi - 1;
        if (roll < 40) {
          v.text = std::to_string(Between(lo, hi));
        } else if (roll < 80) {
          const int64_t edge[] = {lo, hi, lo + 1, hi - 1, 0, -1, 1};
          v.text = std::to_string(edge[Pick(7)]);
        } else {
          v.cls = Cls::Past;
          if (bits == 64)
            v.text = Chance(50) ? "9223372036854775808" : "-9223372036854775809";
          else
            v.text = std::to_string(Chance(50) ? hi + 1 + Pick(3) : lo - 1 - Pick(3));
        }
        break;
      }
      case Kind::Num: {
        const int whole = C.p - C.s;
        int w = Pick(whole + 1), f = Pick(C.s + 1);
        if (roll >= 50 && roll < 75) w = whole, f = C.s;  // every digit the column has
        std::string s;
        if (roll >= 60 && roll < 75)
          s = std::string(size_t(w), '9') + (f > 0 ? "." + std::string(size_t(f), '9') : "");
        else
          s = (w > 0 ? Digits(w, true) : "0") + (f > 0 ? "." + Digits(f, false) : "");
        if (roll >= 85) {
          v.cls = Cls::Past;  // one integer digit more than the column holds
          s = Digits(whole + 1, true) + (C.s > 0 ? "." + Digits(Pick(C.s) + 1, false) : "");
        }
        v.text = (Chance(30) ? "-" : "") + s;
        if (NormDec(v.text) == "0") v.text = "0";
        break;
      }
      case Kind::Real:
      case Kind::Dbl: {
        const bool real = C.kind == Kind::Real;
        if (roll < 35) {
          // Any finite value of the type, by its bits.
          if (real) {
            float f;
            do {
              const uint32_t bits = uint32_t(Between(0, UINT32_MAX));
              std::memcpy(&f, &bits, 4);
            } while (!std::isfinite(f));
            v.dbl = f;
          } else {
            do {
              const uint64_t bits = (uint64_t(Between(0, UINT32_MAX)) << 32) | uint64_t(Between(0, UINT32_MAX));
              std::memcpy(&v.dbl, &bits, 8);
            } while (!std::isfinite(v.dbl));
          }
        } else if (roll < 65) {
          // A decimal as a user types it.
          const double d = double(Between(-9999999, 9999999)) / std::pow(10.0, double(Pick(8)));
          v.dbl = real ? double(float(d)) : d;
        } else if (roll < 90) {
          const std::vector<double> edge =
              real ? std::vector<double>{FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, 0.0, 16777217.0f, 0.1f}
                   : std::vector<double>{DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 0.0, -0.0, 0.1 + 0.2,
                                         12345678901234567.0, 9007199254740993.0};
          v.dbl = edge[size_t(Pick(int(edge.size())))];
        } else {
          v.cls = Cls::Past;
          v.dbl = Chance(50) ? HUGE_VAL : -HUGE_VAL;
          if (real && Chance(50)) v.dbl = Chance(50) ? 1e39 : -1e39;
        }
        break;
      }
      case Kind::Char:
      case Kind::VarChar:
      case Kind::Text: {
        int n = C.kind == Kind::Text ? (Chance(5) ? 18000 + Pick(6000) : Pick(200)) : C.len;
        if (C.kind != Kind::Text && roll >= 60) n = Pick(C.len + 1);  // shorter, or empty
        if (C.kind != Kind::Text && roll >= 88) {
          v.cls = Cls::Past;
          n = C.len + 1 + Pick(2);
        }
        const auto& a = Alphabet();
        for (int i = 0; i < n; ++i) {
          // A blank inside, never at an end.
          if (i > 0 && i + 1 < n && Chance(10))
            v.text += ' ';
          else
            v.text += a[size_t(Pick(int(a.size())))];
        }
        break;
      }
      case Kind::Date:
      case Kind::Time:
      case Kind::Stamp: {
        SQL_TIMESTAMP_STRUCT& t = v.ts;
        static const int years[] = {1, 2, 99, 100, 999, 1000, 1582, 1899, 1900, 1970, 2000, 2024, 2038, 9998, 9999};
        const int y = Chance(50) ? years[Pick(15)] : int(Between(1, 9999));
        const int m = 1 + Pick(12);
        t.year = SQLSMALLINT(y), t.month = SQLUSMALLINT(m), t.day = SQLUSMALLINT(1 + Pick(DaysInMonth(y, m)));
        t.hour = SQLUSMALLINT(Pick(24)), t.minute = SQLUSMALLINT(Pick(60)), t.second = SQLUSMALLINT(Pick(60));
        v.digits = C.kind == Kind::Date ? 0 : Pick(10);
        t.fraction = SQLUINTEGER(Between(0, 999999999) / Pow10(9 - v.digits) * Pow10(9 - v.digits));
        if (roll < 30) {
          // At the limits.
          switch (Pick(5)) {
            case 0: t.year = 1, t.month = 1, t.day = 1, t.hour = t.minute = t.second = 0, t.fraction = 0; break;
            case 1:
              t.year = 9999, t.month = 12, t.day = 31, t.hour = 23, t.minute = t.second = 59;
              t.fraction = 999999999 / Pow10(9 - v.digits) * Pow10(9 - v.digits);
              break;
            case 2: t.year = SQLSMALLINT(Chance(50) ? 2000 : 2024), t.month = 2, t.day = 29; break;
            case 3: t.hour = 0, t.minute = 0, t.second = 0; break;
            default: t.hour = 23, t.minute = 59, t.second = 59; break;
          }
        } else if (roll >= 78 && roll < 90) {
          v.cls = Cls::Impossible;
          const bool date = C.kind != Kind::Time && (C.kind == Kind::Date || Chance(50));
          if (date) {
            switch (Pick(6)) {
              case 0: t.month = 2, t.day = 29, t.year = SQLSMALLINT(Chance(50) ? 1900 : 2023); break;
              case 1: t.month = 2, t.day = 30; break;
              case 2: t.month = 4, t.day = 31; break;
              case 3: t.month = 13, t.day = 1; break;
              case 4: t.month = 0; break;
              default: t.day = SQLUSMALLINT(Chance(50) ? 0 : 32); break;
            }
          } else {
            switch (Pick(5)) {
              case 0: t.hour = 24, t.minute = SQLUSMALLINT(Pick(59) + 1); break;
              case 1: t.hour = 25; break;
              case 2: t.minute = 60; break;
              case 3: t.second = 60; break;
              default:
                // 24:00:00 names the end of a day as PostgreSQL's time column does; within a
                // timestamp it is the next day's midnight, written as another value.
                if (C.kind == Kind::Time) {
                  t.second = 60;
                } else {
                  t.hour = 24, t.minute = 0, t.second = 0, t.fraction = 0;
                }
                break;
            }
          }
        } else if (roll >= 90) {
          v.cls = Cls::Past;
          if (C.kind == Kind::Time) {
            t.hour = 24, t.minute = 0, t.second = 0, t.fraction = 0;
          } else {
            t.year = SQLSMALLINT(Chance(50) ? 0 : 10000);
            t.day = SQLUSMALLINT(std::min<int>(t.day, 28));
          }
        }
        break;
      }
      case Kind::Bin: {
        const int n = Chance(10) ? 0 : Chance(4) ? 33000 + Pick(2000) : 1 + Pick(300);
        for (int i = 0; i < n; ++i) v.text += char(Chance(25) ? 0 : Pick(256));
        break;
      }
    }
    return v;
  }

  // A value for the row an update starts from, as SQL: a value of the column's kind, or one the
  // statement may read inexactly or that SQLite keeps in a column of another kind. Foreign: a
  // value of another kind, which a reader may refuse with a clear error.
  std::string VictimLiteral(const Column& C, bool& Foreign) {
    Foreign = false;
    if (Chance(10)) return "NULL";
    if (Chance(45)) {
      Value v;
      do v = NewValue(C);
      while (v.cls != Cls::Valid);
      return Literal(C, v, F.Pg);
    }
    std::vector<std::string> special, foreign;
    const bool pg = F.Pg;
    switch (C.kind) {
      case Kind::Small:
        special = {"-32768", "32767"};
        if (!pg) foreign = {"99999", "'abc'"};
        break;
      case Kind::Int:
        special = {"-2147483648", "2147483647"};
        if (!pg) foreign = {"1099511627776", "'x'"};
        break;
      case Kind::Big:
        special = {"-9223372036854775808", "9223372036854775807"};
        if (!pg) foreign = {"1.5", "'12a'"};
        break;
      case Kind::Num:
        special = {"0", std::string(size_t(C.p - C.s), '9') + (C.s > 0 ? "." + std::string(size_t(C.s), '9') : "")};
        if (C.p == 30 && C.s == 4) special.push_back("12345678901234567.8912");
        if (!pg) foreign = {"'n/a'", "1e300", "0.30000000000000004"};
        break;
      case Kind::Real:
        special = pg ? std::vector<std::string>{"'3.4028235e+38'", "'-0'", "'Infinity'", "'NaN'", "'1.17549435e-38'"}
                     : std::vector<std::string>{"0.30000000000000004", "1.7976931348623157e308", "9e999", "5e-324"};
        if (!pg) foreign = {"'abc'"};
        break;
      case Kind::Dbl:
        special = pg ? std::vector<std::string>{"'0.30000000000000004'", "'1.7976931348623157e+308'", "'5e-324'",
                                                "'-0'", "'Infinity'", "'-Infinity'", "'NaN'", "'12345678901234567'"}
                     : std::vector<std::string>{"0.30000000000000004", "1.7976931348623157e308", "9e999", "-9e999",
                                                "5e-324", "12345678901234567.0"};
        if (!pg) foreign = {"'abc'"};
        break;
      case Kind::Char:
        special = {"'a'", "''"};
        if (!pg) special.push_back("'ab  '");
        break;
      case Kind::VarChar:
        // Within the column's length, which PostgreSQL enforces.
        special = {"''"};
        if (C.len >= 2) special.push_back(pg ? "'a' || chr(9)" : "'a' || char(9)");
        if (C.len >= 3) special.insert(special.end(), {"'a  '", "'  a'"});
        if (!pg) foreign = {"X'0041'"};
        break;
      case Kind::Text:
        special = pg ? std::vector<std::string>{"E'line\\n'", "'x   '", "''", "'  lead'"}
                     : std::vector<std::string>{"'line' || char(10)", "'x   '", "''", "'  lead'", "5"};
        if (!pg) foreign = {"X'00410042'"};
        break;
      case Kind::Date:
        special = pg ? std::vector<std::string>{"'infinity'", "'-infinity'", "'0044-03-15 BC'", "'2024-02-29'"}
                     : std::vector<std::string>{"'2024-05-17 10:11:12'", "'2024-02-29'"};
        if (!pg) foreign = {"'2024-02-30'", "'2024-5-7'", "'heute'"};
        break;
      case Kind::Time:
        special = pg ? std::vector<std::string>{"'10:11:12.345678'", "'24:00:00'", "'23:59:59.999999'"}
                     : std::vector<std::string>{"'10:11:12.5'", "'10:11:12.345678'"};
        if (!pg) foreign = {"'24:00:00'", "'10:11'"};
        break;
      case Kind::Stamp:
        special = pg ? std::vector<std::string>{"'infinity'", "'-infinity'", "'2024-05-17 08:30:01.123456'",
                                                "'0500-01-01 10:00:00 BC'", "'1999-12-31 23:59:59.999999'"}
                     : std::vector<std::string>{"'2024-05-17 08:30:01.123456'", "'2024-05-17T08:30:01'",
                                                "'2024-05-17 08:30:01.123456789'", "'2024-05-17 08:30:01'"};
        if (!pg) foreign = {"'2024-05-17'", "'2024-02-30 10:00:00'"};
        break;
      case Kind::Bin:
        special = pg ? std::vector<std::string>{"'\\x616200'::bytea", "''::bytea", "'\\x00'::bytea"}
                     : std::vector<std::string>{"X'616200'", "X''", "X'" + std::string(600, '0') + "'"};
        if (!pg) foreign = {"'text in a blob'"};
        break;
    }
    if (!foreign.empty() && Chance(25)) {
      Foreign = true;
      return foreign[size_t(Pick(int(foreign.size())))];
    }
    return special[size_t(Pick(int(special.size())))];
  }

  // ---------------------------------------------------------------- one step
  void RunStep() {
    const size_t ci = size_t(Pick(int(Cols.size())));
    Col = &Cols[ci];
    Index = ci;
    Val = NewValue(*Col);
    WriteId = Step * 10 + 1;
    VictimId = Step * 10 + 2;
    Raw->Exec("DELETE FROM " + Table + " WHERE id BETWEEN " + std::to_string(Step * 10) + " AND " +
              std::to_string(Step * 10 + 9));
    if (!RowOps) {
      // The query's parameters take no value that does not exist (a date-time value cannot be
      // one), nor a number a currency amount cannot hold.
      ThePath = Chance(50) && QueryCanWrite() ? Path::QueryParam : Path::StmtParam;
      Updatable = false;
      WriteAndCheck();
      return;
    }
    // The row the insert starts from and the update changes: every column filled on the other
    // connection.
    std::string ins = "INSERT INTO " + Table + " (id" + ColList() + ") VALUES (" + std::to_string(VictimId);
    ForeignRow = false;
    for (const Column& c : Cols) {
      bool foreign = false;
      ins += ", " + VictimLiteral(c, foreign);
      ForeignRow = ForeignRow || foreign;
    }
    Raw->Exec(ins + ")");
    ThePath = Chance(50) ? Path::Update : Path::Insert;
    Updatable = Chance(50);
    WriteAndCheck();
  }

  bool QueryCanWrite() const {
    if (Val.null) return true;
    if (Col->Temporal()) return Val.cls == Cls::Valid;
    if (Col->kind == Kind::Num) {
      // Four decimals at most, within a currency amount's range.
      const std::string n = NormDec(Val.text);
      const size_t dot = n.find('.');
      const size_t decimals = dot == std::string::npos ? 0 : n.size() - dot - 1;
      const size_t whole = (dot == std::string::npos ? n.size() : dot) - (n[0] == '-' ? 1 : 0);
      return decimals <= 4 && whole <= 14;
    }
    return true;
  }

  // The write, then the model's judgement of what the database and Col* show.
  void WriteAndCheck() {
    const std::vector<std::string> before = ThePath == Path::Update ? Snapshot(VictimId) : std::vector<std::string>{};
    if (ThePath == Path::Update && before.empty()) return Report("harness", "the row to update is not there");
    std::string msg;
    bool raised = false, writerRaised = false, readRaised = false;
    MayRefuse = Val.cls == Cls::Past;
    Writer.clear();
    try {
      switch (ThePath) {
        case Path::StmtParam: WriteByStatementParameter(); break;
        case Path::QueryParam: WriteByQueryParameter(); break;
        default: WriteByRow(writerRaised, readRaised); break;
      }
    } catch (const std::exception& e) {
      raised = true;
      msg = e.what();
    }
    if (readRaised) {
      // The row could not be read: only a value of another kind may make a reader refuse it.
      if (!ForeignRow) Report("fetch raised", "reading the row to change raised: " + msg);
      return;
    }
    const int id = ThePath == Path::Update ? VictimId : WriteId;
    const std::vector<std::string> after = Snapshot(id);

    if (raised) {
      if (ThePath == Path::Update ? after != before : !after.empty())
        Report("stored despite the error",
               "the write raised (" + msg + ") but the database changed: " + RowDiff(before, after));
      else if (!MayRefuse && Val.cls != Cls::Impossible)
        ReportRefusal(msg);
      else if (writerRaised && !NamesColumn(msg))
        Report("message", "the writer's error does not name the column: " + msg);
      return;
    }
    if (after.empty()) return Report("not stored", "the write returned normally but the row is not there");
    if (Val.cls == Cls::Impossible)
      return Report("not refused", "a value that does not exist was accepted; the database holds " + after[Index]);
    for (size_t k = 0; k < Cols.size(); ++k) {
      if (k == Index) continue;
      const std::string want = ThePath == Path::Update ? before[k] : kNull;
      if (after[k] != want)
        Report("another column of kind " + KindOf(Cols[k]) + " changed",
               "column " + Cols[k].name + " (" + Cols[k].Decl(F.Pg) + ") changed from " + want + " to " + after[k],
               false);
    }
    const std::string problem = StoredProblem(after[Index]);
    if (!problem.empty()) return Report("stored", problem);
    const std::string read = ReadBackProblem(after[Index]);
    if (!read.empty()) Report("read back", read);
  }

  // The column's name stands in the message as a word of its own.
  bool NamesColumn(const std::string& Message) const {
    const auto word = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; };
    for (size_t p = Message.find(Col->name); p != std::string::npos; p = Message.find(Col->name, p + 1)) {
      const size_t e = p + Col->name.size();
      if ((p == 0 || !word(Message[p - 1])) && (e == Message.size() || !word(Message[e]))) return true;
    }
    return false;
  }

  std::string RowDiff(const std::vector<std::string>& Before, const std::vector<std::string>& After) const {
    if (Before.empty() || After.empty()) return After.empty() ? "the row is gone" : "a row was added";
    std::string d;
    for (size_t k = 0; k < Cols.size(); ++k)
      if (Before[k] != After[k]) d += " " + Cols[k].name + ": " + Before[k] + " -> " + After[k] + ";";
    return d;
  }

  // ---------------------------------------------------------------- writers
  std::string InsertText() const { return "INSERT INTO " + Table + " (id, " + Col->name + ") VALUES (:id, :v)"; }

  void WriteByStatementParameter() {
    THstmt w(nullptr);
    w.SetHdbc(F.Dbc);
    w.SetSQL(InsertText());
    w.Prepare();
    int32_t id = WriteId;
    w.BindParam(1, SQL_C_SLONG, SQL_INTEGER, &id);
    // Room for every kind of value; a long value in a buffer of its own.
    union {
      int16_t i16;
      int32_t i32;
      int64_t i64;
      float f;
      double d;
      SQL_DATE_STRUCT date;
      SQL_TIME_STRUCT time;
      SQL_TIMESTAMP_STRUCT stamp;
    } buf{};
    std::string bytes = Val.text + std::string(1, '\0');
    SQLSMALLINT ctype = SQL_C_CHAR, sqltype = SQL_VARCHAR;
    void* ptr = &buf;
    SQLLEN length = -2;  // none given
    const Value& v = Val;
    switch (Col->kind) {
      case Kind::Small:
      case Kind::Int:
      case Kind::Big: {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(v.text.c_str(), &end, 10);
        if (errno == ERANGE) {
          ptr = bytes.data(), ctype = SQL_C_CHAR, sqltype = SQL_BIGINT, Writer = "SQL_C_CHAR";
        } else if (n >= INT16_MIN && n <= INT16_MAX && Chance(40)) {
          buf.i16 = int16_t(n), ctype = SQL_C_SSHORT, sqltype = SQL_SMALLINT, Writer = "SQL_C_SSHORT";
        } else if (n >= INT32_MIN && n <= INT32_MAX && Chance(60)) {
          buf.i32 = int32_t(n), ctype = SQL_C_SLONG, sqltype = SQL_INTEGER, Writer = "SQL_C_SLONG";
        } else {
          buf.i64 = n, ctype = SQL_C_SBIGINT, sqltype = SQL_BIGINT, Writer = "SQL_C_SBIGINT";
        }
        break;
      }
      case Kind::Num: ptr = bytes.data(), sqltype = SQL_NUMERIC, Writer = "SQL_C_CHAR"; break;
      case Kind::Real:
      case Kind::Dbl:
        if (Col->kind == Kind::Real && (std::isinf(v.dbl) || double(float(v.dbl)) == v.dbl) && Chance(50)) {
          buf.f = float(v.dbl), ctype = SQL_C_FLOAT, sqltype = SQL_REAL, Writer = "SQL_C_FLOAT";
        } else {
          buf.d = v.dbl, ctype = SQL_C_DOUBLE, sqltype = SQL_DOUBLE, Writer = "SQL_C_DOUBLE";
        }
        break;
      case Kind::Char:
      case Kind::VarChar:
      case Kind::Text:
        ptr = bytes.data();
        sqltype = Col->kind == Kind::Text ? SQL_LONGVARCHAR : Col->kind == Kind::Char ? SQL_CHAR : SQL_VARCHAR;
        Writer = "SQL_C_CHAR";
        if (Col->kind == Kind::Text || Chance(50)) length = SQLLEN(v.text.size());
        break;
      case Kind::Date:
        buf.date = {v.ts.year, v.ts.month, v.ts.day};
        ctype = SQL_C_TYPE_DATE, sqltype = SQL_TYPE_DATE, Writer = "SQL_C_TYPE_DATE";
        break;
      case Kind::Time:
        buf.time = {v.ts.hour, v.ts.minute, v.ts.second};
        ctype = SQL_C_TYPE_TIME, sqltype = SQL_TYPE_TIME, Writer = "SQL_C_TYPE_TIME";
        break;
      case Kind::Stamp:
        buf.stamp = v.ts;
        ctype = SQL_C_TYPE_TIMESTAMP, sqltype = SQL_TYPE_TIMESTAMP, Writer = "SQL_C_TYPE_TIMESTAMP";
        break;
      case Kind::Bin:
        ptr = bytes.data(), ctype = SQL_C_BINARY, length = SQLLEN(v.text.size());
        sqltype = Chance(50) ? SQL_VARBINARY : SQL_LONGVARBINARY;
        Writer = "SQL_C_BINARY";
        break;
    }
    w.BindParam(2, ctype, sqltype, v.null ? nullptr : ptr);
    if (!v.null && length != -2) w.SetParamSize(2, length);
    w.Execute();
  }

  void WriteByQueryParameter() {
    TCustomODDataSet d(nullptr);
    d.SetHdbc(F.Dbc);
    d.SetSQL(InsertText());
    d.Params()->ParamByName("id")->SetAsInteger(WriteId);
    TParam* p = d.Params()->ParamByName("v");
    const Value& v = Val;
    switch (Col->kind) {
      case Kind::Small:
      case Kind::Int:
      case Kind::Big: {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(v.text.c_str(), &end, 10);
        if (errno == ERANGE) {
          p->SetAsString(v.text), Writer = "AsString";
        } else if (Col->kind == Kind::Small && Chance(60)) {
          Writer = "AsSmallInt";
          p->SetAsSmallInt(n >= INT32_MIN && n <= INT32_MAX ? int32_t(n) : INT32_MAX);
        } else if (n >= INT32_MIN && n <= INT32_MAX && Chance(50)) {
          p->SetAsInteger(int32_t(n)), Writer = "AsInteger";
        } else {
          p->SetAsLargeInt(n), Writer = "AsLargeInt";
        }
        break;
      }
      case Kind::Num: {
        const Currency c = v.null ? Currency{} : StrToCurrency(v.text);
        if (Chance(50))
          p->SetAsCurrency(c), Writer = "AsCurrency";
        else
          p->SetAsBCD(c), Writer = "AsBCD";
        break;
      }
      case Kind::Real:
      case Kind::Dbl: p->SetAsFloat(v.dbl), Writer = "AsFloat"; break;
      case Kind::Char:
      case Kind::VarChar: p->SetAsString(v.text), Writer = "AsString"; break;
      case Kind::Text: p->SetAsMemo(v.text), Writer = "AsMemo"; break;
      case Kind::Date: p->SetAsDate(v.null ? 0 : EncodeDate(v.ts.year, v.ts.month, v.ts.day)), Writer = "AsDate"; break;
      case Kind::Time:
        // A date-time value holds milliseconds.
        Val.digits = std::min(Val.digits, 3);
        Val.ts.fraction = Val.ts.fraction / 1000000 * 1000000;
        p->SetAsTime(v.null ? 0 : EncodeTime(v.ts.hour, v.ts.minute, v.ts.second, int(v.ts.fraction / 1000000)));
        Writer = "AsTime";
        break;
      case Kind::Stamp:
        Val.digits = std::min(Val.digits, 3);
        Val.ts.fraction = Val.ts.fraction / 1000000 * 1000000;
        p->SetAsDateTime(
            v.null ? 0
                   : ComposeDateTime(EncodeDate(v.ts.year, v.ts.month, v.ts.day),
                                     EncodeTime(v.ts.hour, v.ts.minute, v.ts.second, int(v.ts.fraction / 1000000))));
        Writer = "AsDateTime";
        break;
      case Kind::Bin: p->SetAsBlob(v.text), Writer = "AsBlob"; break;
    }
    if (v.null) p->Clear();
    d.ExecSQL();
  }

  static Currency StrToCurrency(const std::string& S) {
    const std::string n = NormDec(S);
    const bool neg = n[0] == '-';
    const std::string a = neg ? n.substr(1) : n;
    const size_t dot = a.find('.');
    std::string whole = a.substr(0, dot), frac = dot == std::string::npos ? "" : a.substr(dot + 1);
    frac.resize(4, '0');
    const int64_t units = std::stoll(whole) * 10000 + std::stoll(frac);
    return Currency::FromRaw(neg ? -units : units);
  }

  // Through a statement's row: the row to update (or that an insert starts from) is read on a
  // forward-only cursor, or on a static one that can change its rows (PostgreSQL's driver then
  // writes itself).
  void WriteByRow(bool& WriterRaised, bool& ReadRaised) {
    THstmt q(nullptr);
    q.SetHdbc(F.Dbc);
    if (Updatable) {
      q.SetCursorType(SQL_CURSOR_STATIC);
      q.SetConcurrencyType(SQL_CONCUR_VALUES);
    }
    q.SetSQL("SELECT id" + ColList() + " FROM " + Table + " WHERE id = " + std::to_string(VictimId));
    try {
      q.Execute();
      if (!q.FetchNext()) throw std::runtime_error("the row to change was not fetched");
    } catch (const std::exception&) {
      ReadRaised = true;
      throw;
    }
    const int c = int(Index) + 2;
    if (ThePath == Path::Insert) {
      q.SetColInteger(1, WriteId);
      for (size_t k = 0; k < Cols.size(); ++k)
        if (k != Index) q.SetColIgnore(int(k) + 2, true);
    }
    try {
      SetCol(q, c);
    } catch (const std::exception&) {
      WriterRaised = true;
      throw;
    }
    if (ThePath == Path::Insert)
      q.DoInsert();
    else
      q.DoUpdate();
  }

  // One of the writers that take the value, chosen at random.
  void SetCol(THstmt& Q, int C) {
    const Value& v = Val;
    if (v.null) {
      Writer = "SetColNull";
      Q.SetColNull(C, true);
      return;
    }
    // A value the column's buffer cannot hold may be refused, never written as another.
    const bool doubleBuffer = Q.ColCType(C) == SQL_C_DOUBLE || Q.ColCType(C) == SQL_C_FLOAT;
    switch (Col->kind) {
      case Kind::Small:
      case Kind::Int:
      case Kind::Big: {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(v.text.c_str(), &end, 10);
        const int w = errno == ERANGE ? 3 : Pick(4);
        if (w == 0 && n >= INT16_MIN && n <= INT16_MAX) {
          Writer = "SetColSmallint", Q.SetColSmallint(C, int16_t(n));
        } else if (w <= 1 && n >= INT32_MIN && n <= INT32_MAX) {
          Writer = "SetColInteger", Q.SetColInteger(C, int32_t(n));
        } else if (w <= 2) {
          Writer = "SetColInt64", Q.SetColInt64(C, n);
        } else {
          Writer = "SetColString", Q.SetColString(C, v.text);
        }
        break;
      }
      case Kind::Num:
        if (doubleBuffer && NormDec(Shortest(std::strtod(v.text.c_str(), nullptr))) != NormDec(v.text))
          MayRefuse = true;
        // A double holds a value of at most 15 digits well enough to be rounded back to it.
        if (Col->p <= 15 && Chance(40)) {
          Writer = "SetColDouble", Q.SetColDouble(C, std::strtod(v.text.c_str(), nullptr));
        } else {
          Writer = "SetColString", Q.SetColString(C, v.text);
        }
        break;
      case Kind::Real:
      case Kind::Dbl:
        if (Chance(60))
          Writer = "SetColDouble", Q.SetColDouble(C, v.dbl);
        else
          Writer = "SetColString", Q.SetColString(C, Shortest(v.dbl));
        break;
      case Kind::Char:
      case Kind::VarChar:
      case Kind::Text:
        if (Q.ColIsBlob(C) && Chance(50)) {
          Writer = "SetColStream";
          TMemoryStream s;
          if (!v.text.empty()) s.WriteBuffer(v.text.data(), SQLLEN(v.text.size()));
          Q.SetColStream(C, &s);
        } else {
          Writer = "SetColString", Q.SetColString(C, v.text);
        }
        break;
      case Kind::Date:
      case Kind::Time:
      case Kind::Stamp:
        if (Chance(50)) {
          SQL_TIMESTAMP_STRUCT t = v.ts;
          if (Col->kind == Kind::Date) t.hour = t.minute = t.second = 0, t.fraction = 0;
          if (Col->kind == Kind::Time) t.year = 1899, t.month = 12, t.day = 30;
          Writer = "SetColTimestamp", Q.SetColTimestamp(C, t);
        } else {
          // A timestamp text needs its fraction (yyyy-mm-dd hh:mm:ss.f): one without may be refused.
          if (Col->kind == Kind::Stamp && v.digits == 0) MayRefuse = true;
          Writer = "SetColString";
          Q.SetColString(C, Col->kind == Kind::Date   ? DateText(v.ts)
                            : Col->kind == Kind::Time ? TimeText(v.ts, v.digits)
                                                      : StampText(v.ts, v.digits));
        }
        break;
      case Kind::Bin:
        if (Q.ColIsBlob(C)) {
          Writer = "SetColStream";
          TMemoryStream s;
          if (!v.text.empty()) s.WriteBuffer(v.text.data(), SQLLEN(v.text.size()));
          Q.SetColStream(C, &s);
        } else {
          // A bound binary column holds its described size; a longer value may be refused.
          if (v.text.size() > Q.ColPrecision(C)) MayRefuse = true;
          Writer = "SetColBytes", Q.SetColBytes(C, v.text.data(), SQLLEN(v.text.size()));
        }
        break;
    }
  }

  // ---------------------------------------------------------------- judging what is stored

  // What SQLite keeps of a number given as a literal, in both forms: its storage converts by the
  // column's affinity, and so does the value of a parameter.
  std::set<std::string> SqliteKeeps() {
    std::set<std::string> kept;
    const int id = Step * 10 + 5;
    std::string lit = Literal(*Col, Val, false);
    std::vector<std::string> forms = {lit};
    if (Col->kind != Kind::Real && Col->kind != Kind::Dbl) forms.push_back(Quote(Val.text));
    for (const std::string& l : forms) {
      Raw->Exec("DELETE FROM " + Table + " WHERE id = " + std::to_string(id));
      try {
        Raw->Exec("INSERT INTO " + Table + " (id, " + Col->name + ") VALUES (" + std::to_string(id) + ", " + l + ")");
      } catch (const std::exception&) {
        continue;
      }
      const auto s = Snapshot(id);
      if (!s.empty()) kept.insert(s[Index]);
    }
    Raw->Exec("DELETE FROM " + Table + " WHERE id = " + std::to_string(id));
    return kept;
  }

  // The stamps (or times of day) the value may be stored as: exactly, or its fraction cut or
  // rounded to the digits the driver takes; a time without its fraction, and through a row's
  // writers a timestamp to its milliseconds.
  std::vector<Nanos> AllowedFractions() const {
    const uint32_t f = Val.ts.fraction;
    std::vector<int> limits = F.Pg ? std::vector<int>{6} : std::vector<int>{3, 6, 9};
    if (ThePath == Path::Insert || ThePath == Path::Update) limits.push_back(3);
    std::vector<Nanos> fr;
    if (Col->kind == Kind::Time) fr.push_back(0);
    for (int l : limits) {
      const uint32_t unit = Pow10(9 - l);
      fr.push_back(f / unit * unit);
      fr.push_back(f / unit * unit + (f % unit * 2 >= unit ? unit : 0));
    }
    return fr;
  }

  std::string StoredProblem(const std::string& Stored) {
    const Value& v = Val;
    const std::string got = "the database holds " + Stored;
    if (v.null) return Stored == kNull ? "" : got + ", not NULL";
    if (Stored == kNull) return "stored as NULL";
    const bool pg = F.Pg;
    const std::string body = pg ? Stored : Stored.substr(Stored.find(':') + 1);
    const std::string cls = pg ? "" : Stored.substr(0, Stored.find(':'));
    switch (Col->kind) {
      case Kind::Small:
      case Kind::Int:
      case Kind::Big:
      case Kind::Num:
        if (pg ? NormDec(body) == NormDec(v.text) : cls == "integer" && body == v.text) return "";
        break;
      case Kind::Real:
      case Kind::Dbl: {
        double d = 0;
        if (!ParseDouble(body, d)) return got;
        if (pg) {
          if (Col->kind == Kind::Real ? float(d) == float(v.dbl) && SameDouble(double(float(v.dbl)), v.dbl)
                                      : SameDouble(d, v.dbl))
            return "";
        } else if (cls == "real" && SqliteSameReal(d, v.dbl)) {
          return "";
        }
        break;
      }
      case Kind::Char:
      case Kind::VarChar:
      case Kind::Text: return (pg || cls == "text") && body == v.text ? "" : got + "; written " + Quote(v.text);
      case Kind::Bin:
        return pg ? (NormHex(body) == Hex(v.text) ? "" : got) : (Stored == "blob:" + Hex(v.text) ? "" : got);
      case Kind::Date:
      case Kind::Time:
      case Kind::Stamp: {
        SQL_TIMESTAMP_STRUCT t;
        if ((!pg && cls != "text") || !ParseStamp(body, t)) return got;
        if (Col->kind == Kind::Date)
          return t.year == v.ts.year && t.month == v.ts.month && t.day == v.ts.day && TimeOfDay(t) == 0 ? "" : got;
        SQL_TIMESTAMP_STRUCT base = v.ts;
        base.fraction = 0;
        const Nanos at = Col->kind == Kind::Time ? TimeOfDay(t) : StampNanos(t);
        const Nanos from = Col->kind == Kind::Time ? TimeOfDay(base) : StampNanos(base);
        for (Nanos f : AllowedFractions())
          if (at == from + f) return "";
        return got;
      }
    }
    if (!pg && Col->Numeric()) {
      // On SQLite, what its storage makes of the number. Where that is not the number itself, it
      // is a double, and SQLite's own reading of a literal is not always the nearest one: any
      // double as close to it will do.
      const std::set<std::string> kept = SqliteKeeps();
      if (kept.count(Stored) != 0) return "";
      double d = 0, k = 0;
      const auto number = [](const std::string& Form, double& Out) {
        const size_t colon = Form.find(':');
        const std::string c = Form.substr(0, colon);
        return (c == "integer" || c == "real") && ParseDouble(Form.substr(colon + 1), Out);
      };
      for (const std::string& form : kept)
        if (form != "integer:" + v.text && number(Stored, d) && number(form, k) && SqliteSameReal(d, k)) return "";
      std::string forms;
      for (const std::string& k : kept) forms += " " + k;
      return got + "; SQLite keeps the literal as" + forms;
    }
    return got;
  }

  static std::string NormHex(std::string H) {
    for (char& c : H) c = char(std::toupper(static_cast<unsigned char>(c)));
    return H;
  }

  // Col* of a statement reading the row again must show what the database holds: a number as the
  // nearest double (SQLite's driver: to 15 digits), a date, time or stamp in every field.
  std::string ReadBackProblem(const std::string& Stored) {
    THstmt r(nullptr);
    r.SetHdbc(F.Dbc);
    r.SetSQL("SELECT " + Col->name + " FROM " + Table +
             " WHERE id = " + std::to_string(ThePath == Path::Update ? VictimId : WriteId));
    try {
      r.Execute();
      if (!r.FetchNext()) return "Col*: the row is not there";
      if (Stored == kNull) return r.ColNull(1) ? "" : "Col*: the value is not NULL";
      if (r.ColNull(1)) return "Col*: NULL where the database holds " + Stored;
      const std::string body = F.Pg ? Stored : Stored.substr(Stored.find(':') + 1);
      switch (Col->kind) {
        case Kind::Small:
        case Kind::Int:
        case Kind::Big: {
          if (Stored.rfind("real:", 0) == 0) return "";  // SQLite's storage made a real of it
          const int64_t got = r.ColInt64(1, 1);
          return std::to_string(got) == NormDec(body) ? "" : "ColInt64 gives " + std::to_string(got);
        }
        case Kind::Num:
        case Kind::Real:
        case Kind::Dbl: {
          double want = 0;
          if (!ParseDouble(body, want)) return "";
          // PostgreSQL writes a real with the digits that tell floats apart.
          if (Col->kind == Kind::Real && F.Pg) want = double(float(want));
          // A decimal bound as text reads back exactly on PostgreSQL; SQLite's driver gives its 15
          // digits either way.
          if (r.ColCType(1) == SQL_C_CHAR && F.Pg) {
            const std::string s = r.ColString(1);
            return NormDec(s) == NormDec(body) ? "" : "ColString gives " + s;
          }
          const double got = r.ColDouble(1);
          if (SameDouble(got, want) || (!F.Pg && Within15(got, want))) return "";
          return "ColDouble gives " + Shortest(got) + ", the nearest double is " + Shortest(want);
        }
        case Kind::Char:
        case Kind::VarChar:
        case Kind::Text: {
          const std::string s = r.ColString(1);
          return s == body ? "" : "ColString gives " + Quote(s);
        }
        case Kind::Bin: {
          std::string got;
          if (r.ColIsBlob(1)) {
            TMemoryStream* s = r.ColStream(1);
            if (s != nullptr && s->Size() > 0) got.assign(static_cast<const char*>(s->Memory()), size_t(s->Size()));
          } else {
            const SQLLEN n = r.ColSize(1);
            if (n > 0) got.assign(static_cast<const char*>(r.ColValue(1)), size_t(n));
          }
          return Hex(got) == NormHex(F.Pg ? body : Stored.substr(5)) ? "" : "Col* gives bytes " + Hex(got);
        }
        case Kind::Date:
        case Kind::Time:
        case Kind::Stamp: {
          SQL_TIMESTAMP_STRUCT want;
          if (!ParseStamp(body, want)) return "";
          const SQL_TIMESTAMP_STRUCT got = r.ColTimestamp(1);
          if (Col->kind == Kind::Time) want.year = 1899, want.month = 12, want.day = 30, want.fraction = 0;
          const bool same = got.year == want.year && got.month == want.month && got.day == want.day &&
                            got.hour == want.hour && got.minute == want.minute && got.second == want.second &&
                            (Col->kind == Kind::Time || got.fraction == want.fraction);
          return same ? "" : "ColTimestamp gives " + StampText(got, 9);
        }
      }
    } catch (const std::exception& e) {
      return std::string("reading it back raised: ") + e.what();
    }
    return "";
  }

  // ---------------------------------------------------------------- reporting
  std::string KindOf(const Column& C) const {
    const std::string d = C.Decl(F.Pg);
    return d.substr(0, d.find('('));
  }

  std::string PathText() const {
    std::string p = PathName(ThePath);
    if (ThePath == Path::Insert || ThePath == Path::Update)
      p += Updatable ? " on an updatable cursor" : " on a forward-only cursor";
    return p;
  }

  // One entry for every kind of fault: by driver, path, writer and the kind of the column
  // written, or, for a column the write should have left alone, by that column's kind.
  void Report(const std::string& What, const std::string& Detail, bool ByWrite = true) {
    Record((ByWrite ? Writer + " | " + (Col != nullptr ? KindOf(*Col) : "?") + " | " : "") + What, Detail);
  }

  // A refusal, by its cause: the first line of the message without the values it quotes.
  void ReportRefusal(const std::string& Message) {
    std::string cause;
    char quote = 0;
    for (char c : Message.substr(0, Message.find('\n'))) {
      if (quote != 0) {
        if (c == quote) quote = 0, cause += c;
        continue;
      }
      if (c == '\'' || c == '"') quote = c;
      cause += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
    }
    Record("refused: " + cause, "the write raised: " + Message);
  }

  void Record(const std::string& What, const std::string& Detail) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string exe = "odbc_tests";
    std::error_code ec;
    if (auto p = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) exe = p.string();
    Fault& f = Faults[std::string(F.Pg ? "PostgreSQL" : "SQLite") + " | " + PathText() + " | " + What];
    if (f.count++ > 0) return;
    f.first = "seed " + std::to_string(Seed) + ", step " + std::to_string(Step) + ": column " +
              (Col != nullptr ? Col->name + " " + Col->Decl(F.Pg) + ", value " + Describe(*Col, Val) : "?") +
              ", written through " + PathText() + " by " + Writer + ": " + Detail +
              "\n  again: ZELKOR_VALUEMODEL_SEED=" + std::to_string(Seed) +
              " ZELKOR_VALUEMODEL_STEP=" + std::to_string(Step) + " " + exe +
              " --gtest_filter=" + info->test_suite_name() + "." + info->name();
  }

  StmtFixture& F;
  uint32_t Seed;
  bool RowOps;
  std::map<std::string, Fault>& Faults;
  std::unique_ptr<RawOdbc> Raw;
  std::string Table;
  std::vector<Column> Cols;
  std::mt19937 Rng;
  int Step = 0;
  // The step's write.
  const Column* Col = nullptr;
  size_t Index = 0;
  Value Val;
  Path ThePath = Path::StmtParam;
  bool Updatable = false;
  std::string Writer;
  bool MayRefuse = false;
  bool ForeignRow = false;
  int WriteId = 0, VictimId = 0;
};

int EnvInt(const char* Name, int Fallback) {
  const char* v = std::getenv(Name);
  return v != nullptr && *v != 0 ? std::atoi(v) : Fallback;
}

// Every seed, each on a table of its own; every distinct fault once, with the count of its kind.
void RunSeeds(StmtFixture& F, bool RowOps) {
  const int steps = EnvInt("ZELKOR_VALUEMODEL_STEPS", 200);
  const int only = EnvInt("ZELKOR_VALUEMODEL_STEP", 0);
  std::vector<uint32_t> seeds = {1, 2, 3};
  if (const char* s = std::getenv("ZELKOR_VALUEMODEL_SEED"); s != nullptr && *s != 0) seeds = {uint32_t(std::stoul(s))};
  std::map<std::string, Fault> faults;
  for (uint32_t seed : seeds) ValueModel(F, seed, RowOps, faults).Run(steps, only);
  for (const auto& [key, fault] : faults)
    ADD_FAILURE() << key << " (" << fault.count << " case" << (fault.count == 1 ? "" : "s") << ")\n  " << fault.first;
}

class ValueModelFixture : public StmtFixture {};
class OdbcValueModel : public ValueModelFixture {
public:
  void SetUp() override {
    // Without a sync at every commit: what is stored is the same, only sooner.
    Env.AddDsn("SQLITE",
               {{"Driver", "SQLite3"}, {"Database", Env.SqliteFile()}, {"Timeout", "10000"}, {"SyncPragma", "OFF"}});
    Open("SQLITE");
  }
};
class ServerValueModel : public ValueModelFixture {
public:
  void SetUp() override { Open("PG"); }
};

#define VALUE_BOTH(Name)                                   \
  static void Name##Body(StmtFixture& F);                  \
  TEST_F(OdbcValueModel, Name) { Name##Body(*this); }      \
  TEST_F(ServerValueModel, Name) { Name##Body(*this); }    \
  static void Name##Body(StmtFixture& F)

// What a driver stores of one parameter, as the raw connection reads it back ("refused" when the
// driver refused it): the driver alone, no library code.
std::string DriverStores(RawOdbc& Raw, bool Pg, const char* Col, SQLSMALLINT CType, SQLSMALLINT SqlType, SQLULEN Size,
                         SQLSMALLINT Digits, void* Value, SQLLEN Len) {
  Raw.Exec("DELETE FROM p");
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(Raw.dbc), &h);
  const std::string sql = std::string("INSERT INTO p (") + Col + ") VALUES (?)";
  SQLLEN ind = Len;
  SQLRETURN rc = SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (SQL_SUCCEEDED(rc))
    rc = SQLBindParameter(h, 1, SQL_PARAM_INPUT, CType, SqlType, Size, Digits, Value, Len > 0 ? Len : 0, &ind);
  if (SQL_SUCCEEDED(rc)) rc = SQLExecute(h);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  if (!SQL_SUCCEEDED(rc)) return "refused";
  const std::string c = Col;
  const auto rows = Raw.Query(
      "SELECT " +
      (Pg ? c + "::text" : "CASE typeof(" + c + ") WHEN 'real' THEN printf('%!.17g', " + c + ") ELSE " + c + " END") +
      " FROM p");
  return rows.empty() ? "no row" : rows[0][0];
}

// A stored value as the driver hands it to a buffer of the C type.
template <class T>
T DriverReads(RawOdbc& Raw, const std::string& Sql, SQLSMALLINT CType) {
  T v{};
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(Raw.dbc), &h);
  SQLLEN ind = 0;
  if (SQL_SUCCEEDED(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(Sql.c_str())), SQL_NTS)) &&
      SQL_SUCCEEDED(SQLFetch(h)))
    SQLGetData(h, 1, CType, &v, sizeof v, &ind);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  return v;
}

}  // namespace

// The drivers' own handling of the values the model's allowances rest on. SQLite's driver
// writes a timestamp parameter with milliseconds whatever its declared digits, stores a date or
// time that does not exist as given, and reads a double back with 15 significant digits; SQLite's
// storage keeps a decimal in a numeric column as an integer or a real. PostgreSQL's driver sends
// a double with 17 digits (a numeric column keeps them all), PostgreSQL turns second 60 into the
// next minute and keeps year 10000, which its driver then reads as another date.
VALUE_BOTH(DriverProbeOfTheValuesTheModelAllows) {
  RawOdbc raw(F.Pg ? "DSN=PG" : "DSN=SQLITE");
  raw.Exec("CREATE TABLE p (ts timestamp, dt date, tm time, d double precision, n numeric(28,27), n30 numeric(30,4))");
  SQL_TIMESTAMP_STRUCT micro = {2024, 5, 17, 8, 30, 1, 123456789}, leap = {2024, 5, 17, 8, 30, 60, 0};
  SQL_DATE_STRUCT feb30 = {2024, 2, 30}, y10k = {10000, 2, 1};
  SQL_TIME_STRUCT midnight = {24, 0, 0};
  double d17 = 0.1 + 0.2, d593 = 5.93;
  char big[] = "12345678901234567.8912";
  struct Case {
    const char* Col;
    SQLSMALLINT CType, SqlType;
    SQLULEN Size;
    SQLSMALLINT Digits;
    void* Value;
    SQLLEN Len;
    const char* Sqlite;
    const char* Pg;
  };
  const Case cases[] = {
      {"ts", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &micro, 16, "2024-05-17 08:30:01.123",
       "2024-05-17 08:30:01.123456"},
      {"ts", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &leap, 16, "2024-05-17 08:30:60.000",
       "2024-05-17 08:31:00"},
      {"dt", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &feb30, 6, "2024-02-30", "refused"},
      {"dt", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &y10k, 6, "10000-02-01", "10000-02-01"},
      {"tm", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &midnight, 6, "24:00:00", "24:00:00"},
      {"d", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d17, 8, "0.30000000000000004", "0.30000000000000004"},
      {"n", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d593, 8, "5.9299999999999997", "5.929999999999999700000000000"},
      {"n30", SQL_C_CHAR, SQL_NUMERIC, 30, 4, big, SQL_NTS, "12345678901234568", "12345678901234567.8912"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DriverStores(raw, F.Pg, c.Col, c.CType, c.SqlType, c.Size, c.Digits, c.Value, c.Len),
              F.Pg ? c.Pg : c.Sqlite)
        << c.Col << " as C type " << c.CType;

  // Read back through the driver into a buffer of the column's C type.
  raw.Exec("DELETE FROM p");
  raw.Exec("INSERT INTO p (d, dt) VALUES (0.30000000000000004, '10000-02-01')");
  EXPECT_EQ(DriverReads<double>(raw, "SELECT d FROM p", SQL_C_DOUBLE), F.Pg ? 0.1 + 0.2 : 0.3);
  const auto date = DriverReads<SQL_DATE_STRUCT>(raw, "SELECT dt FROM p", SQL_C_TYPE_DATE);
  EXPECT_EQ(DateText({date.year, date.month, date.day, 0, 0, 0, 0}), F.Pg ? "1000-12-12" : "10000-02-01");
}

VALUE_BOTH(RandomValuesThroughParameters) { RunSeeds(F, false); }

VALUE_BOTH(RandomValuesThroughRowOperations) { RunSeeds(F, true); }
