// Handlers that close, free, move, edit or post what called them, in the ODBC library, on SQLite
// (Odbc*) and PostgreSQL (Server*): the cases of handlercases.h on the ODBC data set in both
// modes, with its own events and those of its statement; a blob stream whose record is gone; a
// filter text the data set does not apply; and the events of the statement, the connection, the
// environment and the error object, each handler doing to its sender what applies to it.
#include <cctype>
#include <cstring>
#include <memory>
#include <set>

#include "dialogs.h"
#include "handler_subject.h"
#include "odbcapi.h"
#include "handlercases.h"
#include "oclerror.h"
#include "ovcl_fixture.h"

namespace {

using hc::TRun;

TCustomODDataSet* ODS(TRun& r) { return static_cast<TCustomODDataSet*>(r.D); }

// An update object whose Apply runs the case's handler.
class THandlerUpdateObject : public TODUpdateObject {
public:
  THandlerUpdateObject(TComponent* AOwner, std::function<void(TObject*)> Handler)
      : TODUpdateObject(AOwner), FHandler(std::move(Handler)) {}
  TDataSet* GetDataSet() override { return FDataSet; }
  void SetDataSet(TDataSet* Value) override { FDataSet = Value; }
  bool CanApply(TUpdateKind) override { return true; }
  void Apply(TUpdateKind) override {
    // A copy: the handler may free this object.
    const std::function<void(TObject*)> handler = FHandler;
    handler(this);
  }

private:
  TDataSet* FDataSet = nullptr;
  std::function<void(TObject*)> FHandler;
};

// The ODBC data set's own events and those of its statement (whose handlers act on the data set
// the statement serves).
std::vector<hc::TEvent> OdbcEvents() {
  std::vector<hc::TEvent> ev;
  const auto post = [](TRun& r) {
    r.D->Edit();
    if (r.D) r.Field("qty")->SetAsInteger(hc::kOperationQty);
    if (r.D) r.D->Post();
  };
  ev.push_back({"OnRefreshRecord", hc::TSender::Other, 0,
                [](TRun& r) {
                  auto h = r.Handler();
                  ODS(r)->OnRefreshRecord = [h](TObject* S) { h(S); };
                },
                [](TRun& r) { r.D->Refresh(); }, {}});
  ev.push_back({"OnUpdateRecord", hc::TSender::DataSet, hc::kWrites,
                [](TRun& r) {
                  auto h = r.Handler();
                  ODS(r)->OnUpdateRecord = [h](TDataSet* D, TUpdateKind, bool&) { h(D); };
                },
                post, {}});
  // Cached updates applied: the database refuses record 3's new qty.
  ev.push_back({"OnUpdateError", hc::TSender::DataSet, hc::kWrites,
                [](TRun& r) {
                  auto h = r.Handler();
                  ODS(r)->OnUpdateError = [h](TDataSet* D, EODBC&, TUpdateKind, bool&) { h(D); };
                },
                [](TRun& r) {
                  r.D->Edit();
                  if (r.D) r.Field("qty")->SetAsInteger(999);
                  if (r.D) r.D->Post();
                  if (r.D) ODS(r)->UpdateRecords(nullptr, true);
                },
                [](TRun& r) {
                  if (!ODS(r)->Cached()) return false;
                  ODS(r)->SetCachedUpdates(true);
                  r.D->Open();
                  return r.D->Locate("id", Variant(3), {});
                }});

  // An update object that takes the data set's writes over.
  ev.push_back({"UpdateObject.Apply", hc::TSender::Helper, hc::kWrites,
                [](TRun& r) {
                  auto* u = new THandlerUpdateObject(r.Owner.get(), r.Handler());
                  ODS(r)->SetUpdateObject(u);
                  r.FreeHelper = [u] { delete u; };
                },
                post, {}});

  const auto stmt = [](TNotifyEvent THstmt::*Member) {
    return [Member](TRun& r) {
      auto h = r.Handler();
      ODS(r)->Hstmt()->*Member = [h](TObject* S) { h(S); };
    };
  };
  // The statement prepares and allocates again once its text is set again.
  const auto reopen = [](TRun& r) {
    ODS(r)->SetSQL(ODS(r)->SQLText());
    if (r.D) r.D->Open();
  };
  const auto open = [](TRun& r) { r.D->Open(); };
  const auto openScan = [](TRun& r) {
    r.D->Open();
    r.Scan();
  };
  ev.push_back({"Hstmt.BeforePrepare", hc::TSender::Other, hc::kClosed, stmt(&THstmt::BeforePrepare), reopen, {}});
  ev.push_back({"Hstmt.AfterPrepare", hc::TSender::Other, hc::kClosed, stmt(&THstmt::AfterPrepare), reopen, {}});
  ev.push_back({"Hstmt.AfterInit", hc::TSender::Other, hc::kClosed, stmt(&THbase::AfterInit), reopen, {}});
  ev.push_back({"Hstmt.BeforeExecute", hc::TSender::Other, hc::kClosed, stmt(&THstmt::BeforeExecute), open, {}});
  ev.push_back({"Hstmt.AfterExecute", hc::TSender::Other, hc::kClosed, stmt(&THstmt::AfterExecute), open, {}});
  ev.push_back({"Hstmt.BeforeFetch", hc::TSender::Other, hc::kClosed | hc::kInRead, stmt(&THstmt::BeforeFetch),
                openScan, {}});
  ev.push_back({"Hstmt.AfterFetch", hc::TSender::Other, hc::kClosed | hc::kInRead, stmt(&THstmt::AfterFetch),
                openScan, {}});
  ev.push_back({"Hstmt.OnStatement", hc::TSender::Other, hc::kWrites,
                [](TRun& r) {
                  auto h = r.Handler();
                  ODS(r)->Hstmt()->OnStatement = [h](TObject* S, uint16_t, std::string&) { h(S); };
                },
                post,
                // PostgreSQL's driver would update by its own positioned operation: the skip
                // options make the data set write by generated statements there too.
                [](TRun& r) {
                  ODS(r)->hStmt()->SetSkipByPosition(true);
                  ODS(r)->hStmt()->SetSkipByCursor(true);
                  if (!r.D->Active()) r.D->Open();
                  return r.D->Locate("id", Variant(3), {});
                }});
  return ev;
}

struct TCase {
  const hc::TEvent* Event;
  hc::TAct Act;
};

void PrintTo(const TCase& C, std::ostream* Os) { *Os << C.Event->Name << " " << hc::ActName(C.Act); }

const std::vector<hc::TEvent>& DataSetEvents() {
  static const std::vector<hc::TEvent> events = [] {
    std::vector<hc::TEvent> ev = hc::DataSetEvents();
    for (hc::TEvent& e : OdbcEvents()) ev.push_back(std::move(e));
    return ev;
  }();
  return events;
}

// The cases a data set in this mode can fire: none fails an edit (it has no edit step of its
// own), and only cached updates report an update error.
std::vector<TCase> DataSetCases(bool InCache) {
  std::vector<TCase> cases;
  for (const hc::TEvent& e : DataSetEvents()) {
    if (e.Name == "OnEditError" || (e.Name == "OnUpdateError" && !InCache)) continue;
    for (hc::TAct a : hc::ActsFor(e)) cases.push_back({&e, a});
  }
  return cases;
}

std::string NameOf(const ::testing::TestParamInfo<TCase>& I) {
  return hc::CaseName("", I.param.Event->Name, I.param.Act);
}

// Errors the data set hands to the application are recorded, not shown in a dialog.
class DataSetHandlers : public DataSetFixture, public ::testing::WithParamInterface<TCase> {
protected:
  TRecordingUiService ui;
  void Run(bool InCache) {
    TOdbcHandlerSubject subject(*this, InCache);
    hc::RunCase(subject, *GetParam().Event, GetParam().Act);
  }
};

class OdbcDirectHandlers : public DataSetHandlers {
public:
  void SetUp() override { StmtFixture::Open("SQLITE"); }
};
class OdbcCachedHandlers : public OdbcDirectHandlers {};

// The drivers differ in how the data set reads and writes in direct mode; a cache is the data
// set's own on both.
class ServerDirectHandlers : public DataSetHandlers {
public:
  void SetUp() override { StmtFixture::Open("PG"); }
};

}  // namespace

TEST_P(OdbcDirectHandlers, Run) { Run(false); }
TEST_P(OdbcCachedHandlers, Run) { Run(true); }
TEST_P(ServerDirectHandlers, Run) { Run(false); }

INSTANTIATE_TEST_SUITE_P(Odbc, OdbcDirectHandlers, ::testing::ValuesIn(DataSetCases(false)), NameOf);
INSTANTIATE_TEST_SUITE_P(Odbc, OdbcCachedHandlers, ::testing::ValuesIn(DataSetCases(true)), NameOf);
INSTANTIATE_TEST_SUITE_P(Server, ServerDirectHandlers, ::testing::ValuesIn(DataSetCases(false)), NameOf);

// A refused edit inside the record filter ends the read with one error, however many records
// the filter would have been asked about.
DS_ALL(ARefusedEditInsideTheFilterEndsTheReadWithOneError) {
  TOdbcHandlerSubject subject(F, InCache);
  hc::ExpectOneErrorForARefusedRead(subject, [](TDataSet* D, std::function<void(TDataSet*)> H) {
    D->SetOnFilterRecord([H](TDataSet* S, bool& Accept) {
      Accept = true;
      H(S);
    });
    D->SetFiltered(true);
  });
}

// The data set filters with OnFilterRecord only: a Filter text it would not apply is refused
// when filtering is switched on, not ignored (a user deleting "the filtered records" would
// delete them all), and filtering by the handler still works.
DS_ALL(AFilterTextItDoesNotApplyIsRefused) {
  TRecordingUiService ui;
  F.Table({"1,'a',10", "2,'b',50", "3,'c',30", "4,'d',50"});
  TCustomODDataSet* d = F.Open("SELECT id, name, qty FROM t ORDER BY id", InCache);
  d->SetFilterText("qty = 50");
  try {
    d->SetFiltered(true);
    ADD_FAILURE() << "a Filter text switched on without a word";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("OnFilterRecord"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(d->Filtered());
  EXPECT_EQ(DataSetFixture::Ids(d), (std::vector<int>{1, 2, 3, 4}));
  d->SetFilterText("");
  d->SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName("qty")->AsInteger() == 50; });
  d->SetFiltered(true);
  EXPECT_EQ(DataSetFixture::Ids(d), (std::vector<int>{2, 4}));
}

// ---- a blob stream whose record is gone

namespace {

enum class TGone { CancelClose, Close, Free, Move };
struct TBlobCase {
  TGone Gone;
  bool Write;
};
const char* GoneName(TGone G) {
  switch (G) {
    case TGone::CancelClose: return "CancelClose";
    case TGone::Close: return "Close";
    case TGone::Free: return "Free";
    case TGone::Move: return "Move";
  }
  return "?";
}
void PrintTo(const TBlobCase& C, std::ostream* Os) { *Os << GoneName(C.Gone) << (C.Write ? " Write" : " Read"); }

std::vector<TBlobCase> BlobCases() {
  std::vector<TBlobCase> cases;
  for (TGone g : {TGone::CancelClose, TGone::Close, TGone::Free, TGone::Move})
    for (bool w : {false, true}) cases.push_back({g, w});
  return cases;
}

std::string BlobName(const ::testing::TestParamInfo<TBlobCase>& I) {
  return std::string(GoneName(I.param.Gone)) + (I.param.Write ? "_Write" : "_Read");
}

// A stream handed out for record 2's long value, then the record goes (or, with Move, its
// buffer holds record 3 now): a read or write raises and touches no freed memory, and no
// record but 2 is changed, neither in the database nor on show.
class BlobStreamAfterItsRecord : public DataSetFixture, public ::testing::WithParamInterface<TBlobCase> {
protected:
  TRecordingUiService ui;
  void Run(bool InCache) {
    hc::TWatchdog watchdog;
    Exec("CREATE TABLE b (id integer primary key, memo " + LongText() + ")");
    for (const char* r : {"1, 'one'", "2, 'two'", "3, 'three'"}) Exec(std::string("INSERT INTO b VALUES (") + r + ")");
    const Rows before = Db("SELECT id, memo FROM b ORDER BY id");
    TCustomODDataSet* d = Make("SELECT id, memo FROM b ORDER BY id", InCache);
    d->SetEditable(true);
    d->Open();
    ASSERT_TRUE(d->Locate("id", Variant(2), {}));
    d->Edit();
    std::unique_ptr<TStream> s = d->CreateBlobStream(d->FieldByName("memo"), bmReadWrite);
    switch (GetParam().Gone) {
      case TGone::CancelClose:
        d->Cancel();
        d->Close();
        break;
      case TGone::Close: d->Close(); break;
      case TGone::Free:
        delete d;
        d = nullptr;
        break;
      case TGone::Move:
        d->Cancel();
        d->Next();
        break;
    }
    bool raised = false;
    try {
      char buf[8] = {};
      if (GetParam().Write)
        s->Write("XYZ", 3);
      else
        s->Read(buf, 3);
    } catch (const Exception& e) {
      raised = true;
      EXPECT_FALSE(e.Message().empty());
    }
    if (GetParam().Gone != TGone::Move) {
      EXPECT_TRUE(raised) << "the stream of a record that is gone still reads and writes";
    } else if (!raised) {
      EXPECT_EQ(d->FieldByName("id")->AsInteger(), 3);
      EXPECT_EQ(d->FieldByName("memo")->AsString(), "three") << "the stream wrote into another record";
    }
    s.reset();
    Owner.reset();
    EXPECT_EQ(Db("SELECT id, memo FROM b ORDER BY id"), before);
  }
};

class OdbcBlobStreamAfterItsRecord : public BlobStreamAfterItsRecord {
public:
  void SetUp() override { StmtFixture::Open("SQLITE"); }
};
class ServerBlobStreamAfterItsRecord : public BlobStreamAfterItsRecord {
public:
  void SetUp() override { StmtFixture::Open("PG"); }
};

}  // namespace

TEST_P(OdbcBlobStreamAfterItsRecord, Direct) { Run(false); }
TEST_P(OdbcBlobStreamAfterItsRecord, Cached) { Run(true); }
TEST_P(ServerBlobStreamAfterItsRecord, Direct) { Run(false); }
TEST_P(ServerBlobStreamAfterItsRecord, Cached) { Run(true); }
INSTANTIATE_TEST_SUITE_P(Odbc, OdbcBlobStreamAfterItsRecord, ::testing::ValuesIn(BlobCases()), BlobName);
INSTANTIATE_TEST_SUITE_P(Server, ServerBlobStreamAfterItsRecord, ::testing::ValuesIn(BlobCases()), BlobName);

// ---- the statement, the connection, the environment and the error object

namespace {

enum class TSAct { Close, Free, Move, Edit, Post, FreeConnection, FreeEnv };
const char* SActName(TSAct A) {
  switch (A) {
    case TSAct::Close: return "Close";
    case TSAct::Free: return "Free";
    case TSAct::Move: return "Move";
    case TSAct::Edit: return "Edit";
    case TSAct::Post: return "Post";
    case TSAct::FreeConnection: return "FreeConnection";
    case TSAct::FreeEnv: return "FreeEnv";
  }
  return "?";
}

struct TSRun;

// One event of a statement, connection, environment or error object: Setup brings the
// statement to where the event can be fired, Install installs the handler, Fire fires it.
struct TSEvent {
  std::string Name;
  std::vector<TSAct> Acts;
  std::function<void(TSRun&)> Setup, Install, Fire;
  bool ServerOnly = false;
};

// Answers "still executing" a number of times before it executes.
struct AsyncScript {
  static inline int StillExecuting = 0;
  static inline TODBCApi Real;
  static SQLRETURN SQL_API ExecDirect(SQLHSTMT h, SQLCHAR* t, SQLINTEGER l) {
    if (StillExecuting > 0) {
      --StillExecuting;
      return SQL_STILL_EXECUTING;
    }
    return Real.SQLExecDirect(h, t, l);
  }
  static SQLRETURN SQL_API SetStmtAttr(SQLHSTMT h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l) {
    if (a == SQL_ATTR_ASYNC_ENABLE) return SQL_SUCCESS;
    return Real.SQLSetStmtAttr(h, a, v, l);
  }
};

// A statement Q on the connection Dbc over the table t of TOdbcHandlerSubject, positioned on
// row 3 where an event needs a current row.
struct TSRun {
  StmtFixture& F;
  TSAct A;
  THstmt* Q = nullptr;   // nullptr once a handler freed it
  THdbc* Dbc = nullptr;  // nullptr once a handler freed it
  bool Armed = false, Acted = false;
  int Touched = 0;
  std::set<int> Allowed;
  std::unique_ptr<TODBCApiOverride> Async;

  std::function<void(TObject*)> Handler() {
    return [R = this](TObject*) {
      try {
        R->Handle();
      } catch (...) {
        ++R->Touched;
        throw;
      }
      ++R->Touched;
    };
  }
  void Handle() {
    if (!Armed || Acted) return;
    Acted = true;
    try {
      if (Q && Q->Executed()) Allowed.insert(Q->ColInteger(1));
    } catch (const Exception&) {
    }
    switch (A) {
      case TSAct::Close: Q ? Q->Close() : Dbc->Disconnect(); break;
      case TSAct::Free:
        if (Q) {
          THstmt* q = Q;
          Q = nullptr;
          delete q;
        } else {
          FreeConnection();
        }
        break;
      case TSAct::Move: Q->FetchNext(); break;
      case TSAct::Edit: Q->SetSQL("SELECT id, name, qty FROM t WHERE id > 3"); break;
      case TSAct::Post:
        Q->SetColString(2, "post");
        Q->DoUpdate();
        break;
      case TSAct::FreeConnection: FreeConnection(); break;
      case TSAct::FreeEnv: FreeGlobalEnv(); break;
    }
  }
  void FreeConnection() {
    THdbc* d = Dbc;
    Dbc = nullptr;
    F.Dbc = nullptr;
    delete d;
  }
  // Executes the table's query and fetches up to row 3.
  void ToRow3() {
    Q->SetSQL("SELECT id, name, qty FROM t ORDER BY id");
    Q->Execute();
    for (int i = 0; i < 3; ++i) Q->FetchNext();
  }
};

std::vector<TSEvent> StatementEvents() {
  const std::vector<TSAct> stmtActs = {TSAct::Close, TSAct::Free, TSAct::Move, TSAct::Edit, TSAct::Post,
                                       TSAct::FreeConnection};
  const auto notify = [](TNotifyEvent THstmt::*Member) {
    return [Member](TSRun& r) {
      auto h = r.Handler();
      r.Q->*Member = [h](TObject* S) { h(S); };
    };
  };
  const auto confirm = [](TConfirmEvent THstmt::*Member) {
    return [Member](TSRun& r) {
      auto h = r.Handler();
      r.Q->*Member = [h](TObject* S, const std::string&) {
        h(S);
        return true;
      };
    };
  };
  const auto none = [](TSRun&) {};
  const auto row3 = [](TSRun& r) { r.ToRow3(); };
  const auto fetch3 = [](TSRun& r) {
    r.Q->Execute();
    for (int i = 0; i < 3 && r.Q; ++i) r.Q->FetchNext();
  };
  const auto prepare = [fetch3](TSRun& r) {
    r.Q->Prepare();
    if (r.Q) fetch3(r);
  };
  const auto update = [](TSRun& r) {
    r.Q->SetColString(2, "upd");
    if (r.Q) r.Q->DoUpdate();
  };
  std::vector<TSEvent> ev = {
      {"Stmt.BeforePrepare", stmtActs, [](TSRun& r) { r.Q->SetSQL("SELECT id, name, qty FROM t ORDER BY id"); },
       notify(&THstmt::BeforePrepare), prepare},
      {"Stmt.AfterPrepare", stmtActs, [](TSRun& r) { r.Q->SetSQL("SELECT id, name, qty FROM t ORDER BY id"); },
       notify(&THstmt::AfterPrepare), prepare},
      {"Stmt.BeforeExecute", stmtActs, [](TSRun& r) { r.Q->SetSQL("SELECT id, name, qty FROM t ORDER BY id"); },
       notify(&THstmt::BeforeExecute), fetch3},
      {"Stmt.AfterExecute", stmtActs, [](TSRun& r) { r.Q->SetSQL("SELECT id, name, qty FROM t ORDER BY id"); },
       notify(&THstmt::AfterExecute), fetch3},
      {"Stmt.BeforeFetch", stmtActs, [](TSRun& r) { r.ToRow3(); }, notify(&THstmt::BeforeFetch),
       [](TSRun& r) { r.Q->FetchNext(); }},
      {"Stmt.AfterFetch", stmtActs, [](TSRun& r) { r.ToRow3(); }, notify(&THstmt::AfterFetch),
       [](TSRun& r) { r.Q->FetchNext(); }},
      {"Stmt.OnRowCount", stmtActs,
       [](TSRun& r) {
         r.Q->SetRowCountMethod(rcCustom);
         r.ToRow3();
       },
       [](TSRun& r) {
         auto h = r.Handler();
         r.Q->OnRowCount = [h](TObject* S) {
           h(S);
           return 5;
         };
       },
       [](TSRun& r) { (void)r.Q->RowCount(); }},
      {"Stmt.OnInsert", stmtActs, row3, confirm(&THstmt::OnInsert),
       [](TSRun& r) {
         r.Allowed.insert(9);
         r.Q->SetColInteger(1, 9);
         if (r.Q) r.Q->SetColString(2, "new");
         if (r.Q) r.Q->DoInsert();
       }},
      {"Stmt.OnUpdate", stmtActs, row3, confirm(&THstmt::OnUpdate), update},
      {"Stmt.OnDelete", stmtActs, row3, confirm(&THstmt::OnDelete), [](TSRun& r) { r.Q->DoDelete(); }},
      {"Stmt.OnRefresh", stmtActs, row3, confirm(&THstmt::OnRefresh), [](TSRun& r) { r.Q->DoRefresh(); }},
      {"Stmt.OnStatement", stmtActs, row3,
       [](TSRun& r) {
         auto h = r.Handler();
         r.Q->OnStatement = [h](TObject* S, uint16_t, std::string&) { h(S); };
       },
       update},
      {"Stmt.AfterInit", stmtActs, [](TSRun& r) { r.Q->SetSQL("SELECT id, name, qty FROM t ORDER BY id"); },
       notify(&THbase::AfterInit), fetch3},
      {"Stmt.BeforeTerminate", stmtActs, row3, notify(&THbase::BeforeTerminate), [](TSRun& r) { r.Q->Terminate(); }},
  };
  // Messages dispatched while the statement executes asynchronously (no driver here does: the
  // driver's answers are scripted).
  ev.push_back({"Stmt.ProcessMessages", stmtActs,
                [](TSRun& r) {
                  r.Async = std::make_unique<TODBCApiOverride>();
                  AsyncScript::Real = r.Async->Saved();
                  AsyncScript::StillExecuting = 2;
                  r.Async->Table().SQLExecDirect = AsyncScript::ExecDirect;
                  r.Async->Table().SQLSetStmtAttr = AsyncScript::SetStmtAttr;
                  r.Q->SetExecAsync(true);
                  r.Q->SetSQL("SELECT id, name, qty FROM t ORDER BY id");
                },
                [](TSRun& r) {
                  auto h = r.Handler();
                  ODBCProcessMessages = [h] { h(nullptr); };
                },
                fetch3});
  // The connection, with the statement's cursor open on it.
  const std::vector<TSAct> dbcActs = {TSAct::Close, TSAct::Free};
  const auto dbc = [](TNotifyEvent THdbc::*Member) {
    return [Member](TSRun& r) {
      auto h = r.Handler();
      r.Dbc->*Member = [h](TObject* S) { h(S); };
    };
  };
  const auto connected = [](TSRun& r) {
    r.ToRow3();
    r.Q = nullptr;  // the handler acts on the connection
  };
  const auto disconnected = [](TSRun& r) {
    r.Dbc->Disconnect();
    r.Q = nullptr;
  };
  const auto connect = [](TSRun& r) { r.Dbc->Connect(); };
  const auto disconnect = [](TSRun& r) { r.Dbc->Disconnect(); };
  ev.push_back({"Dbc.BeforeConnect", dbcActs, disconnected, dbc(&THdbc::BeforeConnect), connect});
  ev.push_back({"Dbc.AfterConnect", dbcActs, disconnected, dbc(&THdbc::AfterConnect), connect});
  ev.push_back({"Dbc.AfterInit", dbcActs,
                [](TSRun& r) {
                  r.Dbc->Disconnect();
                  r.Dbc->Terminate();
                  r.Q = nullptr;
                },
                [](TSRun& r) {
                  auto h = r.Handler();
                  r.Dbc->AfterInit = [h](TObject* S) { h(S); };
                },
                connect});
  ev.push_back({"Dbc.BeforeDisconnect", dbcActs, connected, dbc(&THdbc::BeforeDisconnect), disconnect});
  ev.push_back({"Dbc.AfterDisconnect", dbcActs, connected, dbc(&THdbc::AfterDisconnect), disconnect});
  ev.push_back({"Dbc.BeforeTerminate", dbcActs, connected,
                [](TSRun& r) {
                  auto h = r.Handler();
                  r.Dbc->BeforeTerminate = [h](TObject* S) { h(S); };
                },
                [](TSRun& r) { r.Dbc->Terminate(); }});
  // The environment, terminated under an open statement.
  ev.push_back({"Env.BeforeTerminate", {TSAct::FreeEnv}, row3,
                [](TSRun& r) {
                  auto h = r.Handler();
                  GlobalEnv()->BeforeTerminate = [h](TObject* S) { h(S); };
                },
                [](TSRun&) { GlobalEnv()->Terminate(); }});
  // The error object: a statement that fails, and on the server one whose link is lost.
  ev.push_back({"Error.OnRaiseError", {TSAct::Close, TSAct::Free, TSAct::FreeConnection, TSAct::FreeEnv}, none,
                [](TSRun& r) {
                  auto h = r.Handler();
                  GlobalEnv()->Error()->OnRaiseError = [h](TObject* S, EODBC&) {
                    h(S);
                    return true;
                  };
                },
                [](TSRun& r) {
                  r.Q->SetSQL("SELECT nothing FROM nowhere");
                  if (r.Q) r.Q->Execute();
                }});
  TSEvent link{"Error.OnLinkError", {TSAct::Close, TSAct::Free, TSAct::FreeConnection, TSAct::FreeEnv},
               [](TSRun& r) {
                 const std::string pid = BackendOf(r.Dbc);
                 r.ToRow3();
                 TestEnv::PgAdmin("SELECT pg_terminate_backend(" + pid + ")");
               },
               [](TSRun& r) {
                 auto h = r.Handler();
                 GlobalEnv()->Error()->OnLinkError = [h](TObject* S) { h(S); };
               },
               [](TSRun& r) {
                 for (int i = 0; i < 2 && r.Q && !r.Acted; ++i) {
                   try {
                     r.Q->SetSQL("SELECT 1");
                     if (r.Q) r.Q->Execute();
                   } catch (const EODBC&) {
                   }
                 }
               }};
  link.ServerOnly = true;
  ev.push_back(link);
  return ev;
}

struct TSCase {
  const TSEvent* Event;
  TSAct Act;
};
void PrintTo(const TSCase& C, std::ostream* Os) { *Os << C.Event->Name << " " << SActName(C.Act); }

const std::vector<TSEvent>& AllStatementEvents() {
  static const std::vector<TSEvent> events = StatementEvents();
  return events;
}

std::vector<TSCase> StatementCases(bool Server) {
  std::vector<TSCase> cases;
  for (const TSEvent& e : AllStatementEvents())
    if (Server || !e.ServerOnly)
      for (TSAct a : e.Acts) cases.push_back({&e, a});
  return cases;
}

std::string SName(const ::testing::TestParamInfo<TSCase>& I) {
  std::string n = I.param.Event->Name + "_" + SActName(I.param.Act);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

class ComponentHandlers : public StmtFixture, public ::testing::WithParamInterface<TSCase> {
protected:
  TRecordingUiService ui;
  void Run() {
    hc::TWatchdog watchdog;
    TOdbcHandlerSubject table(*this, false);
    const hc::TStored before = table.Stored();
    const TSEvent& e = *GetParam().Event;
    TSRun r{*this, GetParam().Act, nullptr, nullptr, false, false, 0, {}, {}};
    r.Q = Q;
    r.Dbc = Dbc;
    e.Setup(r);
    e.Install(r);
    r.Armed = true;
    try {
      e.Fire(r);
    } catch (const Exception& ex) {
      EXPECT_FALSE(ex.Message().empty());
    }
    r.Armed = false;
    ODBCProcessMessages = nullptr;
    r.Async.reset();
    EXPECT_TRUE(r.Acted) << "the operation did not fire " << e.Name;
    if (r.Acted) {
      EXPECT_GE(r.Touched, 1) << "the handler did not come back to its own state";
    }
    Owner.reset();
    FreeGlobalEnv();
    const hc::TStored after = table.Stored();
    std::set<int> keys;
    for (const auto& [k, v] : before) keys.insert(k);
    for (const auto& [k, v] : after) keys.insert(k);
    for (int k : keys) {
      const auto b = before.find(k), a = after.find(k);
      const std::string was = b == before.end() ? "(none)" : b->second;
      const std::string is = a == after.end() ? "(none)" : a->second;
      // Row 3 is the statement's current row, the one its row operations write.
      if (was != is && !r.Allowed.count(k) && k != 3) ADD_FAILURE() << "row " << k << " written: " << was << " -> " << is;
    }
  }
};

class OdbcComponentHandlers : public ComponentHandlers {
public:
  void SetUp() override { StmtFixture::Open("SQLITE"); }
};
class ServerComponentHandlers : public ComponentHandlers {
public:
  void SetUp() override { StmtFixture::Open("PG"); }
};

}  // namespace

TEST_P(OdbcComponentHandlers, Run) { Run(); }
TEST_P(ServerComponentHandlers, Run) { Run(); }
INSTANTIATE_TEST_SUITE_P(Odbc, OdbcComponentHandlers, ::testing::ValuesIn(StatementCases(false)), SName);
INSTANTIATE_TEST_SUITE_P(Server, ServerComponentHandlers, ::testing::ValuesIn(StatementCases(true)), SName);
