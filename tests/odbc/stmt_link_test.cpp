// A PostgreSQL session ended from outside (pg_terminate_backend) while statements of its
// connection are open: what the next fetch, accessor, row count and statement do, and what the
// new session carries over from the lost one.
#include <functional>
#include <string>
#include <vector>

#include "stmt_fixture.h"

namespace {

using Rows = StmtFixture::Rows;

const char* const kResultLost = "The connection of the statement was lost with its result; execute the statement again.";

// Ends the connection's session and lets a statement of its own meet the lost link: the error
// it raises tears the connection down when it ends.
void LoseTheLink(StmtFixture& F) {
  TestEnv::PgAdmin("SELECT pg_terminate_backend(" + BackendOf(F.Dbc) + ")");
  THstmt b(nullptr);
  b.SetHdbc(F.Dbc);
  b.SetSQL("SELECT 1");
  try {
    b.Execute();
    ADD_FAILURE() << "the lost link went unnoticed";
  } catch (const EODBC& E) {
    EXPECT_TRUE(E.IsLinkError()) << E.Message();
  }
  EXPECT_FALSE(F.Dbc->Connected());
}

void ExpectResultLost(const std::function<void()>& Read, const char* What) {
  try {
    Read();
    ADD_FAILURE() << What << ": no error";
  } catch (const EODBC& E) {
    ADD_FAILURE() << What << ": " << E.Message();
  } catch (const EODBCLibrary& E) {
    EXPECT_EQ(E.Message(), kResultLost) << What;
  }
}

}  // namespace

// A result lost with its connection raises at the next fetch and at every accessor, and nothing
// reading it connects again (the fetch used to connect anew and fail with "Function sequence
// error", and ColString then gave ""). Executed again, the statement reads a new session.
TEST_F(ServerStmt, AResultLostWithItsConnectionRaisesAndReadingNeverReconnects) {
  Exec("CREATE TABLE r (id integer, name varchar(10))");
  Exec("INSERT INTO r VALUES (1, 'ena'), (2, 'dva'), (3, 'tri')");
  Q->SetSQL("SELECT id, name FROM r ORDER BY id");
  Q->Execute();
  ASSERT_TRUE(Q->FetchNext());
  LoseTheLink(*this);
  ExpectResultLost([&] { Q->FetchNext(); }, "FetchNext");
  ExpectResultLost([&] { Q->ColString(1); }, "ColString");
  ExpectResultLost([&] { Q->ColInteger(1); }, "ColInteger");
  ExpectResultLost([&] { Q->ColNull(2); }, "ColNull");
  ExpectResultLost([&] { Q->NumCols(); }, "NumCols");
  ExpectResultLost([&] { Q->ColByName("name"); }, "ColByName");
  ExpectResultLost([&] { Q->RowCount(); }, "RowCount");
  ExpectResultLost([&] { Q->SetColString(2, "x"); }, "SetColString");
  ExpectResultLost([&] { Q->DoUpdate(); }, "DoUpdate");
  EXPECT_FALSE(Dbc->Connected());
  Q->Execute();
  EXPECT_TRUE(Dbc->Connected());
  ASSERT_TRUE(Q->FetchNext());
  EXPECT_EQ(Q->ColString(2), "ena");
}

// RowCount lets a lost link through: it used to swallow the error of its count statement and
// count the rows on a new session.
TEST_F(ServerStmt, RowCountLetsALostLinkThrough) {
  Exec("CREATE TABLE r (id integer)");
  Exec("INSERT INTO r VALUES (1), (2), (3)");
  for (TRowCountMethod method : {rcFunction, rcSelect}) {
    SCOPED_TRACE(method);
    Q->SetRowCountMethod(method);
    Q->SetSQL("SELECT id FROM r WHERE id > 1");
    Q->Execute();
    ASSERT_TRUE(Q->FetchNext());
    TestEnv::PgAdmin("SELECT pg_terminate_backend(" + BackendOf(Dbc) + ")");
    try {
      const int n = Q->RowCount();
      ADD_FAILURE() << "counted " << n;
    } catch (const EODBC& E) {
      EXPECT_TRUE(E.IsLinkError()) << E.Message();
    }
    EXPECT_FALSE(Dbc->Connected());
  }
}

// The new session after a lost link has the lost one's autocommit mode and isolation level. The
// lost transaction is said once, at the first statement (a COMMIT retried there used to return
// normally with nothing committed); after that the session works as usual.
TEST_F(ServerStmt, TheNewSessionKeepsTheModeAndSaysOnceThatTheTransactionWasLost) {
  Exec("CREATE TABLE r (id integer)");
  Dbc->SetIsolationLevel(SQL_TXN_SERIALIZABLE);
  const auto manual = [&] {
    SQLULEN mode = SQL_AUTOCOMMIT_ON;
    EXPECT_TRUE(SQL_SUCCEEDED(ODBCApi().SQLGetConnectAttr(Dbc->Handle(), SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr)));
    return mode == SQL_AUTOCOMMIT_OFF;
  };
  Dbc->Connect();
  ASSERT_TRUE(SQL_SUCCEEDED(ODBCApi().SQLSetConnectAttr(Dbc->Handle(), SQL_ATTR_AUTOCOMMIT,
                                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
  Exec("INSERT INTO r VALUES (1)");
  LoseTheLink(*this);
  Q->SetSQL("COMMIT");
  try {
    Q->Execute();
    ADD_FAILURE() << "the lost transaction went unnoticed";
  } catch (const EODBC& E) {
    ADD_FAILURE() << E.Message();
  } catch (const EODBCLibrary& E) {
    EXPECT_EQ(E.Message(),
              "The connection was lost in a transaction, which was not committed; the connection is open again: "
              "run the transaction anew.");
  }
  EXPECT_TRUE(manual());
  Exec("INSERT INTO r VALUES (2)");
  EXPECT_EQ(Db("SELECT count(*) FROM r"), (Rows{{"0"}}));
  Q->Execute();  // the COMMIT again, once said
  EXPECT_EQ(Db("SELECT id FROM r"), (Rows{{"2"}}));
  Q->SetSQL("SHOW transaction_isolation");
  Q->Execute();
  ASSERT_TRUE(Q->FetchNext());
  EXPECT_EQ(Q->ColString(1), "serializable");
  Q->Close();

  // Lost with autocommit on, nothing is said and the new session commits at once.
  ASSERT_TRUE(SQL_SUCCEEDED(ODBCApi().SQLSetConnectAttr(Dbc->Handle(), SQL_ATTR_AUTOCOMMIT,
                                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
  LoseTheLink(*this);
  Exec("INSERT INTO r VALUES (3)");
  EXPECT_FALSE(manual());
  EXPECT_EQ(Db("SELECT id FROM r ORDER BY id"), (Rows{{"2"}, {"3"}}));
}
