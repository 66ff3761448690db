// The write path against a reference model, over query shapes drawn from a grammar. A shape is
// a key, a FROM clause, a style of names, a TargetTable, a mode and a few column choices:
//   key      int, vtext (varchar(8)), text (unbounded), num (numeric(30,10)), ts, real, two
//            columns, unique (a unique index, no primary key), none
//   from     single table; qualified by schema (PostgreSQL) or attached database (SQLite); a join
//            with the target first or second; a self-join with the key instance first or second,
//            or with both keys selected; derived table, CTE and view, each with renamed columns
//            or not; UNION ALL, UNION, INTERSECT, EXCEPT; DISTINCT, GROUP BY, an aggregate, a
//            window function
//   style    lower, mixed case, blanks, reserved words, dots; every table has namesakes with the
//            same keys in another schema or database and (PostgreSQL) of another case, whose
//            columns have the names folding gives; mixed case tables on PostgreSQL carry columns
//            "id" and "name" beside "Id" and "Name"
//   target   TargetTable unset, right, naming a table not in FROM, naming a namesake
//   mode     direct, Cached, CachedUpdates, on a real TODQuery
//   columns  a trigger that moves an inserted key, SELECT *, unqualified columns, aliases, an
//            expression, a subquery, a column selected twice, the key left out (a label that is
//            the key's name), PrimaryCols given for a PostgreSQL view, blobs longer than 255 bytes
// Steps edit key and other columns (also with values longer than their column), insert, delete,
// edit with no record, refresh after another user's change, scroll, cancel, apply (also one that
// fails part-way) and revert cached updates, close and open again. After every step the whole
// database, read on a second connection, must equal the model: an allowed write changes exactly
// the model's row, a refused one changes nothing.
//
// What the model allows, read from the rules of writable shapes (an allowlist):
// - writable: one plain SELECT over tables, the target being the only instance, or in a join the
//   one instance whose whole key is selected as plain columns (optionally qualified, optionally
//   with AS); the other instances' columns and expressions are read-only; a generated write needs
//   the target's whole key, an insert needs none; TargetTable, when set, must name that instance
//   in the database's own terms (the text the query itself uses for it passes);
// - refused: set operations, WITH, DISTINCT, GROUP BY, aggregates and window functions at the top
//   level; derived tables, CTEs and SQLite views; a self-join with both keys selected; a join over
//   a table without a key; TargetTable naming a table not in FROM or a namesake; a key not in the
//   result or a table without one (generated writes); SQLite keys of REAL or NUMERIC affinity; a
//   value longer than its column; one base column given two values; Edit with no record;
// - either written exactly or refused with nothing changed, where the rules leave a choice or a
//   driver decides: a PostgreSQL view (a table keyed by PrimaryCols; its writes reach the columns
//   behind it); a unique index without a primary key; SQLite timestamp keys (NUMERIC affinity by
//   SQLite's rules, yet exact text); PostgreSQL double keys; SQLite text longer than its declared
//   size; decimals beyond a double; a record whose inserted key a trigger moved; PostgreSQL's
//   direct mode where no key is selected (its own operation needs none); an insert into a SQLite
//   table keyed by REAL or NUMERIC affinity; a column of another instance of the same table
//   (refused at the assignment or at the post); under cached updates, keeping a change that the
//   apply must then refuse. One of two result columns of a base column is never assigned alone.
//
// Seeded and reproducible: ZELKOR_WRITEMODEL_SEED runs that one seed (otherwise a fixed set whose
// shapes take every key, FROM shape, style, TargetTable and mode in turn), ZELKOR_WRITEMODEL_STEPS
// the steps per seed, ZELKOR_WRITEMODEL_SHAPE fixes any part of the shape
// ("from=self2,key=text,mode=cached"; the rest of the seed stays as drawn);
// ZELKOR_WRITEMODEL_EARLY_DATES=0 moves the dates before year 1000 by a thousand years. A failure
// prints the seed, the shape, the query, every step and the line that runs it again;
// ZELKOR_WRITEMODEL_VERBOSE=1 prints each seed and step as it runs, and ZELKOR_WRITEMODEL_ALL=1 runs
// the whole fixed set past a failing seed. tools/writefuzz.sh runs seeds for as long as asked.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "datetime.h"
#include "ovcl.h"
#include "stmt_fixture.h"

namespace {

enum class Ty { Int, Text, Num, Ts, Date, Memo, Bin, Real };
enum class KeyKind { Int, VText, Text, Num, Ts, Real, Two, Unique, None };
enum class Style { Lower, Mixed, Blanks, Reserved, Dotted };
enum class From {
  Single, Qualified, JoinFirst, JoinSecond, SelfKeyFirst, SelfKeySecond, SelfBothKeys, Derived, DerivedRenamed, Cte,
  CteRenamed, View, ViewRenamed, UnionAll, Union, Intersect, Except, Distinct, GroupBy, Aggregate, Window
};
enum class Tt { None, Right, Wrong, Namesake };
enum class Mode { Direct, Cached, CachedUpdates };

// The dimensions of a shape, in the order they are drawn.
enum Dim { dKey, dFrom, dStyle, dTarget, dMode, dTrigger, dStar, dBare, dAlias, dExpr, dSub, dTwice, dOmit, dKeyed, dLong, dCount };
struct DimInfo {
  const char* Name;
  std::vector<std::string> Values;
  int Percent;  // a yes/no dimension: how often yes; 0: values drawn alike
};
const std::array<DimInfo, dCount>& Dims() {
  static const std::array<DimInfo, dCount> d{{
      {"key", {"int", "vtext", "text", "num", "ts", "real", "two", "unique", "none"}, 0},
      {"from",
       {"single", "qualified", "join1", "join2", "self1", "self2", "selfboth", "derived", "derived-renamed", "cte",
        "cte-renamed", "view", "view-renamed", "union-all", "union", "intersect", "except", "distinct", "group-by",
        "aggregate", "window"},
       0},
      {"style", {"lower", "mixed", "blanks", "reserved", "dotted"}, 0},
      {"target", {"none", "right", "wrong", "namesake"}, 0},
      {"mode", {"direct", "cached", "cached-updates"}, 0},
      {"trigger", {"0", "1"}, 30},
      {"star", {"0", "1"}, 15},
      {"bare", {"0", "1"}, 30},
      {"alias", {"0", "1"}, 30},
      {"expr", {"0", "1"}, 25},
      {"sub", {"0", "1"}, 25},
      {"twice", {"0", "1"}, 25},
      {"omit", {"0", "1"}, 10},
      {"keyed", {"0", "1"}, 50},
      {"long", {"0", "1"}, 40},
  }};
  return d;
}
using Shape = std::array<int, dCount>;  // -1: drawn from the seed

// Whether a write must succeed, may be refused, or must be refused.
enum class Expect { Succeed, Either, Refuse };
Expect Worst(Expect a, Expect b) { return std::max(a, b); }

constexpr const char* kNull = "<NULL>";

struct Col {
  std::string name;  // as the database names it
  Ty ty;
  int size = 0;  // declared size of a text column; 0: unbounded
  bool key = false;  // the row's identity in the model (the database may not know it as a key)
  std::string logical;  // "id", "qty", ... whatever the style names it
};

using Values = std::vector<std::string>;  // canonical text per column, kNull for NULL
using Db = std::map<std::string, std::vector<Values>>;  // table -> rows, sorted

struct Table {
  std::string schema;  // "" for the default schema or database, or "s2"
  std::string name;    // as the database names it
  std::vector<Col> cols;
  std::map<int, Values> rows;  // by the model's row id
};

std::string Q(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

std::string Unhex(const std::string& h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

// Decimal text without trailing zeros of the fraction ("12.50" -> "12.5", "3.0" -> "3").
std::string NormNum(std::string s) {
  if (s == kNull) return s;
  if (s.find('e') != std::string::npos || s.find('E') != std::string::npos) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10f", std::strtod(s.c_str(), nullptr));
    s = buf;
  }
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// A double with every digit it has.
std::string NormReal(const std::string& s) {
  if (s == kNull) return s;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", std::strtod(s.c_str(), nullptr));
  return buf;
}

// "YYYY-MM-DD HH:MM:SS.uuuuuu" from any fraction length.
std::string NormTs(const std::string& s) {
  if (s == kNull) return s;
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) < 3) return "?" + s;
  std::string frac;
  size_t dot = s.find('.', 10);
  if (dot != std::string::npos) frac = s.substr(dot + 1);
  while (frac.size() < 6) frac += '0';
  while (frac.size() > 6 && frac.back() == '0') frac.pop_back();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.", y, mo, d, h, mi, se);
  return buf + frac;
}

std::string NormDate(const std::string& s) {
  if (s == kNull) return s;
  int y, mo, d;
  if (std::sscanf(s.c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return "?" + s;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  return buf;
}

std::string Norm(Ty t, const std::string& v) {
  if (v == kNull) return v;
  switch (t) {
    case Ty::Num: return NormNum(v);
    case Ty::Real: return NormReal(v);
    case Ty::Ts: return NormTs(v);
    case Ty::Date: return NormDate(v);
    case Ty::Bin: {
      std::string s = v;
      for (char& c : s) c = char(std::tolower((unsigned char)c));
      return s;
    }
    default: return v;
  }
}

TDateTime TsValue(const std::string& c) {
  int y, mo, d, h, mi, se, us;
  std::sscanf(c.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &se, &us);
  return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, se, 0) + us / 86400e6);
}

// Numbers in the keys' ordering.
long double NumValue(const std::string& s) { return std::strtold(s.c_str(), nullptr); }

// The namesake of another case: what folding makes of a name with capitals, else the name in
// capitals.
std::string OtherCase(std::string s) {
  const bool capitals = std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isupper(c); });
  for (char& c : s) c = capitals ? char(std::tolower((unsigned char)c)) : char(std::toupper((unsigned char)c));
  return s;
}

class WriteModel {
public:
  WriteModel(StmtFixture& F, std::uint32_t Seed, int Steps, Shape Given)
      : F(F), Seed(Seed), Steps(Steps), Sh(Given), Rng(Seed) {
    const char* early = std::getenv("ZELKOR_WRITEMODEL_EARLY_DATES");
    EarlyDates = !(early && std::string(early) == "0");
  }

  void Run() {
    DrawShape();
    Raw = std::make_unique<RawOdbc>(F.Pg ? "DSN=PG" : "DSN=SQLITE");
    if (!F.Pg) Raw->Exec("ATTACH DATABASE '" + S2File() + "' AS s2");
    // The tables are made on the other connection in one transaction (SQLite syncs every
    // statement of its own).
    Raw->Exec("BEGIN");
    DropAll();
    BuildSchema();
    BuildQuery();
    Raw->Exec("COMMIT");
    // Only now does the query's connection first run a statement: SQLite's driver describes
    // the columns of a statement before it runs it, from the schema the connection last read,
    // so a table another connection made again since would be described as it was.
    if (!F.Pg) F.Exec("ATTACH DATABASE '" + S2File() + "' AS s2");
    if (!CheckDb("initial data")) return;
    if (Verbose) std::fprintf(stderr, "%s", Describe().c_str());
    if (!OpenDataSet() || Failed || !CheckView("open")) return;
    for (Step = 1; Step <= Steps && !Failed; ++Step) {
      RandomStep();
      if (!Failed) CheckDb("after the step");
    }
  }

  bool Failed = false;

private:
  // ---------------------------------------------------------------- randomness
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T>
  const T& OneOf(const std::vector<T>& v) { return v[size_t(Pick(int(v.size())))]; }

  // Every dimension is drawn, then the caller's and the environment's choices replace the drawn
  // ones, so that fixing one part leaves the rest of the seed as it was.
  void DrawShape() {
    Shape drawn;
    for (int d = 0; d < dCount; ++d) {
      const DimInfo& i = Dims()[size_t(d)];
      drawn[size_t(d)] = i.Percent ? int(Chance(i.Percent)) : Pick(int(i.Values.size()));
    }
    for (int d = 0; d < dCount; ++d)
      if (Sh[size_t(d)] < 0) Sh[size_t(d)] = drawn[size_t(d)];
    if (const char* env = std::getenv("ZELKOR_WRITEMODEL_SHAPE"); env && *env) {
      std::stringstream parts(env);
      std::string part;
      while (std::getline(parts, part, ',')) {
        const size_t eq = part.find('=');
        bool known = false;
        for (int d = 0; d < dCount && eq != std::string::npos; ++d) {
          const DimInfo& i = Dims()[size_t(d)];
          if (part.substr(0, eq) != i.Name) continue;
          const auto v = std::find(i.Values.begin(), i.Values.end(), part.substr(eq + 1));
          if (v != i.Values.end()) {
            Sh[size_t(d)] = int(v - i.Values.begin());
            known = true;
          }
        }
        if (!known) ADD_FAILURE() << "ZELKOR_WRITEMODEL_SHAPE: unknown part '" << part << "'";
      }
    }
    // Choices that do not fit together.
    const From fr = Fr();
    const bool setOp = fr >= From::UnionAll && fr <= From::Except;
    const bool self = fr >= From::SelfKeyFirst && fr <= From::SelfBothKeys;
    if (Key() == KeyKind::Two || Key() == KeyKind::None || setOp || fr == From::Distinct || fr == From::GroupBy ||
        fr == From::Aggregate || Has(dStar))
      Sh[dOmit] = 0;
    if (self) Sh[dBare] = 0;
    if (setOp) Sh[dAlias] = Sh[dExpr] = Sh[dSub] = Sh[dTwice] = 0;
    if (F.Pg && St() == Style::Mixed) Sh[dStar] = 0;  // "Id" and "id" would be one field name
    if (Key() != KeyKind::Int && Key() != KeyKind::Two && Key() != KeyKind::Unique && Key() != KeyKind::None) Sh[dTrigger] = 0;
    if (fr != From::View && fr != From::ViewRenamed) Sh[dKeyed] = 0;
  }
  std::string ShapeText() const {
    std::string s;
    for (int d = 0; d < dCount; ++d)
      s += (d ? "," : "") + std::string(Dims()[size_t(d)].Name) + "=" + Dims()[size_t(d)].Values[size_t(Sh[size_t(d)])];
    return s;
  }
  KeyKind Key() const { return KeyKind(Sh[dKey]); }
  From Fr() const { return From(Sh[dFrom]); }
  Style St() const { return Style(Sh[dStyle]); }
  Tt Target() const { return Tt(Sh[dTarget]); }
  Mode M() const { return Mode(Sh[dMode]); }
  bool Has(Dim d) const { return Sh[size_t(d)] != 0; }

  std::string RandomText(int maxLen, bool blanks) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyzABC ";
    int n = 1 + Pick(maxLen);
    std::string s;
    for (int i = 0; i < n; ++i) s += letters[size_t(Pick(int(letters.size()) - (i == 0 ? 1 : 0)))];
    if (!blanks) s = RTrim(s);
    if (s.empty()) s = "z";
    if (blanks && Chance(30)) s += std::string(size_t(1 + Pick(2)), ' ');
    return s.substr(0, size_t(maxLen));
  }
  // A text of exactly n characters that no trimming shortens.
  std::string TextOf(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('a' + Pick(26));
    return s;
  }
  std::string RandomTs(bool micros) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", 1990 + Pick(40), 1 + Pick(12),
                  1 + Pick(28), Pick(24), Pick(60), Pick(60), micros ? Pick(1000000) : Pick(1000) * 1000);
    return buf;
  }
  std::string RandomDate() {
    static const std::vector<int> years = {1, 100, 999, 1000, 1899, 1900, 1970, 2024, 9999};
    int y = Chance(60) ? OneOf(years) : 1 + Pick(9999);
    if (y < 1000 && !EarlyDates) y += 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, 1 + Pick(12), 1 + Pick(28));
    return buf;
  }
  // A value that the data set's field holds exactly (what the test assigns), or one the database
  // holds but a field may not (what the tables start with).
  std::string RandomValue(const Col& c, bool exact) {
    switch (c.ty) {
      case Ty::Int: return std::to_string(c.logical == "qty" ? Pick(1000) : Pick(100000));
      case Ty::Text: return RandomText(c.size ? c.size : 30, !exact);  // the data set trims what it writes
      case Ty::Num:
        if (exact) return NormNum(std::to_string(Pick(4000) / 4.0 - 100));
        return NormNum(F.Pg ? "1234567" + std::to_string(Pick(10)) + ".123456789" + std::to_string(Pick(10))
                            : std::to_string(1 + Pick(9)) + ".31415926" + std::to_string(10 + Pick(90)));
      case Ty::Real: return NormReal(std::to_string(Pick(400) / 4.0));
      case Ty::Ts: return RandomTs(!exact);
      case Ty::Date: return RandomDate();
      case Ty::Memo: {
        std::string s = RandomText(40, false);
        while (int(s.size()) < 200 + Pick(3000)) s += " " + RandomText(40, false);
        return RTrim(s);
      }
      case Ty::Bin: {
        // Longer than 255 bytes too: a blob column is unbounded.
        std::string b;
        int n = Has(dLong) && Chance(25) ? 256 + Pick(1500) : 1 + Pick(40);
        for (int i = 0; i < n; ++i) b += char(Chance(30) ? 0 : Pick(256));
        return Hex(b);
      }
    }
    return kNull;
  }
  // Key values in families of near-duplicates.
  std::string RandomKeyPart(const Col& c) {
    switch (c.ty) {
      case Ty::Int: return std::to_string(1 + Pick(60));
      case Ty::Text: {
        std::vector<std::string> family = {"ab", "ab ", "ab  ", "Ab", "abc", "x", "x ", "pq r"};
        if (!c.size) family.insert(family.end(), {std::string(300, 'x'), std::string(299, 'x') + "y", TextOf(40)});
        else if (!F.Pg) family.insert(family.end(), {"abcdefgh", "abcdefghij", "abcdefgh "});
        return Chance(80) ? OneOf(family) : RandomText(8, true);
      }
      case Ty::Num:
        if (F.Pg)
          return OneOf(std::vector<std::string>{"12345678.0000000001", "12345678.0000000002",
                                                "12345678.0000000011", "12345678", "2.5"});
        return OneOf(std::vector<std::string>{"1.0000000001", "1.0000000002", "1.0000000011", "1", "2.5"});
      case Ty::Real:
        return NormReal(OneOf(std::vector<std::string>{"0.3", "0.30000000000000004", "0.29999999999999993", "1.5",
                                                       "2.25", "-0.1", "7"}));
      case Ty::Ts:
        return OneOf(std::vector<std::string>{"2024-03-01 10:00:00.000001", "2024-03-01 10:00:00.000002",
                                              "2024-03-01 10:00:00.000000", "2024-03-01 10:00:00.001000",
                                              "2024-03-01 10:00:00.001001"});
      default: return kNull;
    }
  }
  // A key value that a field holds exactly, for inserts and key edits.
  std::string ExactKeyPart(const Col& c) {
    switch (c.ty) {
      case Ty::Int: return std::to_string(100 + Pick(900));
      case Ty::Text: return Chance(70) ? RandomText(8, false) : OneOf(std::vector<std::string>{"ab", "Ab", "x"});
      case Ty::Num: return NormNum(std::to_string(Pick(400) / 4.0));
      case Ty::Real: return NormReal(std::to_string(Pick(400) / 4.0 + 100));
      case Ty::Ts: return RandomTs(false);
      default: return kNull;
    }
  }

  // ---------------------------------------------------------------- schema
  std::string S2File() const { return F.Env.Path("s2_" + std::to_string(Seed) + ".db"); }
  // What an earlier seed left in the database.
  void DropAll() {
    if (F.Pg) {
      Raw->Exec("DROP SCHEMA IF EXISTS s2 CASCADE");
      Raw->Exec("DROP SCHEMA public CASCADE");
      Raw->Exec("CREATE SCHEMA public");
      return;
    }
    for (const char* kind : {"view", "table"})
      for (const auto& r : Raw->Query(std::string("SELECT name FROM main.sqlite_master WHERE type = '") + kind + "'"))
        if (r[0].rfind("sqlite", 0) != 0) Raw->Exec(std::string("DROP ") + kind + " " + Q(r[0]));
  }
  // A name as the style writes it.
  std::string Styled(const std::string& logical) const {
    static const std::map<std::string, std::string> reserved = {
        {"t", "select"}, {"id", "from"},  {"id2", "where"}, {"qty", "order"}, {"name", "group"}, {"nick", "table"},
        {"amt", "by"},   {"ts", "limit"}, {"d", "join"},    {"memo", "union"}, {"bin", "case"}};
    switch (St()) {
      case Style::Lower: return logical;
      case Style::Mixed: return char(std::toupper((unsigned char)logical[0])) + logical.substr(1) + (logical == "t" ? "g" : "");
      case Style::Blanks: return logical.size() == 1 ? logical + " " + logical : logical.substr(0, 1) + " " + logical.substr(1);
      case Style::Reserved: return reserved.at(logical);
      case Style::Dotted:
        // SQLite's driver names a column with a dot by what follows it: only its tables get dots.
        if (logical == "t") return "x.t";
        if (!F.Pg) return logical.size() == 1 ? logical + " " + logical : logical.substr(0, 1) + " " + logical.substr(1);
        return logical.size() == 1 ? logical + "." + logical : logical.substr(0, 1) + "." + logical.substr(1);
    }
    return logical;
  }
  // An identifier as the query writes it: lower-case names bare, the others quoted.
  std::string W(const std::string& name) const { return St() == Style::Lower ? name : Q(name); }
  // A table as the query writes it.
  std::string Written(const Table& t) const { return (t.schema.empty() ? "" : t.schema + ".") + W(t.name); }
  // A table as the raw connection reads it.
  static std::string Quoted(const Table& t) { return (t.schema.empty() ? "" : t.schema + ".") + Q(t.name); }
  std::string SqlType(const Col& c) const {
    switch (c.ty) {
      case Ty::Int: return "integer";
      case Ty::Text: return c.size ? "varchar(" + std::to_string(c.size) + ")" : "text";
      case Ty::Num: return "numeric(30,10)";
      case Ty::Real: return F.Pg ? "double precision" : "REAL";
      case Ty::Ts: return F.Pg ? "timestamp(6)" : "timestamp";
      case Ty::Date: return "date";
      case Ty::Memo: return "text";
      case Ty::Bin: return F.Pg ? "bytea" : "blob";
    }
    return "";
  }
  std::string Literal(const Col& c, const std::string& v) const {
    if (v == kNull) return "NULL";
    switch (c.ty) {
      case Ty::Int:
      case Ty::Num:
      case Ty::Real: return v;
      case Ty::Bin: return F.Pg ? "decode('" + v + "', 'hex')" : "X'" + v + "'";
      default: return "'" + v + "'";
    }
  }
  // The column as the raw connection reads it, for Norm.
  std::string ReadExpr(const Col& c) const {
    const std::string n = Q(c.name);
    switch (c.ty) {
      case Ty::Ts: return F.Pg ? "to_char(" + n + ", 'YYYY-MM-DD HH24:MI:SS.US')" : n;
      case Ty::Date: return F.Pg ? "to_char(" + n + ", 'YYYY-MM-DD')" : n;
      case Ty::Bin: return F.Pg ? "encode(" + n + ", 'hex')" : "CASE WHEN " + n + " IS NULL THEN NULL ELSE hex(" + n + ") END";
      case Ty::Num: return F.Pg ? n + "::text" : n;
      case Ty::Real: return F.Pg ? n + "::text" : "CASE WHEN " + n + " IS NULL THEN NULL ELSE printf('%!.17g', " + n + ") END";
      default: return n;
    }
  }

  void CreateTable(Table& t) {
    std::string sql = "CREATE TABLE " + Quoted(t) + " (";
    std::string pk;
    for (const Col& c : t.cols) {
      sql += Q(c.name) + " " + SqlType(c);
      if (c.logical == "qty") sql += " CHECK (" + Q(c.name) + " >= 0)";
      if (c.key && Key() == KeyKind::Unique) sql += " NOT NULL";
      sql += ", ";
      if (c.key) pk += (pk.empty() ? "" : ", ") + Q(c.name);
    }
    if (&t == &Tables[size_t(UTable)] || &t == &Tables[size_t(CTable)] || &t == &Tables[size_t(WTable)] ||
        (Key() != KeyKind::Unique && Key() != KeyKind::None))
      sql += "PRIMARY KEY (" + pk + "))";
    else
      sql = sql.substr(0, sql.size() - 2) + ")";
    Raw->Exec(sql);
    if (Key() == KeyKind::Unique && t.cols[0].key && t.cols[0].logical == "id") {
      const std::string ix = "ux" + std::to_string(&t - &Tables[0]);
      Raw->Exec(F.Pg ? "CREATE UNIQUE INDEX " + ix + " ON " + Quoted(t) + " (" + pk + ")"
                     : "CREATE UNIQUE INDEX " + (t.schema.empty() ? "" : t.schema + ".") + ix + " ON " + Q(t.name) +
                           " (" + pk + ")");
    }
  }
  void InsertRow(Table& t, const Values& v) {
    std::string sql = "INSERT INTO " + Quoted(t) + " VALUES (";
    for (size_t i = 0; i < t.cols.size(); ++i) sql += (i ? ", " : "") + Literal(t.cols[i], v[i]);
    Raw->Exec(sql + ")");
    t.rows[NextRid++] = v;
  }
  static bool SameKey(const std::vector<Col>& cols, const Values& a, const Values& b) {
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].key && a[i] != b[i]) return false;
    return true;
  }
  // A key (all key columns) that a row of t has.
  static bool KeyTaken(const Table& t, const Values& v, int exceptRid = -1) {
    for (const auto& [rid, r] : t.rows)
      if (rid != exceptRid && SameKey(t.cols, r, v)) return true;
    return false;
  }

  void BuildSchema() {
    auto col = [&](const std::string& logical, Ty ty, int size = 0, bool key = false) {
      return Col{Styled(logical), ty, size, key, logical};
    };
    std::vector<Col> cols;
    switch (Key()) {
      case KeyKind::Int:
      case KeyKind::Unique:
      case KeyKind::None: cols.push_back(col("id", Ty::Int, 0, true)); break;
      case KeyKind::VText: cols.push_back(col("id", Ty::Text, 8, true)); break;
      case KeyKind::Text: cols.push_back(col("id", Ty::Text, 0, true)); break;
      case KeyKind::Num: cols.push_back(col("id", Ty::Num, 0, true)); break;
      case KeyKind::Ts: cols.push_back(col("id", Ty::Ts, 0, true)); break;
      case KeyKind::Real: cols.push_back(col("id", Ty::Real, 0, true)); break;
      case KeyKind::Two:
        cols.push_back(col("id", Ty::Int, 0, true));
        cols.push_back(col("id2", Ty::Text, 8, true));
        break;
    }
    for (const auto& [n, ty, size] : std::vector<std::tuple<const char*, Ty, int>>{
             {"qty", Ty::Int, 0}, {"name", Ty::Text, 20}, {"nick", Ty::Text, 20}, {"amt", Ty::Num, 0},
             {"ts", Ty::Ts, 0}, {"d", Ty::Date, 0}, {"memo", Ty::Memo, 0}, {"bin", Ty::Bin, 0}})
      cols.push_back(col(n, ty, size));
    // Namesake columns of another case: a write by a folded name reaches them.
    if (F.Pg && St() == Style::Mixed) {
      cols.push_back(Col{"id", Ty::Int, 0, false, "shadow id"});
      cols.push_back(Col{"name", Ty::Text, 20, false, "shadow name"});
    }

    if (F.Pg) Raw->Exec("CREATE SCHEMA s2");
    const std::string name = Styled("t");
    Tables.push_back({"", name, cols, {}});
    Tables.push_back({"s2", name, cols, {}});
    if (F.Pg) {
      // The namesake of another case has the names that folding makes of the columns' too.
      std::vector<Col> folded;
      for (Col c : cols)
        if (c.logical.rfind("shadow", 0) != 0) {
          for (char& ch : c.name) ch = char(std::tolower((unsigned char)ch));
          folded.push_back(c);
        }
      Tables.push_back({"", OtherCase(name), folded, {}});
    }
    const size_t twins = Tables.size();
    UTable = int(Tables.size());
    Tables.push_back({"", "u", {{"un", Ty::Int, 0, true, "un"}}, {}});
    for (const Col& c : cols)
      if (c.key) Tables.back().cols.push_back({"uk" + c.logical, c.ty, c.size, false, "uk" + c.logical});
    Tables.back().cols.push_back({"note", Ty::Text, 20, false, "note"});
    CTable = int(Tables.size());
    Tables.push_back({"", "c", {{"cid", Ty::Int, 0, true, "cid"}, {"x", Ty::Int, 0, false, "x"}}, {}});
    WTable = int(Tables.size());
    Tables.push_back({"", "w", {{"wid", Ty::Int, 0, true, "wid"}}, {}});
    for (Table& t : Tables) CreateTable(t);

    // The namesakes hold the same keys, so that a write to the wrong one shows.
    int n = 3 + Pick(6);
    for (int i = 0, tries = 0; i < n && tries < 200; ++tries) {
      Values v;
      for (const Col& c : cols) v.push_back(c.key ? RandomKeyPart(c) : (Chance(15) ? kNull : RandomValue(c, false)));
      if (KeyTaken(Tables[0], v)) continue;
      ++i;
      for (size_t t = 0; t < twins; ++t) {
        for (size_t c = 0; c < cols.size(); ++c)
          if (!cols[c].key && t > 0) v[c] = Chance(15) ? kNull : RandomValue(cols[c], false);
        Values mine;
        for (size_t c = 0; c < cols.size(); ++c) {
          if (cols[c].logical == "shadow id") v[c] = std::to_string(1 + Pick(60));
          if (t < 2 || cols[c].logical.rfind("shadow", 0) != 0) mine.push_back(v[c]);
        }
        InsertRow(Tables[t], mine);
      }
    }
    // u: a note for some rows of the first table, joined by its key; c: rows a subquery counts.
    int uid = 1;
    for (const auto& [rid, r] : std::map<int, Values>(Tables[0].rows)) {
      if (!Chance(70)) continue;
      Values v{std::to_string(uid++)};
      for (size_t c = 0; c < cols.size(); ++c)
        if (cols[c].key) v.push_back(r[c]);
      v.push_back(RandomText(20, true));
      InsertRow(Tables[size_t(UTable)], v);
    }
    for (int i = 1; i <= 3; ++i) InsertRow(Tables[size_t(CTable)], {std::to_string(i), std::to_string(i - 1)});
  }

  // A trigger on the target that adds 1000 to the first key column of every row inserted.
  void CreateTrigger() {
    const Table& t = T();
    const std::string k = Q(t.cols[0].name);
    if (F.Pg) {
      Raw->Exec("CREATE FUNCTION public.zk_move() RETURNS trigger AS $$ BEGIN NEW." + k + " := NEW." + k +
                " + 1000; RETURN NEW; END $$ LANGUAGE plpgsql");
      Raw->Exec("CREATE TRIGGER zk BEFORE INSERT ON " + Quoted(t) + " FOR EACH ROW EXECUTE FUNCTION public.zk_move()");
    } else {
      Raw->Exec("CREATE TRIGGER " + (t.schema.empty() ? "" : t.schema + ".") + "zk AFTER INSERT ON " + Q(t.name) +
                " BEGIN UPDATE " + Q(t.name) + " SET " + k + " = " + k + " + 1000 WHERE rowid = new.rowid; END");
    }
  }

  // ---------------------------------------------------------------- query
  // A result column: a column of the target shown (base >= 0) or not; writable when it is a
  // plain column of the target instance; AssignRefused when it belongs to another table or to
  // no table, whose field refuses a value.
  struct ResCol {
    std::string label;
    int base = -1;
    bool writable = false;
    bool assignRefused = false;
  };
  // A column of the target as an instance exposes it: the table, or a derived table, CTE or view.
  struct Exposed {
    std::string label;
    int base;
  };

  int ColIndex(const std::string& logical) const {
    const auto& cols = Tables[size_t(Target_)].cols;
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i].logical == logical) return int(i);
    return -1;
  }

  void BuildQuery() {
    const From fr = Fr();
    Target_ = fr == From::Qualified ? 1 : 0;
    Twin = 1 - Target_;
    const Table& t = T();
    const std::string tref = Written(t);
    const bool setOp = fr >= From::UnionAll && fr <= From::Except;
    const bool self = fr >= From::SelfKeyFirst && fr <= From::SelfBothKeys;
    const bool inner = fr >= From::Derived && fr <= From::ViewRenamed;
    const bool renamed = fr == From::DerivedRenamed || fr == From::CteRenamed || fr == From::ViewRenamed;
    if (Has(dTrigger)) CreateTrigger();

    // What the target instance exposes.
    std::vector<Exposed> ex;
    for (size_t i = 0; i < t.cols.size(); ++i)
      if (t.cols[i].logical.rfind("shadow", 0) != 0) ex.push_back({t.cols[i].name, int(i)});
    std::string innerSql;
    if (inner) {
      // Renamed: name and nick change labels, and an integer key its label with qty.
      std::vector<Exposed> out;
      std::string list;
      const auto swapWith = [&](const std::string& logical) -> std::string {
        if (!renamed) return "";
        if (logical == "name") return "nick";
        if (logical == "nick") return "name";
        if (Key() == KeyKind::Int && logical == "id") return "qty";
        if (Key() == KeyKind::Int && logical == "qty") return "id";
        return "";
      };
      for (const Exposed& e : ex) {
        const std::string other = swapWith(t.cols[size_t(e.base)].logical);
        const std::string label = other.empty() ? e.label : t.cols[size_t(ColIndex(other))].name;
        list += (list.empty() ? "" : ", ") + W(e.label) + (other.empty() ? "" : " AS " + W(label));
        out.push_back({label, e.base});
      }
      innerSql = "SELECT " + list + " FROM " + tref;
      ex = out;
    }

    // The qualifier of the target instance's columns; ORDER BY and * always take it (a bare
    // ORDER BY name would be a result label's, a bare * a joined table's columns too).
    std::string q;
    std::string from;
    // SQLite takes no "s2.t.*": * takes an alias.
    const std::string a = Chance(50) || self || fr == From::JoinFirst || fr == From::JoinSecond || Has(dStar) ? "a" : "";
    switch (fr) {
      case From::Derived:
      case From::DerivedRenamed:
        from = "(" + innerSql + ") s";
        q = "s";
        break;
      case From::Cte:
      case From::CteRenamed:
        from = "s";
        q = "s";
        break;
      case From::View:
      case From::ViewRenamed:
        Raw->Exec("CREATE VIEW v AS " + innerSql);
        from = "v";
        q = "v";
        break;
      default:
        from = tref + (a.empty() ? "" : " " + a);
        q = a.empty() ? tref : a;
    }
    const std::string instance = q;
    if (Has(dBare)) q.clear();
    const auto qual = [&](const std::string& qualifier, const std::string& label) {
      return (qualifier.empty() ? "" : qualifier + ".") + W(label);
    };
    const auto keyOf = [&](const std::vector<Exposed>& e) {
      std::vector<Exposed> k;
      for (const Exposed& x : e)
        if (t.cols[size_t(x.base)].key) k.push_back(x);
      return k;
    };
    const std::vector<Exposed> keys = keyOf(ex);

    // Every key column, qty and name, and a random choice of the others.
    std::vector<Exposed> chosen;
    for (const Exposed& e : ex) {
      const Col& c = t.cols[size_t(e.base)];
      if (Has(dStar) || c.key || c.logical == "qty" || c.logical == "name" || Chance(60)) chosen.push_back(e);
    }
    std::vector<std::pair<std::string, ResCol>> items;  // expression, result column
    const auto add = [&](const std::string& expr, ResCol rc) { items.push_back({expr, rc}); };
    const auto otherItems = [&] {
      if (self) {
        for (const char* l : {"name", "qty"}) {
          const int i = ColIndex(l);
          add("b." + W(t.cols[size_t(i)].name) + " AS b" + std::string(l), {std::string("b") + l});
        }
        if (fr == From::SelfBothKeys)
          for (size_t k = 0; k < keys.size(); ++k) add("b." + W(keys[k].label) + " AS bk" + std::to_string(k + 1), {"bk" + std::to_string(k + 1)});
      }
    };

    if (setOp) {
      // Each arm lists the same plain columns, keys and qty first, ordered by their positions.
      std::vector<Exposed> cols = keys;
      for (const Exposed& e : chosen)
        if (!t.cols[size_t(e.base)].key) cols.push_back(e);
      if (Has(dStar)) cols = ex;
      std::string list, order;
      for (size_t i = 0; i < cols.size(); ++i) {
        list += (i ? ", " : "") + W(cols[i].label);
        Res.push_back({cols[i].label, cols[i].base, true, false});
        if (t.cols[size_t(cols[i].base)].key) order += (order.empty() ? "" : ", ") + std::to_string(i + 1);
      }
      for (size_t i = 0; i < cols.size(); ++i)
        if (t.cols[size_t(cols[i].base)].logical == "qty") order += ", " + std::to_string(i + 1);
      if (Has(dStar)) list = "*";
      const std::string qty = W(t.cols[size_t(ColIndex("qty"))].name);
      const std::string twin = Written(Tables[size_t(Twin)]);
      const std::string arm = "SELECT " + list + " FROM ";
      switch (fr) {
        case From::UnionAll:
        case From::Union:
          Sql = arm + tref + " WHERE " + qty + " < 500 " + (fr == From::Union ? "UNION" : "UNION ALL") + " " + arm + twin +
                " WHERE " + qty + " >= 500";
          break;
        case From::Intersect: Sql = arm + tref + " INTERSECT " + arm + tref; break;
        default: Sql = arm + tref + " EXCEPT " + arm + tref + " WHERE " + qty + " IS NULL"; break;
      }
      Sql += " ORDER BY " + order;
    } else {
      if (Has(dSub)) add("(SELECT count(*) FROM c WHERE c.x > 0) AS cnt", {"cnt", -1, false, true});
      if (fr == From::SelfKeySecond) otherItems();
      if (Has(dStar)) add(instance + ".*", {});  // no label: what * stands for
      const int name = ColIndex("name");
      for (const Exposed& e : Has(dStar) ? std::vector<Exposed>{} : chosen) {
        const Col& c = t.cols[size_t(e.base)];
        if (Has(dOmit) && c.key) continue;
        std::string expr = qual(q, e.label), label = e.label;
        if (Has(dOmit) && e.base == name) {
          label = keys[0].label;  // a label that is the key's name but not its column
          expr += " AS " + W(label);
        } else if (Has(dAlias) && Chance(40)) {
          label = "r_" + c.logical;
          expr += " AS " + label;
        }
        add(expr, {label, e.base, true, false});
      }
      for (const Exposed& e : ex) {
        if (Has(dTwice) && e.base == name) add(qual(q, e.label) + " AS name2", {"name2", name, true, false});
        if (Has(dExpr) && t.cols[size_t(e.base)].logical == "qty") add(qual(q, e.label) + " + 1 AS qty1", {"qty1", -1, false, true});
      }
      if (fr == From::SelfKeyFirst || fr == From::SelfBothKeys) otherItems();
      if (fr == From::JoinFirst) add("u.note", {"note", -1, false, true});
      if (fr == From::JoinSecond) add("c.x AS cx", {"cx", -1, false, true});
      if (fr == From::Window) add("count(*) OVER () AS w", {"w", -1, false, true});
      if (fr == From::Aggregate) add("count(*) AS n", {"n", -1, false, true});

      // GROUP BY every column but the count and the (constant) subquery.
      std::string list, group;
      for (const auto& [expr, rc] : items) {
        list += (list.empty() ? "" : ", ") + expr;
        if (rc.label.empty()) {
          for (const Exposed& e : ex) {
            Res.push_back({e.label, e.base, true, false});
            group += (group.empty() ? "" : ", ") + qual(q, e.label);
          }
          continue;
        }
        Res.push_back(rc);
        if (rc.label == "n" || rc.label == "cnt") continue;
        const size_t as = expr.rfind(" AS ");
        group += (group.empty() ? "" : ", ") + (as == std::string::npos ? expr : expr.substr(0, as));
      }
      switch (fr) {
        case From::JoinFirst: {
          std::string on;
          for (size_t k = 0; k < keys.size(); ++k)
            on += (k ? " AND " : "") + std::string("u.uk") + t.cols[size_t(keys[k].base)].logical + " = " + qual(q.empty() ? "" : "a", keys[k].label);
          from += " LEFT JOIN u ON " + on;
          break;
        }
        case From::JoinSecond: from = "c JOIN " + from + " ON c.cid = 1"; break;
        case From::SelfKeyFirst:
        case From::SelfBothKeys:
        case From::SelfKeySecond: {
          std::string on;
          for (size_t k = 0; k < keys.size(); ++k) on += (k ? " AND " : "") + std::string("b.") + W(keys[k].label) + " = a." + W(keys[k].label);
          from = fr == From::SelfKeySecond ? tref + " b LEFT JOIN " + tref + " a ON " + on
                                           : tref + " a LEFT JOIN " + tref + " b ON " + on;
          break;
        }
        default: break;
      }
      std::string order;
      for (const Exposed& k : keys) order += (order.empty() ? "" : ", ") + qual(instance, k.label);
      Sql = std::string(fr == From::Cte || fr == From::CteRenamed ? "WITH s AS (" + innerSql + ") " : "") + "SELECT " +
            (fr == From::Distinct ? "DISTINCT " : "") + list + " FROM " + from +
            (fr == From::GroupBy || fr == From::Aggregate ? " GROUP BY " + group : "") + " ORDER BY " + order;
    }

    // What TargetTable says.
    switch (Target()) {
      case Tt::None: break;
      case Tt::Right: TargetText = fr == From::View || fr == From::ViewRenamed ? "v" : tref; break;
      case Tt::Wrong: TargetText = "w"; break;
      case Tt::Namesake:
        TargetText = F.Pg && Chance(50) ? Q(Tables[2].name) : Written(Tables[size_t(Twin)]);
        break;
    }
    // A PostgreSQL view's key, by the labels that stand for the table's key.
    if (Has(dKeyed))
      for (const ResCol& r : Res)
        if (r.base >= 0 && t.cols[size_t(r.base)].key && r.label != "name2") PrimaryCols.push_back(r.label);
    Decide();
  }

  // ---------------------------------------------------------------- what the shape allows
  // ShapeW: whether a write of the shape may change its target at all (an insert needs no key);
  // RowW: whether a read row can be proven (its key).
  Expect ShapeW = Expect::Refuse, RowW = Expect::Refuse, InsertW = Expect::Refuse;
  void Decide() {
    const From fr = Fr();
    const bool multi = fr >= From::JoinFirst && fr <= From::SelfBothKeys;
    switch (fr) {
      case From::Single:
      case From::Qualified:
      case From::JoinFirst:
      case From::JoinSecond:
      case From::SelfKeyFirst:
      case From::SelfKeySecond: ShapeW = Expect::Succeed; break;
      case From::View:
      case From::ViewRenamed: ShapeW = F.Pg ? Expect::Either : Expect::Refuse; break;
      default: ShapeW = Expect::Refuse;
    }
    if (Target() == Tt::Wrong || Target() == Tt::Namesake) ShapeW = Expect::Refuse;
    const bool keySelected = !Has(dOmit) && Key() != KeyKind::None;
    if (ShapeW != Expect::Refuse && multi) {
      // A join's target is the instance whose whole key it selects.
      if (Key() == KeyKind::None || !keySelected) ShapeW = Expect::Refuse;
      else if (Key() == KeyKind::Unique) ShapeW = Worst(ShapeW, Expect::Either);
    }
    Expect key = Expect::Succeed;
    switch (Key()) {
      case KeyKind::Num: key = F.Pg ? Expect::Succeed : Expect::Refuse; break;
      case KeyKind::Ts: key = F.Pg ? Expect::Succeed : Expect::Either; break;
      case KeyKind::Real: key = F.Pg ? Expect::Either : Expect::Refuse; break;
      case KeyKind::Unique: key = Expect::Either; break;
      default: break;
    }
    // No key in the result or in the table: only PostgreSQL's own operation on the cursor's
    // row could write it.
    if (!keySelected || Key() == KeyKind::None) key = F.Pg && M() == Mode::Direct ? Expect::Either : Expect::Refuse;
    RowW = Worst(ShapeW, key);
    InsertW = ShapeW;
    if (InsertW == Expect::Succeed && !F.Pg && (Key() == KeyKind::Num || Key() == KeyKind::Real || Key() == KeyKind::Ts))
      InsertW = Expect::Either;
  }

  // ---------------------------------------------------------------- the data set and its model
  struct Rec {
    int tab = 0;      // the model table of the record's row
    int rid = -1;     // its row; -1 for a record inserted under cached updates
    Values vals;      // what the record holds
    Values orig;      // the row as read (the key of its next write)
    int status = 0;   // cached updates: 0 unchanged, 1 modified, 2 inserted
    int changed = 0;  // cached updates: when a modified record was first changed
    bool triggered = false;  // a trigger moved its inserted key: it shows the key given or the one stored
    bool poisoned = false;   // cached updates: it holds a change no write may make
  };
  // The data set applies its deletes in the order their records were first changed (the
  // order of its saved copies), not the order of the deletes.
  struct PendingDelete {
    int tab;
    int rid;
    Values orig;
    int changed;
  };

  Table& T() { return Tables[size_t(Target_)]; }
  const Table& T() const { return Tables[size_t(Target_)]; }
  const std::vector<Col>& Cols() const { return T().cols; }
  // A key that a row of the target or another record shown holds: under cached updates a
  // record's pending key is in no row yet, and a second record given it clashes at the apply.
  bool KeyInUse(const Values& v, size_t Except = SIZE_MAX) {
    if (KeyTaken(T(), v, Except < View.size() ? View[Except].rid : -1)) return true;
    for (size_t j = 0; j < View.size(); ++j)
      if (j != Except && SameKey(Cols(), View[j].vals, v)) return true;
    return false;
  }
  // The key a trigger stores for v.
  Values Moved(Values v) const {
    if (Has(dTrigger)) v[0] = std::to_string(std::stoll(v[0]) + 1000);
    return v;
  }

  bool Less(const Values& a, const Values& b) const {
    for (size_t i = 0; i < Cols().size(); ++i) {
      const Col& c = Cols()[i];
      if (!(c.key || (IsSetOp() && c.logical == "qty")) || a[i] == b[i]) continue;
      if (a[i] == kNull || b[i] == kNull) return b[i] == kNull;
      if (c.ty == Ty::Int || c.ty == Ty::Num || c.ty == Ty::Real) return NumValue(a[i]) < NumValue(b[i]);
      return a[i] < b[i];  // bytes; timestamps in their fixed form
    }
    return false;
  }
  bool IsSetOp() const { return Fr() >= From::UnionAll && Fr() <= From::Except; }
  // The query's result over the model, in its order.
  std::vector<Rec> QueryModel() const {
    std::vector<Rec> v;
    const int qty = ColIndex("qty");
    const auto add = [&](int tab, const std::function<bool(const Values&)>& keep) {
      for (const auto& [rid, r] : Tables[size_t(tab)].rows)
        if (keep(r)) v.push_back({tab, rid, r, r});
    };
    const auto qtyIs = [&](const Values& r, bool low) {
      return r[size_t(qty)] != kNull && (std::stoi(r[size_t(qty)]) < 500) == low;
    };
    switch (Fr()) {
      case From::UnionAll:
      case From::Union:
        add(Target_, [&](const Values& r) { return qtyIs(r, true); });
        add(Twin, [&](const Values& r) { return qtyIs(r, false); });
        break;
      case From::Except: add(Target_, [&](const Values& r) { return r[size_t(qty)] != kNull; }); break;
      default: add(Target_, [](const Values&) { return true; });
    }
    std::stable_sort(v.begin(), v.end(), [&](const Rec& a, const Rec& b) { return Less(a.vals, b.vals); });
    return v;
  }

  bool OpenDataSet() {
    auto* q = new TODQuery(F.Owner.get());
    q->SetHdbc(F.Dbc);
    q->SetCached(M() != Mode::Direct);
    q->SetSQL(Sql);
    q->SetEditable(true);
    if (M() == Mode::CachedUpdates) q->SetCachedUpdates(true);
    if (!TargetText.empty()) q->hStmt()->Target()->SetTargetTable(TargetText);
    for (const std::string& k : PrimaryCols) q->hStmt()->Target()->PrimaryCols()->Add(k);
    D = q;
    try {
      D->Open();
    } catch (const std::exception& e) {
      // PostgreSQL's driver opens no scrolling server cursor over a CTE (no bookmarks) or a view
      // (no ctid): such results are read in cached mode only.
      const std::string m = e.what();
      const bool cteOrView = Fr() >= From::Cte && Fr() <= From::ViewRenamed;
      if (F.Pg && M() == Mode::Direct && cteOrView &&
          (m.find("set Cached") != std::string::npos || m.find("ctid") != std::string::npos)) {
        Note("not opened in direct mode: " + m);
        return false;
      }
      Fail("open raised: " + m);
      return false;
    }
    View = QueryModel();
    Deletes.clear();
    return true;
  }
  void Reopen() {
    try {
      D->Close();
      D->Open();
    } catch (const std::exception& e) {
      Fail(std::string("open raised: ") + e.what());
      return;
    }
    View = QueryModel();
    Deletes.clear();
  }

  // ---------------------------------------------------------------- checks
  std::string Describe() const {
    std::ostringstream s;
    s << "seed " << Seed << " on " << (F.Pg ? "PostgreSQL" : "SQLite") << "\n  shape: " << ShapeText()
      << "\n  query: " << Sql;
    if (!TargetText.empty()) s << "\n  TargetTable: " << TargetText;
    if (!PrimaryCols.empty()) {
      s << "\n  PrimaryCols:";
      for (const std::string& k : PrimaryCols) s << " " << k;
    }
    s << "\n  steps:\n";
    for (const std::string& l : Log) s << "    " << l << "\n";
    return s.str();
  }
  void Fail(const std::string& what) {
    if (Failed) return;
    Failed = true;
    ADD_FAILURE() << "step " << Step << ": " << what << "\n" << Describe() << "  reproduce: ZELKOR_WRITEMODEL_SEED=" << Seed
                  << " ZELKOR_WRITEMODEL_STEPS=" << Step << " ZELKOR_WRITEMODEL_SHAPE=" << ShapeText()
                  << (EarlyDates ? "" : " ZELKOR_WRITEMODEL_EARLY_DATES=0") << " build/test/tests/odbc/odbc_tests --gtest_filter="
                  << (F.Pg ? "ServerStmt" : "OdbcStmt") << ".RandomWritesAgreeWithTheModel";
  }
  void Note(const std::string& l) {
    Log.push_back(std::to_string(Step) + ": " + l);
    if (Verbose) std::fprintf(stderr, "    %s\n", Log.back().c_str());
  }

  static std::string RowText(const Values& v) {
    std::string s = "(";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + (v[i].size() > 24 ? v[i].substr(0, 24) + "..." : "'" + v[i] + "'");
    return s + ")";
  }
  Db ModelDb() const {
    Db db;
    for (const Table& t : Tables) {
      auto& rows = db[Quoted(t)];
      for (const auto& [rid, r] : t.rows) rows.push_back(r);
      std::sort(rows.begin(), rows.end());
    }
    return db;
  }
  Db ReadDb() {
    Db db;
    for (const Table& t : Tables) {
      std::string sql = "SELECT ";
      for (size_t i = 0; i < t.cols.size(); ++i) sql += (i ? ", " : "") + ReadExpr(t.cols[i]);
      auto rows = Raw->Query(sql + " FROM " + Quoted(t));
      for (auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) r[i] = Norm(t.cols[i].ty, r[i]);
      std::sort(rows.begin(), rows.end());
      db[Quoted(t)] = rows;
    }
    return db;
  }
  static std::string DiffText(const Db& want, const Db& got) {
    std::ostringstream s;
    for (const auto& [name, rows] : want) {
      const auto& g = got.at(name);
      for (const auto& r : rows)
        if (std::find(g.begin(), g.end(), r) == g.end()) s << "    " << name << " lacks " << RowText(r) << "\n";
      for (const auto& r : g)
        if (std::find(rows.begin(), rows.end(), r) == rows.end()) s << "    " << name << " has   " << RowText(r) << "\n";
    }
    return s.str();
  }
  bool CheckDb(const std::string& when) {
    Db got;
    try {
      got = ReadDb();
    } catch (const std::exception& e) {
      Fail(std::string("reading the database failed: ") + e.what());
      return false;
    }
    Db want = ModelDb();
    if (got != want) Fail("the database differs from the model " + when + ":\n" + DiffText(want, got));
    return !Failed;
  }

  // The field shows the model's value as the data set reads it: text trimmed at the end and cut
  // to its size, numbers and times to the field's precision.
  static bool Shows(TField* f, const Col& c, const std::string& v, std::string& why) {
    if (v == kNull || f->IsNull()) {
      if ((v == kNull) == f->IsNull()) return true;
      why = f->IsNull() ? "NULL" : "'" + f->AsString() + "'";
      return false;
    }
    bool ok = true;
    switch (c.ty) {
      case Ty::Int: ok = f->AsString() == v; break;
      // An unbounded text is a memo field, which the data set does not trim.
      case Ty::Text: ok = c.size ? f->AsString() == RTrim(v.substr(0, size_t(c.size))) : RTrim(f->AsString()) == RTrim(v); break;
      case Ty::Memo: ok = RTrim(f->AsString()) == RTrim(v); break;
      case Ty::Num:
      case Ty::Real: {
        double want = std::strtod(v.c_str(), nullptr);
        ok = std::fabs(f->AsFloat() - want) <= 1e-9 * std::max(1.0, std::fabs(want));
        break;
      }
      case Ty::Ts: ok = std::fabs(f->AsDateTime() - TsValue(v)) < 1.5 / 86400e3; break;
      case Ty::Date: {
        int y, mo, d, fy, fm, fd;
        std::sscanf(v.c_str(), "%d-%d-%d", &y, &mo, &d);
        DecodeDate(f->AsDateTime(), fy, fm, fd);
        ok = y == fy && mo == fm && d == fd;
        break;
      }
      case Ty::Bin: ok = f->AsString() == Unhex(v); break;
    }
    if (!ok) why = c.ty == Ty::Bin ? Hex(f->AsString()) : "'" + f->AsString() + "'";
    return ok;
  }
  // Assigning what the field already shows changes nothing the data set can see (a key 'ab  '
  // shown as 'ab' and assigned 'ab'): the model makes no such edit.
  static bool SameAsShown(const Col& c, const std::string& was, const std::string& v) {
    if (was == kNull || v == kNull) return was == v;
    switch (c.ty) {
      case Ty::Text: return c.size ? v == RTrim(was.substr(0, size_t(c.size))) : RTrim(v) == RTrim(was);
      case Ty::Memo: return RTrim(v) == RTrim(was);
      case Ty::Num:
      case Ty::Real: return std::strtod(v.c_str(), nullptr) == std::strtod(was.c_str(), nullptr);
      default: return v == was;
    }
  }
  // The data set's current record is the model's record i.
  bool CheckRecord(size_t i, const std::string& when) {
    const Rec& rec = View[i];
    for (const ResCol& r : Res) {
      if (r.base < 0) continue;
      TField* f = D->FindField(r.label);
      if (!f) {
        Fail("no field " + r.label);
        return false;
      }
      const Col& c = Tables[size_t(rec.tab)].cols[size_t(r.base)];
      std::string why;
      if (!Shows(f, c, rec.vals[size_t(r.base)], why) &&
          !(rec.triggered && c.key && Shows(f, c, rec.orig[size_t(r.base)], why))) {
        Fail(when + ": record " + std::to_string(i) + " shows " + r.label + " = " + why + ", the model " +
             RowText({rec.vals[size_t(r.base)]}));
        return false;
      }
    }
    return true;
  }
  bool CheckView(const std::string& when) {
    try {
      D->First();
      for (size_t i = 0; i < View.size(); ++i) {
        if (D->Eof()) {
          Fail(when + ": the data set ends after " + std::to_string(i) + " records, the model has " +
               std::to_string(View.size()));
          return false;
        }
        if (!CheckRecord(i, when)) return false;
        D->Next();
      }
      if (!D->Eof()) Fail(when + ": the data set shows more records than the model's " + std::to_string(View.size()));
    } catch (const std::exception& e) {
      Fail(when + ": reading the data set raised: " + e.what());
    }
    return !Failed;
  }
  // Moves to record i and checks that it is the model's.
  bool GoTo(size_t i) {
    try {
      D->First();
      if (i > 0) D->MoveBy(int(i));
    } catch (const std::exception& e) {
      Fail(std::string("moving raised: ") + e.what());
      return false;
    }
    return CheckRecord(i, "moving to it");
  }

  // ---------------------------------------------------------------- outcomes
  // Keys the model lets the library refuse besides the shape's: a decimal of more digits than a
  // double holds (the driver gives the data set's numeric field a double), or one that another
  // row's key reads as too; SQLite text longer than its declared size (its field holds it cut).
  bool ExactKey(const Rec& r) const {
    const Table& t = Tables[size_t(r.tab)];
    for (size_t i = 0; i < t.cols.size(); ++i) {
      const Col& c = t.cols[i];
      const std::string& v = r.orig[i];
      if (!c.key) continue;
      if (c.ty == Ty::Num && std::count_if(v.begin(), v.end(), ::isdigit) > 15) return false;
      if (c.ty == Ty::Num)
        for (const auto& [id, other] : t.rows)
          if (other[i] != v && other[i] != kNull && std::strtod(other[i].c_str(), nullptr) == std::strtod(v.c_str(), nullptr))
            return false;
      if (c.ty == Ty::Text && c.size && int(v.size()) > c.size) return false;
    }
    return true;
  }
  // An update or delete of the row record r was read from.
  Expect WriteOf(const Rec& r) const {
    if (r.tab != Target_) return Expect::Refuse;  // a set operation's row of the namesake
    Expect e = RowW;
    if (!ExactKey(r) || r.triggered) e = Worst(e, Expect::Either);
    return e;
  }
  // A post or delete under cached updates only keeps the change: it may refuse what it cannot
  // write later, and must keep what it can.
  Expect KeepOf(const Rec& r) const {
    if (r.status == 2) return InsertW == Expect::Succeed ? Expect::Succeed : Expect::Either;
    return WriteOf(r) == Expect::Succeed ? Expect::Succeed : Expect::Either;
  }
  // The database after a step that wrote (Applied) or that was refused (nothing changed).
  bool Judge(const std::string& what, Expect e, bool raised, const std::string& message,
             const std::vector<Table>& before) {
    Note(what + (raised ? " -> refused: " + message : " -> done"));
    if (raised) Tables = before;
    // A refusal that changed the database is the worse fault: looked at first.
    if (!CheckDb(raised ? "after a refused step" : "after the write")) return false;
    if (raised && e == Expect::Succeed) {
      Fail(what + " raised (the database unchanged): " + message);
      return false;
    }
    if (!raised && e == Expect::Refuse) {
      Fail(what + " was not refused");
      return false;
    }
    // A failed statement ends the open server cursor of PostgreSQL's driver: the data set says
    // so at its next read, and is opened again.
    if (raised && F.Pg && M() == Mode::Direct) {
      Note("open again after the refused step");
      Reopen();
      return CheckView("reopened after the refused step");
    }
    return true;
  }

  template <class Body>
  bool Try(Body&& body, std::string& message) {
    try {
      body();
      return false;
    } catch (const std::exception& e) {
      message = e.what();
    }
    try {
      if (D->State() == dsEdit || D->State() == dsInsert) D->Cancel();
    } catch (const std::exception& e) {
      message += std::string(" (and Cancel raised: ") + e.what() + ")";
    }
    return true;
  }

  static void Assign(TField* f, const Col& c, const std::string& v) {
    if (v == kNull) return f->Clear();
    switch (c.ty) {
      case Ty::Int: f->SetAsInteger(std::stoi(v)); break;
      case Ty::Num:
      case Ty::Real: f->SetAsFloat(std::strtod(v.c_str(), nullptr)); break;
      case Ty::Ts: f->SetAsDateTime(TsValue(v)); break;
      case Ty::Date: f->SetAsDateTime(TsValue(v + " 00:00:00.000000")); break;
      case Ty::Bin: f->SetAsString(Unhex(v)); break;
      default: f->SetAsString(v); break;
    }
  }
  // The model's row after a write of the columns a record changed from Before to After.
  void WriteRow(const Rec& r, const Values& Before, const Values& After) {
    Values& row = Tables[size_t(r.tab)].rows.at(r.rid);
    for (const ResCol& c : Res)
      if (c.base >= 0 && Before[size_t(c.base)] != After[size_t(c.base)]) row[size_t(c.base)] = After[size_t(c.base)];
  }
  // The result columns that show base column b.
  std::vector<const ResCol*> ShowsOf(int b) const {
    std::vector<const ResCol*> v;
    for (const ResCol& r : Res)
      if (r.base == b && r.writable) v.push_back(&r);
    return v;
  }

  // ---------------------------------------------------------------- steps
  void RandomStep() {
    if (View.empty()) {
      if (Chance(20)) return StepEditNoRecord();
      if (Chance(70)) return StepInsert();
    }
    int r = Pick(100);
    if (r < 22) return StepEdit(false);
    if (r < 32) return StepEdit(true);
    if (r < 37) return StepEditLong();
    if (r < 46) return StepInsert();
    if (r < 55) return StepDelete();
    if (r < 63) return StepScroll();
    if (r < 69) return StepCancel();
    if (r < 73) return StepCloseReopen();
    if (M() == Mode::CachedUpdates) {
      if (r < 86) return StepApply(false);
      if (r < 93) return StepApply(true);
      return StepRevert();
    }
    if (r < 88) return StepExternalChange();
    return StepEdit(false, true);
  }

  // An edit of one column: a key column, any other column (of the target or not), or qty set
  // to a value its check refuses. A column selected twice is given its value in both result
  // columns, the same or (refused) two different ones.
  void StepEdit(bool key, bool poison = false) {
    if (View.empty()) return;
    size_t i = size_t(Pick(int(View.size())));
    std::vector<size_t> cand;
    const int qty = ColIndex("qty");
    for (size_t c = 0; c < Res.size(); ++c) {
      bool isKey = Res[c].base >= 0 && Cols()[size_t(Res[c].base)].key;
      if (poison ? Res[c].base == qty && Res[c].writable : isKey == key) cand.push_back(c);
    }
    if (cand.empty()) return;
    const ResCol& rc = Res[OneOf(cand)];
    if (!GoTo(i)) return;
    Rec& rec = View[i];
    std::string v;
    Values vals = rec.vals;
    std::vector<std::pair<const ResCol*, std::string>> assigned;
    bool twoValues = false;
    if (rc.base < 0) {
      v = rc.label == "bname" ? "b" : "9";
      assigned.push_back({&rc, v});
    } else {
      const Col& c = Tables[size_t(rec.tab)].cols[size_t(rc.base)];
      const std::string& was = rec.vals[size_t(rc.base)];
      const auto usable = [&] { return !SameAsShown(c, was, v) && (!c.key || !KeyInUse(vals, i)); };
      for (int tries = 0; tries < 50; ++tries) {
        v = c.key ? ExactKeyPart(c) : poison ? "-1" : (Chance(10) ? kNull : RandomValue(c, true));
        vals[size_t(rc.base)] = v;
        if (usable()) break;
      }
      if (!usable()) return;
      for (const ResCol* s : ShowsOf(rc.base)) assigned.push_back({s, v});
      if (assigned.empty()) assigned.push_back({&rc, v});
      // Two values of one column (not under cached updates, whose record would show both).
      if (assigned.size() > 1 && c.ty == Ty::Text && Chance(30) && M() != Mode::CachedUpdates) {
        twoValues = true;
        assigned.back().second = v + "x";
      }
    }
    Expect e;
    if (twoValues || (rc.assignRefused && M() == Mode::CachedUpdates)) e = Expect::Refuse;
    else if (M() == Mode::CachedUpdates) e = rc.writable ? KeepOf(rec) : Expect::Either;
    else if (!rc.writable || poison) e = Expect::Refuse;
    else e = WriteOf(rec);
    std::vector<Table> before = Tables;
    std::string what = "edit record " + std::to_string(i) + " " + RowText(rec.orig) + ":";
    for (const auto& [r, value] : assigned) what += " " + r->label + " := " + RowText({value});
    std::string msg;
    bool raised = Try([&] {
      D->Edit();
      for (const auto& [r, value] : assigned)
        Assign(D->FieldByName(r->label), r->base >= 0 ? Cols()[size_t(r->base)] : Col{"x", Ty::Text, 0, false, "x"}, value);
      D->Post();
    }, msg);
    if (!raised) {
      if (M() == Mode::CachedUpdates) {
        if (rec.status == 0) {
          rec.status = 1;
          rec.changed = ++Changes;
        }
        // Kept, but no write may make it: the apply must refuse it.
        if (!rc.writable || twoValues || poison) rec.poisoned = true;
      } else {
        WriteRow(rec, rec.vals, vals);
        rec.orig = Tables[size_t(rec.tab)].rows.at(rec.rid);
        if (IsKey(rc)) rec.triggered = false;
      }
      if (rc.writable && !twoValues) rec.vals = vals;
    }
    if (!Judge(what, e, raised, msg, before)) return;
    try {
      D->First();
      D->MoveBy(int(i));
    } catch (const std::exception& ex) {
      return Fail(std::string("moving raised: ") + ex.what());
    }
    CheckRecord(i, raised ? "after the refused edit" : "after the edit");
  }
  bool IsKey(const ResCol& rc) const { return rc.base >= 0 && Cols()[size_t(rc.base)].key; }

  // A value longer than its bounded column: refused, naming the column.
  void StepEditLong() {
    if (View.empty()) return;
    std::vector<size_t> cand;
    for (size_t c = 0; c < Res.size(); ++c)
      if (Res[c].base >= 0 && Cols()[size_t(Res[c].base)].ty == Ty::Text && Cols()[size_t(Res[c].base)].size > 0)
        cand.push_back(c);
    if (cand.empty()) return;
    const ResCol& rc = Res[OneOf(cand)];
    const Col& c = Cols()[size_t(rc.base)];
    size_t i = size_t(Pick(int(View.size())));
    if (!GoTo(i)) return;
    const std::string v = TextOf(c.size + 1 + Pick(5));
    std::vector<const ResCol*> assigned = ShowsOf(rc.base);
    if (assigned.empty()) assigned.push_back(&rc);
    std::vector<Table> before = Tables;
    std::string msg;
    bool raised = Try([&] {
      D->Edit();
      for (const ResCol* r : assigned) Assign(D->FieldByName(r->label), c, v);
      D->Post();
    }, msg);
    if (!raised && M() == Mode::CachedUpdates) {
      if (View[i].status == 0) {
        View[i].status = 1;
        View[i].changed = ++Changes;
      }
      View[i].poisoned = true;
    }
    if (!Judge("edit record " + std::to_string(i) + ": " + rc.label + " := a text of " + std::to_string(v.size()) +
                   " characters, its column holds " + std::to_string(c.size),
               Expect::Refuse, raised, msg, before))
      return;
    // The refusal names the column, as the result or the table names it (where no other
    // refusal may come first).
    if (WriteOf(View[i]) == Expect::Succeed && rc.writable && msg.find(rc.label) == std::string::npos &&
        msg.find(c.name) == std::string::npos)
      Fail("the refusal of a value too long for " + rc.label + " does not name it: " + msg);
  }

  // Edit with no record raises; it never turns into an insert.
  void StepEditNoRecord() {
    std::vector<Table> before = Tables;
    std::string msg;
    const bool raised = Try([&] { D->Edit(); }, msg);
    const bool browsing = D->State() == dsBrowse;
    std::string post;
    if (!raised) Try([&] { D->Post(); }, post);
    Judge("edit with no record", Expect::Refuse, raised, msg, before);
    if (!Failed && !browsing) Fail("Edit with no record left the data set in another state than browsing");
  }

  void StepInsert() {
    if (Has(dOmit)) return;  // no key to give
    size_t i = View.empty() ? 0 : size_t(Pick(int(View.size())));
    if (!View.empty() && !GoTo(i)) return;
    Values vals(Cols().size(), kNull);
    const auto free = [&] { return !KeyInUse(vals) && !KeyInUse(Moved(vals)); };
    for (int tries = 0; tries < 50; ++tries) {
      for (size_t c = 0; c < Cols().size(); ++c)
        if (Cols()[c].key) vals[c] = ExactKeyPart(Cols()[c]);
      if (free()) break;
    }
    if (!free()) return;
    for (const ResCol& r : Res)
      if (r.base >= 0 && r.writable && !Cols()[size_t(r.base)].key && Chance(80))
        vals[size_t(r.base)] = RandomValue(Cols()[size_t(r.base)], true);
    std::vector<Table> before = Tables;
    std::string msg;
    bool raised = Try([&] {
      D->Insert();
      for (const ResCol& r : Res)
        if (r.base >= 0 && r.writable && vals[size_t(r.base)] != kNull) Assign(D->FieldByName(r.label), Cols()[size_t(r.base)], vals[size_t(r.base)]);
      D->Post();
    }, msg);
    const Values stored = Moved(vals);
    int rid = -1;
    if (!raised && M() != Mode::CachedUpdates) T().rows[rid = NextRid++] = stored;
    const Expect e = M() == Mode::CachedUpdates ? (InsertW == Expect::Refuse ? Expect::Either : InsertW) : InsertW;
    if (!Judge("insert " + RowText(vals) + " at record " + std::to_string(i), e, raised, msg, before)) return;
    if (raised) return;
    if (M() == Mode::CachedUpdates) {
      Rec r{Target_, -1, vals, vals, 2};
      r.poisoned = InsertW == Expect::Refuse;
      View.insert(View.begin() + long(i), r);
      CheckView("after the insert");
    } else if (M() == Mode::Cached && InsertW == Expect::Succeed && Chance(50)) {
      // The record stays where it was inserted, as posted.
      Rec r{Target_, rid, vals, stored, 0};
      r.triggered = Has(dTrigger);
      View.insert(View.begin() + long(i), r);
      CheckView("after the insert");
    } else if (M() == Mode::Direct && !F.Pg && InsertW == Expect::Succeed && Chance(50)) {
      // SQLite's static cursor does not show the rows it added itself.
      CheckView("after the insert");
    } else {
      Reopen();
      CheckView("reopened after the insert");
    }
  }

  void StepDelete() {
    if (View.empty()) return;
    size_t i = size_t(Pick(int(View.size())));
    if (!GoTo(i)) return;
    Rec rec = View[i];
    Expect e = M() == Mode::CachedUpdates ? KeepOf(rec) : WriteOf(rec);
    std::vector<Table> before = Tables;
    std::string msg;
    bool raised = Try([&] { D->Delete(); }, msg);
    if (!raised) {
      if (M() != Mode::CachedUpdates) Tables[size_t(rec.tab)].rows.erase(rec.rid);
      else if (rec.status != 2) Deletes.push_back({rec.tab, rec.rid, rec.orig, rec.status == 1 ? rec.changed : ++Changes});
      View.erase(View.begin() + long(i));
    }
    if (Judge("delete record " + std::to_string(i) + " " + RowText(rec.orig), e, raised, msg, before))
      CheckView(raised ? "after the refused delete" : "after the delete");
  }

  void StepScroll() {
    if (View.empty()) return;
    int n = int(View.size()), at = 0;
    std::string moves;
    try {
      D->First();
      for (int k = 0; k < 4; ++k) {
        int r = Pick(4);
        if (r == 0) {
          D->Last();
          at = n - 1;
          moves += " last";
        } else if (r == 1) {
          D->First();
          at = 0;
          moves += " first";
        } else {
          int by = Pick(2 * n + 1) - n;
          D->MoveBy(by);
          at = std::clamp(at + by, 0, n - 1);
          moves += " by " + std::to_string(by);
        }
      }
    } catch (const std::exception& e) {
      return Fail(std::string("scrolling raised: ") + e.what());
    }
    Note("scroll" + moves);
    CheckRecord(size_t(at), "after scrolling");
  }

  // An edit given up: nothing is written, and the record shows what it showed. A field that
  // refuses the value (a read-only column) may raise at the assignment.
  void StepCancel() {
    if (View.empty()) return;
    size_t i = size_t(Pick(int(View.size())));
    std::vector<size_t> cand;
    for (size_t c = 0; c < Res.size(); ++c)
      if (Res[c].base >= 0) cand.push_back(c);
    if (cand.empty()) return;
    const ResCol& rc = Res[OneOf(cand)];
    if (!GoTo(i)) return;
    std::string v = RandomValue(Cols()[size_t(rc.base)], true);
    if (Cols()[size_t(rc.base)].ty == Ty::Text && Cols()[size_t(rc.base)].size) v = v.substr(0, size_t(Cols()[size_t(rc.base)].size));
    Note("edit record " + std::to_string(i) + ": " + rc.label + " := " + RowText({v}) + ", cancel");
    try {
      D->Edit();
      try {
        Assign(D->FieldByName(rc.label), Cols()[size_t(rc.base)], v);
      } catch (const std::exception& e) {
        if (rc.writable && ShapeW == Expect::Succeed) throw;
        Note("  the assignment raised: " + std::string(e.what()));
      }
      D->Cancel();
    } catch (const std::exception& e) {
      return Fail(std::string("edit and cancel raised: ") + e.what());
    }
    if (CheckDb("after the cancel")) CheckRecord(i, "after the cancel");
  }

  void StepCloseReopen() {
    Note("close and open again");
    Reopen();
    CheckView("reopened");
  }

  // Another connection changes a row; the data set refreshes that record, first perhaps a
  // neighbour's.
  void StepExternalChange() {
    if (View.empty()) return;
    size_t i = size_t(Pick(int(View.size())));
    Rec& rec = View[i];
    Table& t = Tables[size_t(rec.tab)];
    Values& row = t.rows.at(rec.rid);
    int qty = ColIndex("qty"), name = ColIndex("name");
    row[size_t(qty)] = std::to_string(Pick(1000));
    row[size_t(name)] = RandomText(20, true);
    std::string where = ExactWhere(t, row);
    if (where.empty()) return Fail("the other connection finds no row " + RowText(rec.orig));
    Raw->Exec("UPDATE " + Quoted(t) + " SET " + Q(t.cols[size_t(qty)].name) + " = " + row[size_t(qty)] + ", " +
              Q(t.cols[size_t(name)].name) + " = '" + row[size_t(name)] + "' WHERE " + where);
    Note("another connection sets qty, name of " + RowText(rec.orig) + " to " + row[size_t(qty)] + ", '" +
         row[size_t(name)] + "'");
    if (!CheckDb("after the other connection's change")) return;
    std::vector<size_t> order;
    if (View.size() > 1 && Chance(50)) order.push_back((i + 1 + size_t(Pick(int(View.size()) - 1))) % View.size());
    order.push_back(i);
    for (size_t j : order) {
      if (!GoTo(j)) return;
      std::string msg;
      bool raised = Try([&] { D->Refresh(); }, msg);
      Note("refresh record " + std::to_string(j) + (raised ? " -> refused: " + msg : ""));
      if (raised && WriteOf(View[j]) == Expect::Succeed) return Fail("refresh raised: " + msg);
      if (!CheckDb("after the refresh")) return;
      // A refresh that did not raise must show the record's own row, also where it might have.
      if (raised) {
        Reopen();  // a record left stale; start from what the database holds
        CheckView("reopened after a refused refresh");
        return;
      }
      View[j].vals = View[j].orig = Tables[size_t(View[j].tab)].rows.at(View[j].rid);
      View[j].triggered = false;
      try {
        D->First();
        D->MoveBy(int(j));
      } catch (const std::exception& e) {
        return Fail(std::string("moving raised: ") + e.what());
      }
      if (!CheckRecord(j, "after the refresh")) return;
    }
  }

  // The condition that finds a row of the model on the other connection. SQLite keeps a
  // timestamp as the text it was written as, which a literal matches only in the same form: the
  // row is found by its rowid there.
  std::string ExactWhere(const Table& t, const Values& row) {
    std::string where, keys;
    for (size_t c = 0; c < t.cols.size(); ++c)
      if (t.cols[c].key) {
        where += (where.empty() ? "" : " AND ") + Q(t.cols[c].name) + " = " + Literal(t.cols[c], row[c]);
        keys += ", " + ReadExpr(t.cols[c]);
      }
    if (F.Pg) return where;
    for (const auto& r : Raw->Query("SELECT rowid" + keys + " FROM " + Quoted(t))) {
      bool same = true;
      for (size_t c = 0, k = 1; c < t.cols.size(); ++c)
        if (t.cols[c].key && Norm(t.cols[c].ty, r[k++]) != row[c]) same = false;
      if (same) return "rowid = " + r[0];
    }
    return "";
  }

  // The writes an apply makes, in its order: deletes, inserts, updates.
  struct Write {
    std::string what;
    Expect expect;
    std::function<void()> apply;  // on the model's tables
  };
  std::vector<Write> PendingWrites() {
    std::vector<Write> w;
    std::vector<PendingDelete> deletes = Deletes;
    std::stable_sort(deletes.begin(), deletes.end(), [](const PendingDelete& a, const PendingDelete& b) { return a.changed < b.changed; });
    for (const PendingDelete& p : deletes) {
      int tab = p.tab, rid = p.rid;
      w.push_back({"delete " + RowText(p.orig), WriteOf(Rec{tab, rid, p.orig, p.orig}), [this, tab, rid] { Tables[size_t(tab)].rows.erase(rid); }});
    }
    const int qty = ColIndex("qty");
    for (const Rec& r : View)
      if (r.status == 2) {
        Values v = Moved(r.vals);
        w.push_back({"insert " + RowText(r.vals),
                     r.poisoned || r.vals[size_t(qty)] == "-1" ? Expect::Refuse : InsertW,
                     [this, v] { T().rows[NextRid++] = v; }});
      }
    for (const Rec& r : View)
      if (r.status == 1) {
        Rec copy = r;
        w.push_back({"update " + RowText(r.orig) + " to " + RowText(r.vals),
                     r.poisoned || r.vals[size_t(qty)] == "-1" ? Expect::Refuse : WriteOf(r),
                     [this, copy] { WriteRow(copy, copy.orig, copy.vals); }});
      }
    return w;
  }

  // Applies every pending change; with Failing, a record is first given a value the
  // database refuses, so that the apply stops part-way. What was written stays, the rest is
  // reverted.
  void StepApply(bool failing) {
    if (failing) {
      StepEdit(false, true);
      if (Failed) return;
    }
    std::vector<Write> writes = PendingWrites();
    std::string msg;
    bool raised = Try([&] {
      D->DeleteRecords(nullptr, true);
      D->InsertRecords(nullptr, true);
      D->UpdateRecords(nullptr, true);
    }, msg);
    Note("apply " + std::to_string(writes.size()) + " changes" + (raised ? " -> refused: " + msg : " -> done"));
    for (const Write& w : writes) Note("  pending: " + w.what);
    Db got;
    try {
      got = ReadDb();
    } catch (const std::exception& e) {
      return Fail(std::string("reading the database failed: ") + e.what());
    }
    // The database must hold the first n writes, the apply must have stopped at write n when
    // it raised, and no write before it may be one the model expects refused.
    // The longest prefix counts: a change that writes what the row holds matches either way.
    std::vector<Table> start = Tables;
    std::vector<Table> match;
    size_t n = 0;
    bool found = false;
    for (size_t k = 0;; ++k) {
      if (ModelDb() == got) {
        found = true;
        n = k;
        match = Tables;
      }
      if (k == writes.size()) break;
      writes[k].apply();
    }
    Tables = found ? match : start;
    if (!found) {
      Db want = ModelDb();
      return Fail("after the apply the database holds no prefix of the pending changes; against none applied:\n" +
                  DiffText(want, got));
    }
    for (size_t k = 0; k < n; ++k)
      if (writes[k].expect == Expect::Refuse) return Fail("apply wrote what must be refused: " + writes[k].what);
    if (!raised && n < writes.size()) return Fail("apply reported success but did not write: " + writes[n].what);
    if (raised && n == writes.size()) return Fail("apply raised after writing every pending change: " + msg);
    if (raised && writes[n].expect == Expect::Succeed)
      return Fail("apply raised with " + std::to_string(n) + " of the pending changes written; the next, " +
                  writes[n].what + ", may not fail: " + msg);
    if (!raised && !writes.empty() && D->PendingUpdates() != 0) return Fail("changes still pending after the apply");
    if (raised) {
      std::string rmsg;
      if (Try([&] {
            D->DeleteRecords(nullptr, false);
            D->InsertRecords(nullptr, false);
            D->UpdateRecords(nullptr, false);
          }, rmsg))
        return Fail("revert after the failed apply raised: " + rmsg);
      if (!CheckDb("after reverting the rest")) return;
    }
    if (D->PendingUpdates() != 0) return Fail("changes still pending: " + std::to_string(D->PendingUpdates()));
    Reopen();
    CheckView("reopened after the apply");
  }

  void StepRevert() {
    std::string msg;
    bool raised = Try([&] {
      D->DeleteRecords(nullptr, false);
      D->InsertRecords(nullptr, false);
      D->UpdateRecords(nullptr, false);
    }, msg);
    Note("revert every change");
    if (raised) return Fail("revert raised: " + msg);
    if (!CheckDb("after the revert")) return;
    if (D->PendingUpdates() != 0) return Fail("changes still pending after the revert");
    View = QueryModel();
    Deletes.clear();
    CheckView("after the revert");
  }

  StmtFixture& F;
  std::uint32_t Seed;
  int Steps;
  Shape Sh;
  bool EarlyDates = true;
  const bool Verbose = std::getenv("ZELKOR_WRITEMODEL_VERBOSE") != nullptr;
  int Step = 0;
  std::mt19937 Rng;
  std::unique_ptr<RawOdbc> Raw;
  std::vector<Table> Tables;  // the target's table, its namesakes, u, c, w
  int UTable = -1, CTable = -1, WTable = -1;
  int NextRid = 1;
  int Target_ = 0, Twin = 1;  // the target's table and its namesake in the other schema or database
  std::vector<ResCol> Res;
  std::string Sql, TargetText;
  std::vector<std::string> PrimaryCols;
  TCustomODDataSet* D = nullptr;
  std::vector<Rec> View;
  std::vector<PendingDelete> Deletes;
  int Changes = 0;
  std::vector<std::string> Log;
};

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Every seed on a connection of its own. Without a seed given, a fixed set whose shapes take
// every key, FROM shape, style, TargetTable and mode in turn.
void RunSeeds(StmtFixture& F) {
  const int steps = EnvInt("ZELKOR_WRITEMODEL_STEPS", 24);
  Shape none;
  none.fill(-1);
  if (const char* s = std::getenv("ZELKOR_WRITEMODEL_SEED"); s && *s) {
    WriteModel(F, std::uint32_t(std::stoul(s)), steps, none).Run();
    return;
  }
  const int froms = int(Dims()[dFrom].Values.size());
  for (int i = 0; i < 3 * froms; ++i) {
    if (i > 0) F.Open(F.Pg ? "PG" : "SQLITE");
    // Each round of FROM shapes shifts the key and the mode, which would otherwise repeat with
    // the shape (21 shapes, 9 keys, 3 modes).
    const int round = i / froms;
    Shape sh = none;
    sh[dKey] = (i + 3 * round) % int(Dims()[dKey].Values.size());
    sh[dFrom] = i % froms;
    sh[dStyle] = i % int(Dims()[dStyle].Values.size());
    sh[dTarget] = i % 7 < 4 ? 0 : i % 7 - 3;
    sh[dMode] = (i + round) % 3;
    WriteModel m(F, std::uint32_t(i + 1), steps, sh);
    m.Run();
    if (m.Failed && !std::getenv("ZELKOR_WRITEMODEL_ALL")) return;
  }
}

}  // namespace

STMT_BOTH(RandomWritesAgreeWithTheModel) { RunSeeds(F); }
