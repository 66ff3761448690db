// What a write may change, decided from the statement's text and the driver's description of
// its columns, and which way a row operation goes: both decisions as tables of cases, with the
// descriptions the two drivers here give (recorded against them in the statement tests).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "oclerror.h"
#include "writeshape.h"

namespace {

// A column as a driver describes it: label, table, base column, type.
struct Col {
  const char* Label;
  const char* Table;
  const char* Column;
  const char* Type = "";
};

struct Case {
  const char* Sql;
  std::vector<Col> Cols;
  // The outcome: "" for a refusal (TableWhy holds Why), else the target and the writable columns
  // as '1' and '0'.
  const char* Target;
  const char* Writable;
  const char* Why = "";            // part of TableWhy, or of KeyWhy when the target is proven
  std::vector<int> Keys = {};
  const char* TargetTable = "";
  std::vector<int> KeyGiven = {};
};

// PostgreSQL folds unquoted names to lower case and compares quoted ones exactly; the schema is
// public. SQLite compares every name without case and names the database as the catalog.
TShapeInput Input(const Case& C, bool Sqlite) {
  TShapeInput in;
  in.Text = ReadSelectText(C.Sql, Sqlite ? TSqlDialect::SQLite() : TSqlDialect::PostgreSQL());
  if (Sqlite) {
    in.Rules.UnquotedCaseless = in.Rules.QuotedCaseless = true;
  } else {
    in.Rules.Unquoted = TNameRules::Lower;
  }
  for (const Col& c : C.Cols) {
    TColumnDesc d;
    d.Label = c.Label;
    d.Table = c.Table;
    d.Column = c.Column;
    d.TypeName = c.Type;
    if (!d.Table.empty()) (Sqlite ? d.Catalog : d.Schema) = d.Table.rfind("s1.", 0) == 0 ? "s1" : Sqlite ? "main" : "public";
    if (d.Table.rfind("s1.", 0) == 0) d.Table = d.Table.substr(3);
    in.Cols.push_back(d);
  }
  in.TargetTable = C.TargetTable;
  in.KeyGiven = C.KeyGiven;
  in.SqliteKeys = Sqlite;
  // Every table's key is id, a view has none.
  in.KeysOf = [](const TTableName& T) {
    return T.Table == "v" || T.Table == "nokey" ? std::vector<std::string>{} : std::vector<std::string>{T.Table == "Mixed" ? "ID" : "id"};
  };
  return in;
}

void Check(const std::vector<Case>& Cases, bool Sqlite) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Sql + std::string(" TargetTable=") + c.TargetTable);
    const TWriteShape s = DecideWriteShape(Input(c, Sqlite));
    if (*c.Target == 0) {
      EXPECT_FALSE(s.TableWhy.empty());
      EXPECT_EQ(s.TableWhy.rfind("Unable to determine table name:  ", 0), 0u) << s.TableWhy;
      EXPECT_NE(s.TableWhy.find(c.Why), std::string::npos) << s.TableWhy;
      continue;
    }
    ASSERT_EQ(s.TableWhy, "");
    const std::string qualifier = s.Target.Schema.empty() ? s.Target.Catalog : s.Target.Schema;
    EXPECT_EQ((qualifier.empty() ? "" : qualifier + ".") + s.Target.Table, c.Target);
    std::string w;
    for (char x : s.Writable) w += x ? '1' : '0';
    EXPECT_EQ(w, c.Writable);
    EXPECT_EQ(s.Keys, c.Keys);
    if (*c.Why == 0)
      EXPECT_EQ(s.KeyWhy, "");
    else
      EXPECT_NE(s.KeyWhy.find(c.Why), std::string::npos) << s.KeyWhy;
  }
}

const char* const kManyTables = "FROM clause holds more than one table";
const char* const kNoKeySelected = "No table of the FROM clause has its whole key";

}  // namespace

// The shapes PostgreSQL's driver describes: base columns behind labels, views by their name.
TEST(WriteShape, DecidedOnPostgreSQL) {
  Check({
            {"SELECT id, name FROM t", {{"id", "t", "id"}, {"name", "t", "name"}}, "public.t", "11", "", {1}},
            {"SELECT x.id, x.name AS n FROM t AS x WHERE x.id > 1", {{"id", "t", "id"}, {"n", "t", "name"}}, "public.t", "11", "", {1}},
            {"SELECT * FROM t", {{"id", "t", "id"}, {"name", "t", "name"}}, "public.t", "11", "", {1}},
            // A self-join: the instance whose key is selected, whichever side it stands.
            {"SELECT c.id, c.name, p.name AS pname FROM t c JOIN t p ON p.id = c.parent",
             {{"id", "t", "id"}, {"name", "t", "name"}, {"pname", "t", "name"}}, "public.t", "110", "", {1}},
            {"SELECT p.name AS pname, c.name, c.id FROM t p JOIN t c ON p.id = c.parent",
             {{"pname", "t", "name"}, {"name", "t", "name"}, {"id", "t", "id"}}, "public.t", "011", "", {3}},
            {"SELECT c.name, p.name AS pname FROM t c JOIN t p ON p.id = c.parent",
             {{"name", "t", "name"}, {"pname", "t", "name"}}, "", "", kNoKeySelected},
            {"SELECT c.id, p.id AS pid FROM t c JOIN t p ON p.id = c.parent", {{"id", "t", "id"}, {"pid", "t", "id"}},
             "", "", "Several tables"},
            {"SELECT c.id, p.id AS pid FROM t c JOIN t p ON p.id = c.parent", {{"id", "t", "id"}, {"pid", "t", "id"}},
             "", "", "Several tables", {}, "t"},
            // A join: the other table's columns are read-only; a star of one instance.
            {"SELECT u.note, t.id, t.name FROM u LEFT OUTER JOIN t ON t.id = u.tid",
             {{"note", "u", "note"}, {"id", "t", "id"}, {"name", "t", "name"}}, "public.t", "011", "", {2}},
            {"SELECT t.*, u.note FROM t NATURAL JOIN u", {{"id", "t", "id"}, {"name", "t", "name"}, {"note", "u", "note"}},
             "public.t", "110", "", {1}},
            {"SELECT name, note FROM t JOIN u USING (id)", {{"name", "t", "name"}, {"note", "u", "note"}}, "", "", kNoKeySelected},
            {"SELECT t.id, t.name, u.note FROM t, u WHERE u.tid = t.id", {{"id", "t", "id"}, {"name", "t", "name"}, {"note", "u", "note"}},
             "public.t", "110", "", {1}},
            // Expressions and subqueries are no columns of the table; a subquery's aggregate does not count.
            {"SELECT id, n + 1 AS e, (SELECT max(x) FROM u) AS s FROM t", {{"id", "t", "id"}, {"e", "", "e"}, {"s", "", "s"}},
             "public.t", "100", "", {1}},
            {"SELECT id, coalesce(name, 'x') AS name FROM t", {{"id", "t", "id"}, {"name", "", "name"}}, "public.t", "10", "", {1}},
            // Views PostgreSQL's driver names are tables, keyed by the caller.
            {"SELECT id, name FROM v", {{"id", "v", "id"}, {"name", "v", "name"}}, "public.v", "11",
             "Unable to determine primary columns:  set PrimaryCols property."},
            {"SELECT id, name FROM v", {{"id", "v", "id"}, {"name", "v", "name"}}, "public.v", "11", "", {1}, "", {1}},
            // A renamed key is no key; its name in the table is what is written.
            {"SELECT other AS id, name FROM dn", {{"id", "dn", "other"}, {"name", "dn", "name"}}, "public.dn", "11",
             "Identifier id not found in result set."},
            // Names under the database's case rules; a quoted name is exact.
            {"SELECT \"ID\", \"Val\" FROM \"Mixed\"", {{"ID", "Mixed", "ID"}, {"Val", "Mixed", "Val"}}, "public.Mixed", "11", "", {1}},
            {"SELECT ID, VAL FROM Mixed", {{"id", "mixed", "id"}, {"val", "mixed", "val"}}, "public.mixed", "11", "", {1}},
            {"SELECT \"ID\", \"Val\" FROM Mixed", {{"ID", "Mixed", "ID"}, {"Val", "Mixed", "Val"}}, "", "", "describes no column"},
            {"SELECT \"order\", \"x.y\" FROM \"select\"", {{"order", "select", "order"}, {"x.y", "select", "x.y"}}, "public.select", "11", "Identifier id"},
            {"SELECT id, name, name AS n2 FROM t", {{"id", "t", "id"}, {"name", "t", "name"}, {"n2", "t", "name"}}, "public.t", "111", "", {1}},
            // TargetTable names one instance, with the schema and case the database would.
            {"SELECT \"ID\", \"Val\" FROM \"Mixed\"", {{"ID", "Mixed", "ID"}, {"Val", "Mixed", "Val"}}, "", "", "names no table", {}, "mixed"},
            {"SELECT \"ID\", \"Val\" FROM \"Mixed\"", {{"ID", "Mixed", "ID"}, {"Val", "Mixed", "Val"}}, "public.Mixed", "11", "", {1}, "public.\"Mixed\""},
            {"SELECT id FROM t", {{"id", "t", "id"}}, "public.t", "1", "", {1}, "PUBLIC.T"},
            {"SELECT id FROM s1.t", {{"id", "s1.t", "id"}}, "", "", "names no table", {}, "t"},
            {"SELECT id FROM s1.t", {{"id", "s1.t", "id"}}, "s1.t", "1", "", {1}, "s1.t"},
            {"SELECT id FROM t", {{"id", "t", "id"}}, "", "", "names no table", {}, "s1.t"},
            {"SELECT id FROM t", {{"id", "t", "id"}}, "", "", "names no table", {}, "t x"},
            // A key given by the caller picks the instance, and must be one of its columns.
            {"SELECT c.id, c.name, p.id AS pid FROM t c JOIN t p ON p.id = c.parent",
             {{"id", "t", "id"}, {"name", "t", "name"}, {"pid", "t", "id"}}, "public.t", "001", "", {3}, "", {3}},
            {"SELECT id, name FROM t", {{"id", "t", "id"}, {"name", "t", "name"}}, "public.t", "11", "", {2}, "", {2}},
            // Shapes no write goes through.
            {"SELECT id, name FROM ua UNION ALL SELECT id, name FROM ub", {{"id", "", "id"}, {"name", "", "name"}}, "", "",
             "combines SELECTs with UNION"},
            {"SELECT id FROM t EXCEPT SELECT id FROM u", {{"id", "t", "id"}}, "", "", "EXCEPT"},
            {"SELECT id, name FROM (SELECT id, nickname AS name FROM dn) s", {{"id", "dn", "id"}, {"name", "dn", "nickname"}}, "", "",
             "Unable to determine table name:  set TargetTable property."},
            {"WITH s AS (SELECT id FROM t) SELECT id FROM s", {{"id", "t", "id"}}, "", "", "starts with WITH"},
            {"SELECT DISTINCT id FROM t", {{"id", "t", "id"}}, "", "", "DISTINCT"},
            {"SELECT id, count(*) AS n FROM t GROUP BY id", {{"id", "t", "id"}, {"n", "", "n"}}, "", "", "aggregate function (count)"},
            {"SELECT max(id) FROM t", {{"max", "", "max"}}, "", "", "aggregate"},
            {"SELECT id, row_number() OVER (ORDER BY id) AS r FROM t", {{"id", "t", "id"}, {"r", "", "r"}}, "", "", "window"},
            {"SELECT x.a FROM t AS x(a, b)", {{"a", "t", "id"}}, "", "", "Unable to determine table name:"},
            {"SELECT g FROM generate_series(1, 3) g", {{"g", "", "g"}}, "", "", "Unable to determine table name:"},
            {"SELECT t.id FROM (t JOIN u ON u.id = t.id)", {{"id", "t", "id"}}, "", "", "parentheses"},
            {"SELECT id FROM t; DELETE FROM t", {{"id", "t", "id"}}, "", "", "more than one statement"},
            {"SELECT 'it''s", {{"x", "", "x"}}, "", "", "read to its end"},
            {"SELECT 1 + 1", {{"a", "", "a"}}, "", "", "Unable to determine table name:  set TargetTable property."},
            // No column described in a table: the text's one table, else none.
            {"SELECT 1 + 1 AS a, 'x FROM u' AS b FROM t", {{"a", "", "a"}, {"b", "", "b"}}, "t", "00",
             "Identifier id not found"},
            {"SELECT 2 * n AS a FROM t JOIN u ON u.t_id = t.id", {{"a", "", "a"}}, "", "", kManyTables},
        },
        false);
}

// The shapes SQLite's driver describes: a label as the base name, a view's, derived table's or
// CTE's columns in the underlying table, names without case; keys of an affinity it compares
// exactly.
TEST(WriteShape, DecidedOnSQLite) {
  Check({
            {"SELECT id, name FROM t", {{"id", "t", "id", "INTEGER"}, {"name", "t", "name", "varchar"}}, "main.t", "11", "", {1}},
            {"SELECT ID, Name FROM T", {{"ID", "t", "ID", "INTEGER"}, {"Name", "t", "Name", "varchar"}}, "main.t", "11", "", {1}},
            {"SELECT c.id, c.name, p.name AS pname FROM t c JOIN t p ON p.id = c.parent",
             {{"id", "t", "id", "INTEGER"}, {"name", "t", "name", "varchar"}, {"pname", "t", "pname", "varchar"}}, "main.t", "110", "", {1}},
            // The label stands for the base name: the text's column is the one.
            {"SELECT name AS id, v FROM pa", {{"id", "pa", "id", "varchar"}, {"v", "pa", "v", "INTEGER"}}, "main.pa", "11", "Identifier id"},
            {"SELECT other AS id, name FROM dn", {{"id", "dn", "id", "INTEGER"}, {"name", "dn", "name", "varchar"}}, "main.dn", "11",
             "Identifier id"},
            // A view, a derived table, a CTE: the driver names the table under them, the text another.
            {"SELECT id, name FROM v", {{"id", "dn", "id", "INTEGER"}, {"name", "dn", "name", "varchar"}}, "", "", "describes no column"},
            {"SELECT id, name FROM (SELECT id, nickname AS name FROM dn) s", {{"id", "dn", "id"}, {"name", "dn", "name"}}, "", "",
             "Unable to determine table name:"},
            // An attached database is the catalog; TargetTable must name the one read.
            {"SELECT id FROM s1.t", {{"id", "s1.t", "id", "INTEGER"}}, "s1.t", "1", "", {1}},
            {"SELECT id FROM t", {{"id", "t", "id", "INTEGER"}}, "", "", "names no table", {}, "s1.t"},
            {"SELECT id FROM t", {{"id", "t", "id", "INTEGER"}}, "main.t", "1", "", {1}, "MAIN.T"},
            {"SELECT id FROM \"Mixed\"", {{"id", "Mixed", "ID", "INTEGER"}}, "main.Mixed", "1", "", {1}, "mixed"},
            // Keys: integer and text affinity compare exactly; REAL, NUMERIC and none do not.
            {"SELECT id, v FROM t", {{"id", "t", "id", "INT"}, {"v", "t", "v", "REAL"}}, "main.t", "11", "", {1}},
            {"SELECT id, v FROM t", {{"id", "t", "id", "varchar(10)"}, {"v", "t", "v", ""}}, "main.t", "11", "", {1}},
            {"SELECT id, v FROM t", {{"id", "t", "id", "text"}, {"v", "t", "v", ""}}, "main.t", "11", "", {1}},
            {"SELECT id, v FROM t", {{"id", "t", "id", "REAL"}, {"v", "t", "v", ""}}, "main.t", "11", "REAL affinity", {1}},
            {"SELECT id, v FROM t", {{"id", "t", "id", "numeric(30,10)"}, {"v", "t", "v", ""}}, "main.t", "11", "NUMERIC affinity", {1}},
            {"SELECT id, v FROM t", {{"id", "t", "id", "timestamp"}, {"v", "t", "v", ""}}, "main.t", "11", "NUMERIC affinity", {1}},
            {"SELECT id, v FROM t", {{"id", "t", "id", ""}, {"v", "t", "v", ""}}, "main.t", "11", "no affinity", {1}},
            // Quote forms of SQLite's own.
            {"SELECT [id], `name` FROM [t]", {{"id", "t", "id", "INTEGER"}, {"name", "t", "name", ""}}, "main.t", "11", "", {1}},
        },
        true);
}

// The fields that refuse a value: where the target is proven, every column but its own; where it
// is not, the columns of other tables a wrong TargetTable leaves aside, every column of a join
// without one target, and the columns the driver names no table for.
TEST(WriteShape, FieldsThatRefuseAValue) {
  struct ReadOnlyCase {
    Case Shape;
    const char* ReadOnly;
  };
  const ReadOnlyCase cases[] = {
      {{"SELECT t.id, t.name, u.note, t.n + 1 AS e FROM t JOIN u ON u.tid = t.id",
        {{"id", "t", "id"}, {"name", "t", "name"}, {"note", "u", "note"}, {"e", "", "e"}}, "", ""}, "0011"},
      {{"SELECT t.id, t.name, u.note FROM t JOIN u ON u.tid = t.id", {{"id", "t", "id"}, {"name", "t", "name"}, {"note", "u", "note"}},
        "", "", "", {}, "w"}, "001"},
      {{"SELECT t.name, u.note FROM t JOIN u ON u.tid = t.id", {{"name", "t", "name"}, {"note", "u", "note"}}, "", ""}, "11"},
      {{"SELECT id, name FROM ua UNION SELECT id, name FROM ub", {{"id", "", "id"}, {"name", "", "name"}}, "", ""}, "11"},
      {{"SELECT id, name, count(*) AS n FROM t GROUP BY id, name", {{"id", "t", "id"}, {"name", "t", "name"}, {"n", "", "n"}}, "", ""},
       "001"},
      {{"SELECT id, name FROM (SELECT id, nickname AS name FROM dn) s", {{"id", "dn", "id"}, {"name", "dn", "nickname"}}, "", ""},
       "00"},
  };
  for (const ReadOnlyCase& c : cases) {
    const TWriteShape s = DecideWriteShape(Input(c.Shape, false));
    std::string r;
    for (char x : s.FieldReadOnly) r += x ? '1' : '0';
    EXPECT_EQ(r, c.ReadOnly) << c.Shape.Sql << " TargetTable=" << c.Shape.TargetTable;
  }
}

TEST(WriteShape, KeyForms) {
  Case c{"SELECT id, n FROM t", {{"id", "t", "id", "INTEGER"}, {"n", "t", "n", "text"}}, "main.t", "11", "", {1, 2}, "", {1, 2}};
  EXPECT_EQ(DecideWriteShape(Input(c, true)).KeyForms, (std::vector<TKeyForm>{TKeyForm::SqliteExact, TKeyForm::SqliteExact}));
  TShapeInput pg = Input(c, false);
  pg.Cols[1].ReadAsDouble = true;
  EXPECT_EQ(DecideWriteShape(pg).KeyForms, (std::vector<TKeyForm>{TKeyForm::Equal, TKeyForm::AsDouble}));
}

// Names in generated statements: quoted, embedded quotes doubled; a driver without a quote
// character gets no statement.
TEST(WriteShape, NamesQuotedAsTheDriverSays) {
  TNameRules pg;
  pg.Unquoted = TNameRules::Lower;
  EXPECT_EQ(pg.QuoteName("Mixed"), "\"Mixed\"");
  EXPECT_EQ(pg.QuoteName("a \"b\" c"), "\"a \"\"b\"\" c\"");
  EXPECT_EQ(pg.QuoteName("x.t"), "\"x.t\"");
  EXPECT_TRUE(pg.Names({"Mixed", false}, "mixed"));
  EXPECT_FALSE(pg.Names({"Mixed", true}, "mixed"));
  EXPECT_FALSE(pg.Same("Val", "val"));
  TNameRules none;
  none.Quote = 0;
  EXPECT_THROW(none.QuoteName("t"), EODBCLibrary);
  EXPECT_EQ(SqliteAffinity("BIGINT"), 'I');
  EXPECT_EQ(SqliteAffinity("VARCHAR(10)"), 'T');
  EXPECT_EQ(SqliteAffinity("BLOB"), 'B');
  EXPECT_EQ(SqliteAffinity("DOUBLE PRECISION"), 'R');
  EXPECT_EQ(SqliteAffinity("DATE"), 'N');
}

// The driver's own operation or a generated statement.
TEST(WriteShape, RoutedToTheDriverOrAGeneratedStatement) {
  // Facts of a PostgreSQL updatable cursor over one table, nothing left out.
  TRouteFacts base;
  base.DriverTrusted = base.Capable = base.CursorRow = base.CursorWritable = base.OneTable = base.RowSetOfOne = true;
  struct RouteCase {
    const char* What;
    uint16_t Op;
    void (*Change)(TRouteFacts&);
    TRowRoute Expected;
  };
  const RouteCase cases[] = {
      {"update", 1, [](TRouteFacts&) {}, TRowRoute::Driver},
      {"update, SQLite's driver", 1, [](TRouteFacts& f) { f.DriverTrusted = false; }, TRowRoute::Generated},
      {"update, SkipByPosition", 1, [](TRouteFacts& f) { f.Capable = false; }, TRowRoute::Generated},
      {"update of a row changed by key", 1, [](TRouteFacts& f) { f.CursorRow = false; }, TRowRoute::Generated},
      {"update, read-only cursor", 1, [](TRouteFacts& f) { f.CursorWritable = false; }, TRowRoute::Generated},
      {"update of a join", 1, [](TRouteFacts& f) { f.OneTable = false; }, TRowRoute::Generated},
      {"update writing a read-only column", 1, [](TRouteFacts& f) { f.DriverReadOnly = true; }, TRowRoute::Generated},
      {"update leaving plain columns out", 1, [](TRouteFacts& f) { f.LeavesOut = f.LeavesOutOnlyPlain = true; }, TRowRoute::Driver},
      {"update leaving another column out", 1, [](TRouteFacts& f) { f.LeavesOut = true; }, TRowRoute::Generated},
      {"update, a column with no buffer", 1, [](TRouteFacts& f) { f.Unbindable = true; }, TRowRoute::Generated},
      {"insert", 8, [](TRouteFacts&) {}, TRowRoute::Driver},
      {"insert, long columns", 8, [](TRouteFacts& f) { f.LongColumns = true; }, TRowRoute::Generated},
      {"insert, larger row set", 8, [](TRouteFacts& f) { f.RowSetOfOne = false; }, TRowRoute::Generated},
      {"insert leaving a column out", 8, [](TRouteFacts& f) { f.LeavesOut = f.LeavesOutOnlyPlain = true; }, TRowRoute::Generated},
      {"insert into a join", 8, [](TRouteFacts& f) { f.OneTable = false; }, TRowRoute::Generated},
      {"delete", 2, [](TRouteFacts&) {}, TRowRoute::Driver},
      {"delete, long columns", 2, [](TRouteFacts& f) { f.LongColumns = true; }, TRowRoute::Generated},
      {"delete, a read-only column", 2, [](TRouteFacts& f) { f.DriverReadOnly = true; }, TRowRoute::Generated},
      {"delete of a row changed by key", 2, [](TRouteFacts& f) { f.CursorRow = false; }, TRowRoute::Generated},
      {"refresh, static cursor", 4, [](TRouteFacts&) {}, TRowRoute::Generated},
      {"refresh, keyset cursor", 4, [](TRouteFacts& f) { f.LiveCursor = true; }, TRowRoute::Driver},
      {"refresh, keyset cursor of a join", 4, [](TRouteFacts& f) { f.LiveCursor = true; f.OneTable = false; f.CursorWritable = false; },
       TRowRoute::Driver},
      {"refresh, keyset cursor, SQLite's driver", 4, [](TRouteFacts& f) { f.LiveCursor = true; f.DriverTrusted = false; },
       TRowRoute::Generated},
  };
  for (const RouteCase& c : cases) {
    TRouteFacts f = base;
    f.Op = c.Op;
    c.Change(f);
    EXPECT_EQ(RouteRowOperation(f), c.Expected) << c.What;
  }
}
