/*
 * Sets up the fixture's database and hands out the data sets that the handler cases run on. The
 * constructor creates the schema once, and it must run before Make or Stored. Make builds a fresh
 * editable data set over t, on the fixture's connection, for each case. Stored reads t back
 * through the fixture, so a case can compare the database before and after. FailDelete arms the
 * delete trigger for record 3.
 */
#pragma once
// The ODBC data set as a subject of the handler cases (handlercases.h): the table t of five
// records on the fixture's data source, read back on a connection of its own. Triggers refuse
// a delete of record 3 once the table refuse holds 1, and any qty of 999.
#include <functional>
#include <string>

#include "handlercases.h"
#include "ovcl.h"
#include "stmt_fixture.h"

class TOdbcHandlerSubject : public hc::THandlerSubject {
public:
  using TMaker = std::function<TCustomODDataSet*(TComponent*)>;
  TOdbcHandlerSubject(StmtFixture& F, bool InCache, TMaker Maker = {})
      : FF(F), FCached(InCache), FMaker(std::move(Maker)) {
    F.Exec("CREATE TABLE t (id integer primary key, name varchar(20), qty integer)");
    // qty is k times 10, so record 3 is stored as name n3 and qty 30.
    for (int k = 1; k <= 5; ++k)
      F.Exec("INSERT INTO t VALUES (" + std::to_string(k) + ", 'n" + std::to_string(k) + "', " +
             std::to_string(k * 10) + ")");
    F.Exec("CREATE TABLE refuse (n integer)");
    F.Exec("INSERT INTO refuse VALUES (0)");
    // PostgreSQL triggers need a plpgsql function, while SQLite puts the condition in a WHEN
    // clause and raises with RAISE(ABORT).
    if (F.Pg) {
      F.Exec("CREATE FUNCTION keep3() RETURNS trigger AS $$ BEGIN IF OLD.id = 3 AND (SELECT n FROM refuse) = 1 "
             "THEN RAISE EXCEPTION 'record 3 is kept'; END IF; RETURN OLD; END $$ LANGUAGE plpgsql");
      F.Exec("CREATE TRIGGER keep3 BEFORE DELETE ON t FOR EACH ROW EXECUTE FUNCTION keep3()");
      F.Exec("CREATE FUNCTION no999() RETURNS trigger AS $$ BEGIN IF NEW.qty = 999 "
             "THEN RAISE EXCEPTION 'qty 999 is refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
      F.Exec("CREATE TRIGGER no999 BEFORE INSERT OR UPDATE ON t FOR EACH ROW EXECUTE FUNCTION no999()");
    } else {
      F.Exec("CREATE TRIGGER keep3 BEFORE DELETE ON t WHEN old.id = 3 AND (SELECT n FROM refuse) = 1 "
             "BEGIN SELECT RAISE(ABORT, 'record 3 is kept'); END");
      F.Exec("CREATE TRIGGER no999 BEFORE UPDATE ON t WHEN new.qty = 999 "
             "BEGIN SELECT RAISE(ABORT, 'qty 999 is refused'); END");
    }
  }

  bool Cached() const { return FCached; }

  TDataSet* Make(TComponent* Owner, bool Calc) override {
    // An empty Maker falls back to a plain TCustomODDataSet.
    TCustomODDataSet* d = FMaker ? FMaker(Owner) : new TCustomODDataSet(Owner);
    d->SetHdbc(FF.Dbc);
    d->SetCached(FCached);
    d->SetEditable(true);
    d->SetSQL("SELECT id, name, qty FROM t ORDER BY id");
    // With Calc, a field is created for each column before "calc" is added, so the data set shows
    // id, name and qty as well.
    if (Calc) {
      d->FieldDefs()->Update();
      for (int i = 0; i < d->FieldDefs()->Count(); ++i) d->FieldDefs()->Items(i)->CreateField(d);
      auto* f = new TStringField(d);
      f->SetFieldName("calc");
      f->SetSize(10);
      f->SetFieldKind(fkCalculated);
      f->SetDataSet(d);
    }
    return d;
  }

  hc::TStored Stored() override {
    hc::TStored out;
    // Rows are keyed by id with "name|qty" as the value, for example 3 maps to "n3|30".
    for (const auto& row : FF.Db("SELECT id, name, qty FROM t ORDER BY id")) out[std::stoi(row[0])] = row[1] + "|" + row[2];
    return out;
  }

  bool FailDelete(TDataSet*) override {
    // Setting refuse.n to 1 makes every later delete of record 3 raise, on this and on any other
    // connection.
    FF.Exec("UPDATE refuse SET n = 1");
    return true;
  }

private:
  // The fixture must outlive the subject, because Make hands its Dbc to each data set it builds.
  StmtFixture& FF;
  bool FCached;
  TMaker FMaker;
};
