// Query shapes a user hands the data set, each written exactly or refused with nothing changed:
// self-joins, set operations, derived tables, views and CTEs, names that differ only by case,
// keys SQLite reads inexactly, a TargetTable that names a namesake, a trigger that changes an
// inserted key, one column selected twice, values longer than their column, unbounded text keys,
// reserved and dotted names, and Edit with no record. After every step a connection of its own
// reads every table of the database: the intended row changed, or nothing at all.
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <map>
#include <sstream>

#include "datetime.h"
#include "ovcl_fixture.h"
#include "testenv.h"

namespace {

using Rows = DataSetFixture::Rows;
enum TMode { mDirect, mCached, mCachedUpdates };

// ------------------------------------------------------------------ the whole database
// Every table of every schema (PostgreSQL) or attached database (SQLite), each row as exact
// text (SQLite: each value with its storage class, reals with 17 digits), sorted.
using Dump = std::map<std::string, std::vector<std::string>>;

class Database {
public:
  explicit Database(DataSetFixture& F) : F(F) {}

  // Attaches a database file of its own to the data set's connection (SQLite).
  void Attach(const std::string& Name) {
    const std::string sql = "ATTACH DATABASE '" + F.Env.Path(Name + ".db") + "' AS " + Name;
    F.Exec(sql);
    Attached.push_back(sql);
  }

  // A query on a connection of its own that sees the attached databases too.
  Rows Query(const std::string& Sql) const {
    RawOdbc raw(F.Pg ? "DSN=PG" : "DSN=SQLITE");
    for (const std::string& a : Attached) raw.Exec(a);
    return raw.Query(Sql);
  }

  Dump Read() const {
    RawOdbc raw(F.Pg ? "DSN=PG" : "DSN=SQLITE");
    for (const std::string& a : Attached) raw.Exec(a);
    Dump d;
    if (F.Pg) {
      for (const auto& t : raw.Query("SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema "
                                     "NOT IN ('pg_catalog', 'information_schema') AND table_type = 'BASE TABLE'"))
        d[t[0] + "." + t[1]] = Sorted(raw, "SELECT x::text FROM " + Quote(t[0]) + "." + Quote(t[1]) + " x");
      return d;
    }
    for (const auto& db : raw.Query("PRAGMA database_list")) {
      if (db[1] == "temp") continue;
      for (const auto& t : raw.Query("SELECT name FROM " + Quote(db[1]) +
                                     ".sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'")) {
        std::string row;
        for (const auto& c : raw.Query("PRAGMA " + Quote(db[1]) + ".table_info(" + Quote(t[0]) + ")")) {
          const std::string q = Quote(c[1]);
          row += (row.empty() ? "" : " || ',' || ") + ("typeof(" + q + ") || ':' || CASE typeof(" + q +
                                                       ") WHEN 'real' THEN printf('%!.17g', " + q + ") ELSE quote(" + q + ") END");
        }
        d[db[1] + "." + t[0]] = Sorted(raw, "SELECT " + row + " FROM " + Quote(db[1]) + "." + Quote(t[0]));
      }
    }
    return d;
  }

  static std::string Quote(const std::string& Name) {
    std::string q = "\"";
    for (char c : Name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  }

private:
  static std::vector<std::string> Sorted(RawOdbc& Raw, const std::string& Sql) {
    std::vector<std::string> rows;
    for (const auto& r : Raw.Query(Sql)) rows.push_back(r[0]);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  DataSetFixture& F;
  std::vector<std::string> Attached;
};

// What differs between two reads, one line per row, for the failure message.
std::string Diff(const Dump& Before, const Dump& Now) {
  std::ostringstream s;
  std::map<std::string, int> names;
  for (const auto& [t, r] : Before) names[t] |= 1;
  for (const auto& [t, r] : Now) names[t] |= 2;
  for (const auto& [t, in] : names) {
    const std::vector<std::string> none;
    const auto& b = in & 1 ? Before.at(t) : none;
    const auto& n = in & 2 ? Now.at(t) : none;
    for (const auto& r : b)
      if (std::find(n.begin(), n.end(), r) == n.end()) s << "\n  " << t << " lost " << r;
    for (const auto& r : n)
      if (std::find(b.begin(), b.end(), r) == b.end()) s << "\n  " << t << " got  " << r;
  }
  return s.str();
}

// No table but Except (schema- or database-qualified, "" for none) changed.
void ExpectUnchangedBut(const Dump& Before, const Dump& Now, const std::string& Except = "") {
  Dump b = Before, n = Now;
  b.erase(Except);
  n.erase(Except);
  EXPECT_TRUE(b == n) << "tables changed that the step may not touch:" << Diff(b, n);
}

// ------------------------------------------------------------------ the data set and its steps
TODQuery* OpenQuery(DataSetFixture& F, const std::string& Sql, TMode M,
                    const std::function<void(TODQuery*)>& Setup = nullptr) {
  auto* q = new TODQuery(F.Owner.get());
  q->SetHdbc(F.Dbc);
  q->SetCached(M != mDirect);
  q->SetSQL(Sql);
  q->SetEditable(true);
  if (M == mCachedUpdates) q->SetCachedUpdates(true);
  if (Setup) Setup(q);
  q->Open();
  return q;
}

void ApplyAll(TCustomODDataSet* D) {
  D->DeleteRecords(nullptr, true);
  D->InsertRecords(nullptr, true);
  D->UpdateRecords(nullptr, true);
}

struct Outcome {
  bool Raised = false;
  std::string Message;
};

// Runs Op and, under cached updates, applies what it kept. After a raise the data set is put
// back as it was read: the edit cancelled, pending changes reverted, opened again (a failed
// write ends PostgreSQL's server cursor).
Outcome Attempt(TCustomODDataSet* D, TMode M, const std::function<void()>& Op) {
  Outcome o;
  try {
    Op();
    if (M == mCachedUpdates) ApplyAll(D);
    return o;
  } catch (const std::exception& e) {
    o.Raised = true;
    o.Message = e.what();
  }
  try {
    if (D->State() == dsEdit || D->State() == dsInsert) D->Cancel();
  } catch (const std::exception&) {
  }
  if (M == mCachedUpdates) try {
      D->DeleteRecords(nullptr, false);
      D->InsertRecords(nullptr, false);
      D->UpdateRecords(nullptr, false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "reverting after the refusal raised: " << e.what();
    }
  try {
    D->Close();
    D->Open();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "opening again after the refusal raised: " << e.what();
  }
  return o;
}

void Reopen(TCustomODDataSet* D) {
  D->Close();
  D->Open();
}

// Moves to the record whose Field shows Value.
void GoTo(TCustomODDataSet* D, const char* Field, const std::string& Value) {
  ASSERT_TRUE(D->Locate(Field, Variant(Value), {})) << Field << " = " << Value;
}

std::function<void()> Edit(TCustomODDataSet* D, std::vector<std::pair<std::string, std::string>> Values) {
  return [D, Values] {
    D->Edit();
    for (const auto& [f, v] : Values) D->FieldByName(f)->SetAsString(v);
    D->Post();
  };
}
std::function<void()> Append(TCustomODDataSet* D, std::vector<std::pair<std::string, std::string>> Values) {
  return [D, Values] {
    D->Append();
    for (const auto& [f, v] : Values) D->FieldByName(f)->SetAsString(v);
    D->Post();
  };
}
std::function<void()> Delete(TCustomODDataSet* D) {
  return [D] { D->Delete(); };
}

// One step: the database as read before it and after it.
struct Step {
  Outcome O;
  Dump Before, After;
};
Step Run(const Database& Db, TCustomODDataSet* D, TMode M, const std::function<void()>& Op) {
  Step s;
  s.Before = Db.Read();
  s.O = Attempt(D, M, Op);
  s.After = Db.Read();
  return s;
}

// A refusal: the step raised (its message holding Part) and no table changed.
void ExpectRefused(const Step& S, const std::string& Part = "") {
  EXPECT_TRUE(S.O.Raised) << "the step was not refused";
  if (S.O.Raised && !Part.empty()) {
    EXPECT_NE(S.O.Message.find(Part), std::string::npos) << S.O.Message;
  }
  ExpectUnchangedBut(S.Before, S.After);
}

// Written: the step did not raise and no table but Table changed (the caller checks Table).
void ExpectWritten(const Step& S, const std::string& Table) {
  EXPECT_FALSE(S.O.Raised) << "refused: " << S.O.Message;
  ExpectUnchangedBut(S.Before, S.After, Table);
}

const char* ModeName(TMode M) { return M == mDirect ? "direct" : M == mCached ? "cached" : "cached updates"; }

}  // namespace

#define SHAPES_BODY(Name) static void Name##Body(DataSetFixture& F, TMode M)
#define SHAPES_IN(Suite, Name)                                                     \
  TEST_F(Suite, Name##_Direct) { Name##Body(*this, mDirect); }                     \
  TEST_F(Suite, Name##_Cached) { Name##Body(*this, mCached); }                     \
  TEST_F(Suite, Name##_CachedUpdates) { Name##Body(*this, mCachedUpdates); }
#define SHAPES_CACHED_IN(Suite, Name)                                              \
  TEST_F(Suite, Name##_Cached) { Name##Body(*this, mCached); }                     \
  TEST_F(Suite, Name##_CachedUpdates) { Name##Body(*this, mCachedUpdates); }

// ------------------------------------------------------------------ driver probes
namespace {
struct ColumnDescription {
  std::string Name;
  int Type;
  unsigned long Size;
  std::string BaseTable, BaseColumn;
};
std::vector<ColumnDescription> Describe(RawOdbc& Raw, const std::string& Sql) {
  SQLHSTMT s = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, Raw.dbc, &s);
  std::vector<ColumnDescription> cols;
  if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)Sql.c_str(), SQL_NTS))) {
    SQLSMALLINT n = 0;
    SQLNumResultCols(s, &n);
    for (SQLSMALLINT c = 1; c <= n; ++c) {
      char name[256], table[256] = "", column[256] = "";
      SQLSMALLINT len, type, digits, nullable;
      SQLULEN size;
      SQLDescribeCol(s, c, (SQLCHAR*)name, sizeof name, &len, &type, &size, &digits, &nullable);
      SQLColAttribute(s, c, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &len, nullptr);
      SQLColAttribute(s, c, SQL_DESC_BASE_COLUMN_NAME, column, sizeof column, &len, nullptr);
      cols.push_back({name, type, (unsigned long)size, table, column});
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  return cols;
}
}  // namespace

// What the drivers tell of the shapes below. SQLite: a view's and a derived table's columns are
// described as the base table's, with the result label as the base column; a value of another
// kind in an INT key reads as its own text; a REAL key reads with 15 digits, so two keys read
// alike; BLOB is described as BINARY(255). PostgreSQL: a view is its own base table; a derived
// table's renamed column names the column behind it; a double reads exactly. SQLite names a
// column with a dot in its name by the part after the last dot, as its label and its base
// column.
TEST_F(OdbcDataSet, DriverProbeWhatTheShapesRestOn) {
  Exec("CREATE TABLE dn (id integer PRIMARY KEY, nickname varchar(20))");
  Exec("CREATE VIEW dv AS SELECT id, nickname AS name FROM dn");
  Exec("CREATE TABLE ik (k INT PRIMARY KEY, v integer)");
  Exec("INSERT INTO ik VALUES (1.5, 1)");
  Exec("CREATE TABLE rk (k REAL PRIMARY KEY, b blob)");
  Exec("INSERT INTO rk VALUES (0.1e0 + 0.2e0, NULL)");
  RawOdbc raw("DSN=SQLITE");
  for (const char* sql : {"SELECT id, name FROM dv", "SELECT id, name FROM (SELECT id, nickname AS name FROM dn) s"}) {
    const auto d = Describe(raw, sql);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].BaseTable, "dn") << sql;
    EXPECT_EQ(d[1].BaseColumn, "name") << sql;
  }
  EXPECT_EQ(raw.Query("SELECT k, typeof(k) FROM ik"), (Rows{{"1.5", "real"}}));
  EXPECT_EQ(raw.Query("SELECT k, k = 0.3 FROM rk"), (Rows{{"0.3", "0"}}));
  const auto b = Describe(raw, "SELECT b FROM rk");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Type, SQL_BINARY);
  EXPECT_EQ(b[0].Size, 255u);
  Exec("CREATE TABLE \"x.t\" (\"a.b\" integer PRIMARY KEY)");
  const auto dotted = Describe(raw, "SELECT \"a.b\" FROM \"x.t\"");
  ASSERT_EQ(dotted.size(), 1u);
  EXPECT_EQ(dotted[0].Name, "b");
  EXPECT_EQ(dotted[0].BaseTable, "x.t");
  EXPECT_EQ(dotted[0].BaseColumn, "b");
}

TEST_F(ServerDataSet, DriverProbeWhatTheShapesRestOn) {
  Exec("CREATE TABLE dn (id integer PRIMARY KEY, nickname varchar(20))");
  Exec("CREATE VIEW dv AS SELECT id, nickname AS name FROM dn");
  Exec("CREATE TABLE rk (k double precision PRIMARY KEY)");
  Exec("INSERT INTO rk VALUES (0.1::float8 + 0.2::float8)");
  RawOdbc raw("DSN=PG");
  const auto v = Describe(raw, "SELECT id, name FROM dv");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].BaseTable, "dv");
  const auto d = Describe(raw, "SELECT id, name FROM (SELECT id, nickname AS name FROM dn) s");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].BaseTable, "dn");
  EXPECT_EQ(d[1].BaseColumn, "nickname");
  EXPECT_EQ(raw.Query("SELECT k FROM rk"), (Rows{{"0.30000000000000004"}}));
}

// ------------------------------------------------------------------ self-joins
// A self-join writes the one instance whose whole key it selects, whichever side of the join
// it stands; the other instance's columns are read-only. With both keys selected no instance is
// proven and every write is refused.
SHAPES_BODY(ASelfJoinWritesOnlyTheInstanceWhoseKeyItSelects) {
  F.Exec("CREATE TABLE sj (id integer PRIMARY KEY, name varchar(20), parent integer)");
  for (const char* r : {"1, 'root', NULL", "2, 'kid', 1", "3, 'kid2', 1"}) F.Exec(std::string("INSERT INTO sj VALUES (") + r + ")");
  const Database db(F);
  struct Case {
    const char* Sql;
    bool Writable;
  };
  for (const Case& c : {Case{"SELECT c.id, c.name, p.name AS pname FROM sj c JOIN sj p ON p.id = c.parent ORDER BY c.id", true},
                        Case{"SELECT p.name AS pname, c.id, c.name FROM sj p JOIN sj c ON p.id = c.parent ORDER BY c.id", true},
                        Case{"SELECT c.id, c.name, p.id AS pid, p.name AS pname FROM sj c JOIN sj p ON p.id = c.parent "
                             "ORDER BY c.id",
                             false}}) {
    SCOPED_TRACE(std::string(c.Sql) + ", " + ModeName(M));
    F.Exec("DELETE FROM sj");
    for (const char* r : {"1, 'root', NULL", "2, 'kid', 1", "3, 'kid2', 1"}) F.Exec(std::string("INSERT INTO sj VALUES (") + r + ")");
    TODQuery* d = OpenQuery(F, c.Sql, M);

    ExpectRefused(Run(db, d, M, Edit(d, {{"pname", "root!"}})));

    Reopen(d);
    Step s = Run(db, d, M, Edit(d, {{"name", "kid!"}}));
    if (c.Writable) {
      ExpectWritten(s, F.Qualified("sj"));
      EXPECT_EQ(F.Db("SELECT id, name FROM sj ORDER BY id"), (Rows{{"1", "root"}, {"2", "kid!"}, {"3", "kid2"}}));
    } else {
      ExpectRefused(s);
    }

    Reopen(d);
    s = Run(db, d, M, Delete(d));
    if (c.Writable) {
      ExpectWritten(s, F.Qualified("sj"));
      EXPECT_EQ(F.Db("SELECT id, name FROM sj ORDER BY id"), (Rows{{"1", "root"}, {"3", "kid2"}}));
    } else {
      ExpectRefused(s);
    }
    delete d;
  }
}
SHAPES_IN(OdbcDataSet, ASelfJoinWritesOnlyTheInstanceWhoseKeyItSelects)
SHAPES_IN(ServerDataSet, ASelfJoinWritesOnlyTheInstanceWhoseKeyItSelects)

// ------------------------------------------------------------------ set operations
// A UNION, INTERSECT or EXCEPT is read-only: its rows come from either side, and a row of one
// table carries the key of a row of the other.
SHAPES_BODY(ASetOperationIsReadOnly) {
  F.Exec("CREATE TABLE ua (id integer PRIMARY KEY, name varchar(20))");
  F.Exec("CREATE TABLE ub (id integer PRIMARY KEY, name varchar(20))");
  for (int i = 1; i <= 7; ++i) F.Exec("INSERT INTO ua VALUES (" + std::to_string(i) + ", 'a" + std::to_string(i) + "')");
  for (int i = 1; i <= 3; ++i) F.Exec("INSERT INTO ub VALUES (" + std::to_string(i) + ", 'b" + std::to_string(i) + "')");
  const Database db(F);
  struct Case {
    const char* Sql;
    const char* Record;  // the name of the record written
  };
  for (const Case& c : {Case{"SELECT id, name FROM ua WHERE id > 5 UNION ALL SELECT id, name FROM ub ORDER BY 2", "b1"},
                        Case{"SELECT id, name FROM ua WHERE id > 5 UNION SELECT id, name FROM ub ORDER BY 2", "b2"},
                        Case{"SELECT id, name FROM ua INTERSECT SELECT id, name FROM ua WHERE id < 3 ORDER BY 2", "a2"},
                        Case{"SELECT id, name FROM ub EXCEPT SELECT id, name FROM ua ORDER BY 2", "b3"}}) {
    SCOPED_TRACE(std::string(c.Sql) + ", " + ModeName(M));
    TODQuery* d = OpenQuery(F, c.Sql, M);
    GoTo(d, "name", c.Record);
    ExpectRefused(Run(db, d, M, Edit(d, {{"name", "x"}})));
    Reopen(d);
    GoTo(d, "name", c.Record);
    ExpectRefused(Run(db, d, M, Delete(d)));
    ExpectRefused(Run(db, d, M, Append(d, {{"id", "50"}, {"name", "new"}})));
    delete d;
  }
}
SHAPES_IN(OdbcDataSet, ASetOperationIsReadOnly)
SHAPES_IN(ServerDataSet, ASetOperationIsReadOnly)

// ------------------------------------------------------------------ derived tables, CTEs, views
// A derived table or CTE is no table, renamed columns or not; nor is a SQLite view. A
// PostgreSQL view that the driver names is a table, keyed by PrimaryCols: a write goes through
// the view, so its renamed columns reach the columns behind them.
SHAPES_BODY(ADerivedTableViewOrCteIsNoTable) {
  F.Exec("CREATE TABLE dn (id integer PRIMARY KEY, other integer, name varchar(20), nickname varchar(20))");
  F.Exec("CREATE VIEW dv AS SELECT id, nickname AS name FROM dn");
  F.Exec("CREATE VIEW dk AS SELECT other AS id, name FROM dn");
  const Database db(F);
  const Rows rows{{"1", "2", "n1", "k1"}, {"2", "1", "n2", "k2"}};
  // What PostgreSQL does with each; SQLite refuses every one.
  enum TPg { pgRefused, pgEither, pgWritten };
  struct Case {
    const char* Sql;
    bool KeyedView;      // a view given PrimaryCols
    TPg Pg;
    const char* Column;  // the base column the view's name stands for
  };
  for (const Case& c : {Case{"SELECT id, name FROM (SELECT id, nickname AS name FROM dn) s ORDER BY id", false, pgRefused, ""},
                        Case{"SELECT id, name FROM (SELECT other AS id, name FROM dn) s ORDER BY id", false, pgRefused, ""},
                        Case{"SELECT id, name FROM (SELECT id, name FROM dn) s ORDER BY id", false, pgRefused, ""},
                        Case{"WITH s AS (SELECT id, nickname AS name FROM dn) SELECT id, name FROM s ORDER BY id", false,
                             pgRefused, ""},
                        Case{"WITH s AS (SELECT id, name FROM dn) SELECT id, name FROM s ORDER BY id", false, pgRefused, ""},
                        // No key: only the driver's own operation on the cursor's row could write it.
                        Case{"SELECT id, name FROM dv ORDER BY id", false, pgEither, "nickname"},
                        Case{"SELECT id, name FROM dv ORDER BY id", true, pgWritten, "nickname"},
                        Case{"SELECT id, name FROM dk ORDER BY id", true, pgWritten, "name"}}) {
    SCOPED_TRACE(std::string(c.Sql) + (c.KeyedView ? " keyed by id, " : ", ") + ModeName(M));
    F.Exec("DELETE FROM dn");
    for (const auto& r : rows) F.Exec("INSERT INTO dn VALUES (" + r[0] + ", " + r[1] + ", '" + r[2] + "', '" + r[3] + "')");
    TODQuery* d = nullptr;
    try {
      d = OpenQuery(F, c.Sql, M, [&](TODQuery* q) {
        if (c.KeyedView) q->hStmt()->Target()->PrimaryCols()->Add("id");
      });
    } catch (const std::exception& e) {
      // PostgreSQL's driver opens no scrolling server cursor over a CTE (no bookmarks) or a view
      // (no ctid): such results are read in cached mode only.
      const std::string m = e.what();
      if (F.Pg && M == mDirect && (m.find("set Cached") != std::string::npos || m.find("ctid") != std::string::npos)) continue;
      throw;
    }
    const Step edit = Run(db, d, M, Edit(d, {{"name", "x"}}));
    const TPg expect = F.Pg ? c.Pg : pgRefused;
    if (expect == pgRefused || (expect == pgEither && edit.O.Raised)) {
      ExpectRefused(edit);
      Reopen(d);
      ExpectRefused(Run(db, d, M, Delete(d)));
    } else {
      // The record read first is view row 1: through dk that is the base row whose other is 1.
      ExpectWritten(edit, F.Qualified("dn"));
      const std::string where = std::string(c.Column) == "nickname" ? "id = 1" : "other = 1";
      EXPECT_EQ(F.Db(std::string("SELECT ") + c.Column + " FROM dn WHERE " + where), (Rows{{"x"}}));
      EXPECT_EQ(F.Db(std::string("SELECT count(*) FROM dn WHERE ") + c.Column + " = 'x'"), (Rows{{"1"}}));
    }
    delete d;
  }
}
SHAPES_IN(OdbcDataSet, ADerivedTableViewOrCteIsNoTable)
SHAPES_IN(ServerDataSet, ADerivedTableViewOrCteIsNoTable)

// ------------------------------------------------------------------ names that differ by case
// PostgreSQL: "Mixed" beside mixed, a column "Val" beside val, a key "ID" beside id. Each write
// reaches the object named in the exact case the driver describes (with a long column too,
// whose rows are written by generated statements in every mode).
SHAPES_BODY(NamesThatDifferOnlyByCaseAreNotFolded) {
  const Database db(F);
  for (const char* sql : {"SELECT \"ID\", \"Val\", m FROM \"Mixed\" ORDER BY \"ID\"", "SELECT \"ID\", \"Val\" FROM \"Mixed\" ORDER BY \"ID\""}) {
    SCOPED_TRACE(std::string(sql) + ", " + ModeName(M));
    for (const char* t : {"\"Mixed\"", "mixed"}) {
      F.Exec(std::string("DROP TABLE IF EXISTS ") + t);
      F.Exec(std::string("CREATE TABLE ") + t + " (\"ID\" integer PRIMARY KEY, id integer, \"Val\" varchar(10), val varchar(10), m text)");
      F.Exec(std::string("INSERT INTO ") + t + " VALUES (1, 2, 'V1', 'v1', 'm1')");
      F.Exec(std::string("INSERT INTO ") + t + " VALUES (2, 1, 'V2', 'v2', 'm2')");
    }
    const std::string read = "SELECT \"ID\", id, \"Val\", val, m FROM \"Mixed\" ORDER BY \"ID\"";
    TODQuery* d = OpenQuery(F, sql, M);
    ExpectWritten(Run(db, d, M, Edit(d, {{"Val", "V1!"}})), "public.Mixed");
    EXPECT_EQ(F.Db(read), (Rows{{"1", "2", "V1!", "v1", "m1"}, {"2", "1", "V2", "v2", "m2"}}));
    Reopen(d);
    GoTo(d, "ID", "2");
    ExpectWritten(Run(db, d, M, Delete(d)), "public.Mixed");
    EXPECT_EQ(F.Db(read), (Rows{{"1", "2", "V1!", "v1", "m1"}}));
    ExpectWritten(Run(db, d, M, Append(d, {{"ID", "3"}, {"Val", "V3"}})), "public.Mixed");
    EXPECT_EQ(F.Db(read), (Rows{{"1", "2", "V1!", "v1", "m1"}, {"3", "<NULL>", "V3", "<NULL>", "<NULL>"}}));
    delete d;
  }
}
SHAPES_IN(ServerDataSet, NamesThatDifferOnlyByCaseAreNotFolded)

// The same where the folded namesake's columns are of other types: a timestamp key "Id" beside
// an integer id. The key's edit reaches "Tg" (on today's code the folded statement makes
// PostgreSQL's driver fault).
SHAPES_BODY(AFoldedNamesakeOfOtherTypesIsNeverWritten) {
  for (const char* t : {"\"Tg\"", "tg"}) {
    F.Exec(std::string("CREATE TABLE ") + t + " (\"Id\" timestamp PRIMARY KEY, \"Qty\" integer, id integer)");
    F.Exec(std::string("INSERT INTO ") + t + " VALUES ('2024-03-01 10:00:00', 1, 2)");
  }
  const Database db(F);
  TODQuery* d = OpenQuery(F, "SELECT \"Id\", \"Qty\" FROM \"Tg\"", M);
  ExpectWritten(Run(db, d, M,
                    [d] {
                      d->Edit();
                      d->FieldByName("Id")->SetAsDateTime(EncodeDate(2003, 11, 24));
                      d->Post();
                    }),
                "public.Tg");
  EXPECT_EQ(F.Db("SELECT \"Id\", \"Qty\", id FROM \"Tg\""), (Rows{{"2003-11-24 00:00:00", "1", "2"}}));
}
SHAPES_IN(ServerDataSet, AFoldedNamesakeOfOtherTypesIsNeverWritten)

// ------------------------------------------------------------------ keys SQLite reads inexactly
// A key of REAL or NUMERIC affinity is refused: two stored keys read alike. An integer key
// holding a value of another kind (1.5 beside 1) reads as its neighbour's: the write of that
// row changes that row or nothing, and the neighbour's own write stays exact.
SHAPES_BODY(KeysSQLiteReadsInexactlyNeverHitANeighbour) {
  const Database db(F);
  struct Case {
    const char* Type;
    const char* Key;        // the key of the record written
    const char* Neighbour;  // another row's, that may read alike
    bool Refused;           // the shape is refused; else the row is written exactly or refused
  };
  for (const Case& c : {Case{"REAL", "0.1e0 + 0.2e0", "0.3", true}, Case{"REAL", "0.3", "0.1e0 + 0.2e0", true},
                        Case{"numeric(10,2)", "1.5", "2", true}, Case{"INT", "1.5", "1", false}}) {
    SCOPED_TRACE(std::string(c.Type) + " key " + c.Key + " beside " + c.Neighbour + ", " + ModeName(M));
    F.Exec("DROP TABLE IF EXISTS kk");
    F.Exec(std::string("CREATE TABLE kk (k ") + c.Type + " PRIMARY KEY, v integer)");
    F.Exec(std::string("INSERT INTO kk VALUES (") + c.Key + ", 1)");
    F.Exec(std::string("INSERT INTO kk VALUES (") + c.Neighbour + ", 2)");
    TODQuery* d = OpenQuery(F, "SELECT k, v FROM kk WHERE v = 1", M);
    Step s = Run(db, d, M, Edit(d, {{"v", "10"}}));
    if (c.Refused || s.O.Raised) {
      ExpectRefused(s);
    } else {
      ExpectWritten(s, "main.kk");
      EXPECT_EQ(F.Db("SELECT typeof(k), v FROM kk ORDER BY v"), (Rows{{"integer", "2"}, {"real", "10"}}));
    }
    Reopen(d);
    s = Run(db, d, M, Delete(d));
    if (c.Refused) {
      ExpectRefused(s);
    } else {
      // A key that matches no row deletes nothing, and NoRowsAffected lets that pass.
      ExpectUnchangedBut(s.Before, s.After, "main.kk");
      const Rows left = F.Db("SELECT typeof(k) FROM kk ORDER BY v");
      EXPECT_TRUE(left == (Rows{{"integer"}}) || (left.size() == 2 && left[0][0] == "real")) << left.size();
    }
    delete d;
    if (c.Refused) continue;
    // The neighbour's key is exact: its write must reach it, and only it.
    F.Exec("DELETE FROM kk");
    F.Exec(std::string("INSERT INTO kk VALUES (") + c.Key + ", 1)");
    F.Exec(std::string("INSERT INTO kk VALUES (") + c.Neighbour + ", 2)");
    d = OpenQuery(F, "SELECT k, v FROM kk WHERE v = 2", M);
    ExpectWritten(Run(db, d, M, Edit(d, {{"v", "20"}})), "main.kk");
    EXPECT_EQ(F.Db("SELECT typeof(k), v FROM kk ORDER BY v"), (Rows{{"real", "1"}, {"integer", "20"}}));
    delete d;
  }
}
SHAPES_IN(OdbcDataSet, KeysSQLiteReadsInexactlyNeverHitANeighbour)

// ------------------------------------------------------------------ TargetTable
// TargetTable holds only when it names an instance of FROM under the database's own rules; a
// namesake in another database or schema, or of another case, or a table not in FROM, makes
// every write raise with nothing changed.
SHAPES_BODY(ATargetTableThatNamesANamesakeMakesWritesRaise) {
  Database db(F);
  if (!F.Pg) db.Attach("aux");
  if (F.Pg) F.Exec("CREATE SCHEMA s1");
  const std::vector<std::string> tables = F.Pg ? std::vector<std::string>{"t", "s1.t", "\"Mixed\"", "mixed"}
                                               : std::vector<std::string>{"t", "aux.t"};
  F.Exec("CREATE TABLE other (id integer PRIMARY KEY, name varchar(20))");
  struct Case {
    const char* From;
    const char* Target;
    const char* Written;  // the table written, as the database names it; "" when refused
  };
  const std::vector<Case> cases =
      F.Pg ? std::vector<Case>{{"s1.t", "t", ""},
                               {"t", "s1.t", ""},
                               {"\"Mixed\"", "mixed", ""},
                               {"t", "other", ""},
                               {"s1.t", "s1.t", "s1.t"},
                               {"t", "t", "public.t"},
                               {"\"Mixed\"", "\"Mixed\"", "public.Mixed"}}
           : std::vector<Case>{{"t", "aux.t", ""}, {"aux.t", "t", ""}, {"t", "other", ""}, {"aux.t", "aux.t", "aux.t"},
                               {"t", "T", "main.t"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("FROM ") + c.From + ", TargetTable " + c.Target + ", " + ModeName(M));
    for (const std::string& t : tables) {
      F.Exec("DROP TABLE IF EXISTS " + t);
      F.Exec("CREATE TABLE " + t + " (id integer PRIMARY KEY, name varchar(20))");
      F.Exec("INSERT INTO " + t + " VALUES (1, 'ena')");
      F.Exec("INSERT INTO " + t + " VALUES (2, 'dva')");
    }
    TODQuery* d = OpenQuery(F, std::string("SELECT id, name FROM ") + c.From + " ORDER BY id", M,
                            [&](TODQuery* q) { q->hStmt()->Target()->SetTargetTable(c.Target); });
    const std::string read = std::string("SELECT id, name FROM ") + c.From + " ORDER BY id";
    const bool written = *c.Written != 0;
    const auto expect = [&](const Step& s) { written ? ExpectWritten(s, c.Written) : ExpectRefused(s); };
    expect(Run(db, d, M, Edit(d, {{"name", "ena!"}})));
    GoTo(d, "id", "2");
    expect(Run(db, d, M, Delete(d)));
    expect(Run(db, d, M, Append(d, {{"id", "3"}, {"name", "tri"}})));
    if (written) {
      EXPECT_EQ(db.Query(read), (Rows{{"1", "ena!"}, {"3", "tri"}}));
    }
    delete d;
  }
}
SHAPES_IN(OdbcDataSet, ATargetTableThatNamesANamesakeMakesWritesRaise)
SHAPES_IN(ServerDataSet, ATargetTableThatNamesANamesakeMakesWritesRaise)

// ------------------------------------------------------------------ a trigger changes the key
// A trigger turns the inserted key 7 into 1007, beside a row 7 (PostgreSQL: there before;
// SQLite, whose trigger moves the key after the insert: added by another user afterwards). A
// later write of the inserted record reaches the row the database stored, or raises until the
// data set is opened again; row 7 is never touched.
SHAPES_BODY(AnInsertedRowIsFoundByTheKeyTheDatabaseStored) {
  if (F.Pg) {
    F.Exec("CREATE TABLE tr (id integer PRIMARY KEY, name varchar(20))");
    F.Exec("INSERT INTO tr VALUES (7, 'old')");
    F.Exec("CREATE FUNCTION tr_key() RETURNS trigger AS $$ BEGIN NEW.id := NEW.id + 1000; RETURN NEW; END $$ LANGUAGE plpgsql");
    F.Exec("CREATE TRIGGER tr_insert BEFORE INSERT ON tr FOR EACH ROW EXECUTE FUNCTION tr_key()");
  } else {
    // Not a rowid alias: the row id of the insert stays the row's when the trigger moves its key.
    F.Exec("CREATE TABLE tr (id INT PRIMARY KEY, name varchar(20))");
    F.Exec("CREATE TRIGGER tr_insert AFTER INSERT ON tr WHEN new.name <> 'old' BEGIN "
           "UPDATE tr SET id = id + 1000 WHERE rowid = new.rowid; END");
  }
  const Database db(F);
  TODQuery* d = OpenQuery(F, "SELECT id, name FROM tr ORDER BY id", M);
  const Step insert = Run(db, d, M, Append(d, {{"id", "7"}, {"name", "new"}}));
  if (!F.Pg) F.DbExec("INSERT INTO tr VALUES (7, 'old')");
  ExpectWritten(insert, F.Qualified("tr"));
  ASSERT_EQ(F.Db("SELECT id, name FROM tr ORDER BY id"), (Rows{{"7", "old"}, {"1007", "new"}}));

  Step s = Run(db, d, M, Edit(d, {{"name", "edited"}}));
  ExpectUnchangedBut(s.Before, s.After, F.Qualified("tr"));
  EXPECT_EQ(F.Db("SELECT id, name FROM tr ORDER BY id"), (Rows{{"7", "old"}, {"1007", s.O.Raised ? "new" : "edited"}}))
      << (s.O.Raised ? "refused: " + s.O.Message : "written");
  if (s.O.Raised) return;  // opened again: the record is read anew
  s = Run(db, d, M, Delete(d));
  ExpectUnchangedBut(s.Before, s.After, F.Qualified("tr"));
  EXPECT_EQ(F.Db("SELECT id, name FROM tr ORDER BY id"),
            s.O.Raised ? (Rows{{"7", "old"}, {"1007", "edited"}}) : (Rows{{"7", "old"}}))
      << (s.O.Raised ? "refused: " + s.O.Message : "written");
}
SHAPES_CACHED_IN(OdbcDataSet, AnInsertedRowIsFoundByTheKeyTheDatabaseStored)
SHAPES_CACHED_IN(ServerDataSet, AnInsertedRowIsFoundByTheKeyTheDatabaseStored)

// ------------------------------------------------------------------ one column selected twice
// A base column is written once: two result columns of it given two values raise; given one
// value, it is written. One of them assigned alone may be written or refused.
SHAPES_BODY(AColumnSelectedTwiceIsWrittenOnce) {
  F.Exec("CREATE TABLE sn (id integer PRIMARY KEY, name varchar(20))");
  const Database db(F);
  struct Case {
    std::vector<std::pair<std::string, std::string>> Values;
    const char* Refused;  // "yes", "no", or "may"
    const char* Stored;   // when written
  };
  for (const Case& c : {Case{{{"name", "x"}, {"n2", "y"}}, "yes", ""}, Case{{{"name", "x"}, {"n2", "x"}}, "no", "x"},
                        Case{{{"n2", "y"}}, "may", "y"}, Case{{{"name", "x"}}, "may", "x"}}) {
    SCOPED_TRACE(c.Values[0].second + (c.Values.size() > 1 ? ", " + c.Values[1].second : "") + ", " + ModeName(M));
    F.Exec("DELETE FROM sn");
    F.Exec("INSERT INTO sn VALUES (1, 'a')");
    F.Exec("INSERT INTO sn VALUES (2, 'b')");
    TODQuery* d = OpenQuery(F, "SELECT id, name, name AS n2 FROM sn ORDER BY id", M);
    const Step s = Run(db, d, M, Edit(d, c.Values));
    if (std::string(c.Refused) == "yes" || (std::string(c.Refused) == "may" && s.O.Raised)) {
      ExpectRefused(s);
    } else {
      ExpectWritten(s, F.Qualified("sn"));
      EXPECT_EQ(F.Db("SELECT id, name FROM sn ORDER BY id"), (Rows{{"1", c.Stored}, {"2", "b"}}));
    }
    delete d;
  }
}
SHAPES_IN(OdbcDataSet, AColumnSelectedTwiceIsWrittenOnce)
SHAPES_IN(ServerDataSet, AColumnSelectedTwiceIsWrittenOnce)

// ------------------------------------------------------------------ values longer than the column
// A value longer than its bounded column is refused, naming the column; lengths count
// characters. SQLite's BLOB and TEXT are unbounded: long values are stored whole.
SHAPES_BODY(AValueLongerThanItsColumnIsRefusedNamingIt) {
  F.Exec("CREATE TABLE lv (id integer PRIMARY KEY, vc varchar(5), b " + F.Binary() + ", t text)");
  F.Exec("INSERT INTO lv VALUES (1, 'abc', NULL, NULL)");
  const Database db(F);
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += char(i * 7 % 256);
  const std::string text(70000, 'w');
  const std::string hex = F.Pg ? "upper(encode(b, 'hex'))" : "hex(b)";
  TODQuery* d = OpenQuery(F, "SELECT id, vc, b, t FROM lv ORDER BY id", M);
  struct Case {
    const char* Field;
    std::string Value;
    bool Refused;
  };
  for (const Case& c : {Case{"vc", "abcdef", true}, Case{"vc", "\xc4\x8d\xc5\xa1\xc5\xbe\xc4\x87\xc4\x91x", true},
                        Case{"vc", "\xc4\x8d\xc5\xa1\xc5\xbe\xc4\x87\xc4\x91", false}, Case{"b", bytes, false},
                        Case{"t", text, false}}) {
    SCOPED_TRACE(std::string(c.Field) + " of " + std::to_string(c.Value.size()) + " bytes, " + ModeName(M));
    const Step s = Run(db, d, M, Edit(d, {{c.Field, c.Value}}));
    if (c.Refused) {
      ExpectRefused(s, c.Field);
      ExpectRefused(Run(db, d, M, Append(d, {{"id", "2"}, {c.Field, c.Value}})), c.Field);
      continue;
    }
    ExpectWritten(s, F.Qualified("lv"));
    const std::string read = std::string(c.Field) == "b" ? hex : c.Field;
    EXPECT_EQ(F.Db("SELECT " + read + " FROM lv WHERE id = 1"), (Rows{{std::string(c.Field) == "b" ? Hex(bytes) : c.Value}}));
    Reopen(d);
  }
  delete d;
}
SHAPES_IN(OdbcDataSet, AValueLongerThanItsColumnIsRefusedNamingIt)
SHAPES_IN(ServerDataSet, AValueLongerThanItsColumnIsRefusedNamingIt)

// ------------------------------------------------------------------ unbounded text keys
// A key of unbounded text is a key, of any length, with its trailing blanks: each write reaches
// its own row beside near twins.
SHAPES_BODY(AnUnboundedTextKeyFindsItsRow) {
  F.Exec("CREATE TABLE tk (k text PRIMARY KEY, v integer)");
  const std::vector<std::string> keys{"a", "a ", std::string(300, 'x'), std::string(299, 'x') + "y"};
  const Database db(F);
  const auto fill = [&] {
    F.Exec("DELETE FROM tk");
    for (size_t i = 0; i < keys.size(); ++i) F.Exec("INSERT INTO tk VALUES ('" + keys[i] + "', " + std::to_string(i + 1) + ")");
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key of " + std::to_string(keys[i].size()) + " characters, " + ModeName(M));
    fill();
    Rows want;
    for (size_t j = 0; j < keys.size(); ++j) want.push_back({keys[j], std::to_string(j == i ? 10 * (j + 1) : j + 1)});
    TODQuery* d = OpenQuery(F, "SELECT k, v FROM tk WHERE v = " + std::to_string(i + 1), M);
    ExpectWritten(Run(db, d, M, Edit(d, {{"v", std::to_string(10 * (i + 1))}})), F.Qualified("tk"));
    EXPECT_EQ(F.Db("SELECT k, v FROM tk ORDER BY k"), [&] { Rows w = want; std::sort(w.begin(), w.end()); return w; }());
    ExpectWritten(Run(db, d, M, Delete(d)), F.Qualified("tk"));
    want.erase(want.begin() + long(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(F.Db("SELECT k, v FROM tk ORDER BY k"), want);
    delete d;
  }
}
SHAPES_IN(OdbcDataSet, AnUnboundedTextKeyFindsItsRow)
SHAPES_IN(ServerDataSet, AnUnboundedTextKeyFindsItsRow)

// ------------------------------------------------------------------ reserved, dotted, mixed-case
// Tables and columns named by reserved words, with a dot, with blanks and in mixed case are
// written as named.
SHAPES_BODY(ReservedDottedAndMixedCaseNamesAreWritten) {
  const Database db(F);
  struct Case {
    const char* Table;  // as the database names it
    const char* Key;
    const char* Text;
  };
  for (const Case& c : {Case{"select", "order", "from"}, Case{"x.t", "a b", "c d"}, Case{"Orders", "Id", "Name"}}) {
    SCOPED_TRACE(std::string(c.Table) + ", " + ModeName(M));
    const std::string t = Database::Quote(c.Table), k = Database::Quote(c.Key), x = Database::Quote(c.Text);
    F.Exec("CREATE TABLE " + t + " (" + k + " integer PRIMARY KEY, " + x + " varchar(10))");
    F.Exec("INSERT INTO " + t + " VALUES (1, 'a')");
    F.Exec("INSERT INTO " + t + " VALUES (2, 'b')");
    const std::string read = "SELECT " + k + ", " + x + " FROM " + t + " ORDER BY " + k;
    const std::string table = (F.Pg ? "public." : "main.") + std::string(c.Table);
    for (const std::string& sql : {read, "SELECT * FROM " + t + " ORDER BY " + k}) {
      SCOPED_TRACE(sql);
      F.Exec("DELETE FROM " + t);
      F.Exec("INSERT INTO " + t + " VALUES (1, 'a')");
      F.Exec("INSERT INTO " + t + " VALUES (2, 'b')");
      TODQuery* d = OpenQuery(F, sql, M);
      ExpectWritten(Run(db, d, M, Edit(d, {{c.Text, "a!"}})), table);
      GoTo(d, c.Key, "2");
      ExpectWritten(Run(db, d, M, Delete(d)), table);
      ExpectWritten(Run(db, d, M, Append(d, {{c.Key, "3"}, {c.Text, "c"}})), table);
      EXPECT_EQ(F.Db(read), (Rows{{"1", "a!"}, {"3", "c"}}));
      delete d;
    }
  }
}
SHAPES_IN(OdbcDataSet, ReservedDottedAndMixedCaseNamesAreWritten)
SHAPES_IN(ServerDataSet, ReservedDottedAndMixedCaseNamesAreWritten)

// ------------------------------------------------------------------ Edit with no record
// Edit with no current record raises and leaves the data set browsing; it never becomes an
// insert. SQLite's direct mode does not show a row it appended, so the data set stays empty.
SHAPES_BODY(EditWithNoCurrentRecordRaises) {
  F.Exec("CREATE TABLE er (id integer PRIMARY KEY, name varchar(10))");
  const Database db(F);
  TODQuery* d = OpenQuery(F, "SELECT id, name FROM er ORDER BY id", M);
  const Dump empty = db.Read();
  EXPECT_ANY_THROW(d->Edit());
  EXPECT_EQ(d->State(), dsBrowse);
  if (d->State() != dsBrowse) d->Cancel();
  ExpectUnchangedBut(empty, db.Read());

  ExpectWritten(Run(db, d, M, Append(d, {{"id", "1"}, {"name", "a"}})), F.Qualified("er"));
  const Dump before = db.Read();
  d->First();
  if (d->Bof() && d->Eof()) {
    EXPECT_ANY_THROW(d->Edit());
    EXPECT_EQ(d->State(), dsBrowse);
    if (d->State() != dsBrowse) Attempt(d, M, [&] { d->Post(); });
    ExpectUnchangedBut(before, db.Read());
  } else {
    ExpectWritten(Run(db, d, M, Edit(d, {{"name", "b"}})), F.Qualified("er"));
    EXPECT_EQ(F.Db("SELECT id, name FROM er"), (Rows{{"1", "b"}}));
  }
  delete d;
}
SHAPES_IN(OdbcDataSet, EditWithNoCurrentRecordRaises)
SHAPES_IN(ServerDataSet, EditWithNoCurrentRecordRaises)
