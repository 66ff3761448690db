// Handlers that close, free, move, edit or post what called them, in the data-aware library: the
// cases of handlercases.h on the extended table, with its own events (OnFilter, OnFilterEscape,
// OnInvalidValue), the mask check of the ODBC data set with picture masks on both drivers, and
// the texts component's validation handler.
#include <memory>

#include "daintl.h"
#include "dareg.h"
#include "datable.h"
#include "dialogs.h"
#include "dospath.h"
#include "fakekeyqueue.h"
#include "handler_subject.h"
#include "handlercases.h"
#include "ovcl_fixture.h"
#include "testenv.h"

namespace {

using hc::TRun;

// The extended table over c:\Data\Hand.db; its primary index is on id, ixQty orders by qty
// from the largest.
class TTableSubject : public hc::THandlerSubject {
public:
  TTableSubject() {
    using FT = TEngineFieldType;
    TEngineTable::Create(File(), {{"id", FT::Integer}, {"name", FT::String, 20}, {"qty", FT::Integer}},
                         {{"", "id", eioPrimary | eioUnique}, {"ixQty", "qty", eioDescending}}, true);
    TEngineTable t(File());
    // Each subject rebuilds the file with five rows: row k has id k, name "nk" and qty k*10. Ids
    // run 1 to 5, and ixQty orders them 5, 4, 3, 2, 1 because its qty values, 50 down to 10, are
    // descending.
    for (int k = 1; k <= 5; ++k) t.InsertRecord({int64_t(k), "n" + std::to_string(k), int64_t(k * 10)});
  }
  static std::string File() { return MapDosPath("c:\\Data\\Hand.db"); }

  // With Calc, the field defs are read from the table and each def gets a field before the
  // calculated string "calc" (size 10) is added. The stored columns therefore stay among the
  // fields, since a data set with persistent fields shows only those.
  TDataSet* Make(TComponent* Owner, bool Calc) override {
    auto* t = new TdaTable(Owner);
    t->SetTableName("c:\\Data\\Hand.db");
    if (Calc) {
      t->FieldDefs()->Update();
      for (int i = 0; i < t->FieldDefs()->Count(); ++i) t->FieldDefs()->Items(i)->CreateField(t);
      auto* f = new TStringField(t);
      f->SetFieldName("calc");
      f->SetSize(10);
      f->SetFieldKind(fkCalculated);
      f->SetDataSet(t);
    }
    return t;
  }
  // Reads the file directly through its own engine cursor in natural order, and maps each id to
  // "name|qty" with NULL written as "NULL". For example, record 2 gives out[2] = "n2|20".
  hc::TStored Stored() override {
    hc::TStored out;
    TEngineTable t(File(), true);
    TEngineCursor c(t);
    c.SetNaturalOrder();
    TEngineRecord r;
    const auto text = [](const TEngineValue& v) {
      if (EngineIsNull(v)) return std::string("NULL");
      if (auto s = std::get_if<std::string>(&v)) return *s;
      if (auto n = std::get_if<int64_t>(&v)) return std::to_string(*n);
      return std::string("?");
    };
    // A row whose id is not an integer gets a key counting down from -1000 (-1000, -1001, ...), so
    // such rows never collide with real ids or with each other.
    int unnamed = -1000;
    while (c.Next(r)) {
      const auto* id = std::get_if<int64_t>(&r.Values[0]);
      out[id ? int(*id) : unnamed--] = text(r.Values[1]) + "|" + text(r.Values[2]);
    }
    return out;
  }
  // Another user deletes record 3: its edit and its delete then fail.
  bool FailEdit(TDataSet*) override {
    DeleteBehind(3);
    return true;
  }
  bool FailDelete(TDataSet*) override {
    DeleteBehind(3);
    return true;
  }
  // Switching to ixQty reverses the record order, so a handler can observe its data set being
  // reordered under it.
  bool Reorder(TDataSet* D) override {
    static_cast<TTable*>(D)->SetIndexName("ixQty");
    return true;
  }

private:
  // Opens the file behind the data set and deletes every row whose id equals Key. std::get throws
  // std::bad_variant_access if a row's id does not hold an int64_t.
  static void DeleteBehind(int Key) {
    TEngineTable t(File());
    TEngineCursor c(t);
    TEngineRecord r;
    while (c.Next(r))
      if (std::get<int64_t>(r.Values[0]) == Key) t.DeleteRecord(r.Bookmark);
  }
};

// The picture-mask check of both data sets that have one: "name" takes digits only.
void InstallMask(TRun& r) {
  // One tab-separated mask entry: the field "name", the picture "###", and two flags.
  TStringList masks{"name\t###\tT\tF"};
  auto h = r.Handler();
  // Adapts the invalid-value event to the run's generic handler and drops the field argument.
  const TdaInvalidValueEvent handler = [h](TDataSet* D, TField*) { h(D); };
  // The mask and handler are installed by dynamic type; any other data set gets neither.
  if (auto* t = dynamic_cast<TdaTable*>(r.D)) {
    t->SetPictureMasks(&masks);
    t->OnInvalidValue = handler;
  } else if (auto* q = dynamic_cast<TdaODDataSet*>(r.D)) {
    q->SetPictureMasks(&masks);
    q->OnInvalidValue = handler;
  }
}

// The action edits, writes the non-digit "abc" into name, and posts. It checks r.D before each
// later step, so it stops once r.D is null.
hc::TEvent InvalidValueEvent() {
  return {"OnInvalidValue", hc::TSender::DataSet, 0, InstallMask,
          [](TRun& r) {
            r.D->Edit();
            if (r.D) r.Field("name")->SetAsString("abc");
            if (r.D) r.D->Post();
          },
          {}};
}

// The extended table's own events.
std::vector<hc::TEvent> TableEvents() {
  std::vector<hc::TEvent> ev;
  // The filter accepts every record and calls the run's handler for each record it reads.
  const auto onFilter = [](TRun& r) {
    auto h = r.Handler();
    static_cast<TdaTable*>(r.D)->SetOnFilter([h](TdaTable* T, bool& Accept) {
      Accept = true;
      h(T);
    });
  };
  // "OnFilter" fires the handler by scanning the open table. "OnFilter.Open" starts with the table
  // closed and opens it, so the handler runs inside Open's read.
  ev.push_back({"OnFilter", hc::TSender::DataSet, hc::kTemp, onFilter, [](TRun& r) { r.Scan(); }, {}});
  ev.push_back({"OnFilter.Open", hc::TSender::DataSet, hc::kTemp | hc::kClosed, onFilter,
                [](TRun& r) {
                  r.D->Open();
                  r.Scan();
                },
                {}});
  // Escape pressed while the filter reads: the table asks the key queue every hundredth record.
  ev.push_back({"OnFilterEscape", hc::TSender::DataSet, hc::kInRead,
                [](TRun& r) {
                  // A single key, 27 (Escape), is queued. The queue is held in r.Keep so it lives
                  // as long as the run.
                  auto keys = std::make_shared<FakeKeyQueue>();
                  keys->Keys = {27};
                  r.Keep.push_back(keys);
                  auto* t = static_cast<TdaTable*>(r.D);
                  t->SetOnFilterOptions({ofoEnabled, ofoCancelOnEscape});
                  t->SetOnFilter([](TdaTable*, bool& Accept) { Accept = true; });
                  auto h = r.Handler();
                  t->OnFilterEscape = [h](TDataSet* D) { h(D); };
                },
                [](TRun& r) {
                  // Repeats the scan up to 100 times, stopping as soon as r.D is null or r.Acted
                  // is set.
                  for (int i = 0; i < 100 && r.D && !r.Acted; ++i) r.Scan();
                },
                {}});
  ev.push_back(InvalidValueEvent());
  return ev;
}

// One test parameter: an event and one act for it. Event points into a function-static vector, so
// the pointer stays valid for every test.
struct TCase {
  const hc::TEvent* Event;
  hc::TAct Act;
};

void PrintTo(const TCase& C, std::ostream* Os) { *Os << C.Event->Name << " " << hc::ActName(C.Act); }

// Crosses each event with each act that ActsFor allows for it.
std::vector<TCase> CasesOf(const std::vector<hc::TEvent>& Events) {
  std::vector<TCase> cases;
  for (const hc::TEvent& e : Events)
    for (hc::TAct a : hc::ActsFor(e)) cases.push_back({&e, a});
  return cases;
}

// A function-static vector, so the TCase pointers into it stay valid. It holds the generic
// data-set events followed by the extended table's own events.
const std::vector<hc::TEvent>& AllTableEvents() {
  static const std::vector<hc::TEvent> events = [] {
    std::vector<hc::TEvent> ev = hc::DataSetEvents();
    for (hc::TEvent& e : TableEvents()) ev.push_back(std::move(e));
    return ev;
  }();
  return events;
}

std::string NameOf(const ::testing::TestParamInfo<TCase>& I) {
  return hc::CaseName("", I.param.Event->Name, I.param.Act);
}

class TableHandlers : public ::testing::TestWithParam<TCase> {
protected:
  TestEnv env;
  TRecordingUiService ui;
};

const std::vector<hc::TEvent>& MaskEvents() {
  static const std::vector<hc::TEvent> events = {InvalidValueEvent()};
  return events;
}

class MaskHandlers : public DataSetFixture, public ::testing::WithParamInterface<TCase> {
protected:
  TRecordingUiService ui;
  // Direct and Cached run the same case with InCache false and true. The factory gives the subject
  // a new TdaODDataSet each time.
  void Run(bool InCache) {
    TOdbcHandlerSubject subject(*this, InCache, [](TComponent* Owner) { return new TdaODDataSet(Owner); });
    hc::RunCase(subject, *GetParam().Event, GetParam().Act);
  }
};

class OdbcMaskHandlers : public MaskHandlers {
public:
  void SetUp() override { StmtFixture::Open("SQLITE"); }
};

class ServerMaskHandlers : public MaskHandlers {
public:
  void SetUp() override { StmtFixture::Open("PG"); }
};

}  // namespace

// A new subject per case rebuilds the file, so every case starts from the same five rows.
TEST_P(TableHandlers, Run) {
  TTableSubject subject;
  hc::RunCase(subject, *GetParam().Event, GetParam().Act);
}

INSTANTIATE_TEST_SUITE_P(Table, TableHandlers, ::testing::ValuesIn(CasesOf(AllTableEvents())), NameOf);

TEST_P(OdbcMaskHandlers, Direct) { Run(false); }
TEST_P(OdbcMaskHandlers, Cached) { Run(true); }
TEST_P(ServerMaskHandlers, Direct) { Run(false); }
TEST_P(ServerMaskHandlers, Cached) { Run(true); }

INSTANTIATE_TEST_SUITE_P(Odbc, OdbcMaskHandlers, ::testing::ValuesIn(CasesOf(MaskEvents())), NameOf);
INSTANTIATE_TEST_SUITE_P(Server, ServerMaskHandlers, ::testing::ValuesIn(CasesOf(MaskEvents())), NameOf);

// A refused edit inside the table's record filters ends the read with one error.
TEST(TableRefusedRead, OneErrorForTheRead) {
  TestEnv env;
  TRecordingUiService ui;
  struct TWay {
    const char* Name;
    std::function<void(TDataSet*, std::function<void(TDataSet*)>)> Install;
  };
  // The table's own OnFilter, and the generic OnFilterRecord. The generic one needs
  // SetFiltered(true) before the data set calls it.
  const TWay ways[] = {
      {"OnFilter",
       [](TDataSet* D, std::function<void(TDataSet*)> H) {
         static_cast<TdaTable*>(D)->SetOnFilter([H](TdaTable* T, bool& Accept) {
           Accept = true;
           H(T);
         });
       }},
      {"OnFilterRecord",
       [](TDataSet* D, std::function<void(TDataSet*)> H) {
         D->SetOnFilterRecord([H](TDataSet* S, bool& Accept) {
           Accept = true;
           H(S);
         });
         D->SetFiltered(true);
       }},
  };
  for (const TWay& w : ways) {
    SCOPED_TRACE(w.Name);
    TTableSubject subject;
    hc::ExpectOneErrorForARefusedRead(subject, w.Install);
  }
}

// The texts component frees itself from its validation handler: the report goes on without it.
TEST(IntlHandlers, FreedByItsValidationHandler) {
  TRecordingUiService ui;
  // No owner, so only the handler or the final delete frees the component.
  auto* intl = new TdaIntl(nullptr);
  struct TState {
    TdaIntl* Intl;
    int Touched = 0;
  };
  auto state = std::make_shared<TState>(TState{intl});
  intl->OnValidationErrorUsingMask = [S = state.get()](TObject*, TField*, std::string&, bool&) {
    // The pointer is cleared before the delete, so the final delete acts on nullptr and the
    // component is not freed twice.
    TdaIntl* i = S->Intl;
    S->Intl = nullptr;
    delete i;
    ++S->Touched;
  };
  // The call may raise; a raised exception must carry a message, and no exception is also
  // accepted.
  try {
    intl->DoValidationErrorUsingMask(nullptr, nullptr);
  } catch (const Exception& e) {
    EXPECT_FALSE(e.Message().empty());
  }
  EXPECT_EQ(state->Touched, 1);
  delete state->Intl;
}
