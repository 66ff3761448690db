#pragma once
// Handlers that close, free, move, edit or post what called them: for every event of the
// data-set framework, a handler that does one of these to the data set that raised the event
// (or that the field, data source or data link raising it serves), the operation that fires the
// event, and the checks. The cases are written once here; each test binary runs them on its own
// data sets through a THandlerSubject, one gtest test a case, so that ctest runs each in a
// process of its own and one sanitizer report hides no other.
//
// A subject holds five records: keys 1 to 5 in the integer field "id", "name" 'n<key>' and
// "qty" key * 10, and reads them back past the data set (a second connection, the table file).
// The handler acts once (inside a read, when the read is at record 3; while the data set opens,
// at once), then reads its own captures, as a user's handler does. A case passes when
//   - the operation completes or raises an Exception with a message;
//   - no record is written but the one active when the operation began (for an operation that
//     writes it) or when the handler ran; a handler that acted on a new record may add one;
//   - no read shows a record twice;
//   - inside a temporary state (a record filter, calculated fields) the handler's Edit, Post
//     and Delete are refused: no record there is the handler's to change.
// Whatever the data set is left in afterwards is settled as a user would: a pending edit is
// posted, a pending insert cancelled, and the records are read once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "db.h"

namespace hc {

// A case that does not end within two minutes is ended by the alarm's signal: a handler that
// leaves a read spinning fails its test instead of holding up the run.
struct TWatchdog {
  TWatchdog() { alarm(120); }
  ~TWatchdog() { alarm(0); }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;
};

enum class TAct { Close, Free, Move, Edit, Post, Delete, Refresh, Locate, Reorder, FreeSender };

inline const char* ActName(TAct A) {
  switch (A) {
    case TAct::Close: return "Close";
    case TAct::Free: return "Free";
    case TAct::Move: return "Move";
    case TAct::Edit: return "Edit";
    case TAct::Post: return "Post";
    case TAct::Delete: return "Delete";
    case TAct::Refresh: return "Refresh";
    case TAct::Locate: return "Locate";
    case TAct::Reorder: return "Reorder";
    case TAct::FreeSender: return "FreeSender";
  }
  return "?";
}

// Values the handler's actions write, told apart from every stored value.
inline constexpr int kEditedQty = -1;
inline constexpr int kPostedQty = -2;
// The value the operations that post write.
inline constexpr int kOperationQty = 33;

// The records as the store holds them: key -> the record's values as text.
using TStored = std::map<int, std::string>;

class TRun;

// The data sets of one kind, with their store.
class THandlerSubject {
public:
  virtual ~THandlerSubject() = default;
  // A new data set over the five records, owned by Owner and closed; with Calc, its fields are
  // persistent and a calculated string field "calc" follows them.
  virtual TDataSet* Make(TComponent* Owner, bool Calc) = 0;
  // What the store holds now, read past every data set.
  virtual TStored Stored() = 0;
  // Makes the next edit (delete) of record 3 fail in the store; false when this kind of data
  // set has no edit (delete) that can fail.
  virtual bool FailEdit(TDataSet*) { return false; }
  virtual bool FailDelete(TDataSet*) { return false; }
  // A move that puts the records in another order; false when the data set has none.
  virtual bool Reorder(TDataSet*) { return false; }
};

enum TEventFlag : unsigned {
  kClosed = 1,  // fired on a closed data set: the operation opens it
  kTemp = 2,    // the handler runs in a temporary state of the data set
  kWrites = 4,  // the operation itself writes record 3
  kCalc = 8,    // needs a calculated field
  kInRead = 16, // the handler runs in the middle of a read
};

// Who raises the event: the data set, one of its fields, a data source or data link on it, a
// helper of the data set that a case can free (FreeHelper), or a part it cannot (Other).
enum class TSender { DataSet, Field, Source, Link, Helper, Other };

// One event: how a handler is installed and which operation fires it.
struct TEvent {
  std::string Name;
  TSender Sender = TSender::DataSet;
  unsigned Flags = 0;
  std::function<void(TRun&)> Install;
  std::function<void(TRun&)> Fire;
  // Asked before the case runs; false: this data set cannot fire the event (skipped).
  std::function<bool(TRun&)> Prepare;
};

// The actions that apply to a handler of the event.
inline std::vector<TAct> ActsFor(const TEvent& E) {
  std::vector<TAct> acts = {TAct::Close, TAct::Free, TAct::Move, TAct::Edit, TAct::Post};
  if (E.Flags & (kTemp | kInRead)) {
    acts.push_back(TAct::Delete);
    acts.push_back(TAct::Refresh);
    acts.push_back(TAct::Locate);
    acts.push_back(TAct::Reorder);
  }
  if (E.Sender == TSender::Field || E.Sender == TSender::Source || E.Sender == TSender::Link ||
      E.Sender == TSender::Helper)
    acts.push_back(TAct::FreeSender);
  return acts;
}

// A data link whose one step (by name) runs the case's handler.
class THandlerLink : public TDataLink {
public:
  THandlerLink(std::string Step, std::function<void(TObject*)> Handler)
      : FStep(std::move(Step)), FHandler(std::move(Handler)) {}

protected:
  void ActiveChanged() override { Run("ActiveChanged"); }
  void CheckBrowseMode() override { Run("CheckBrowseMode"); }
  void DataSetChanged() override { Run("DataSetChanged"); }
  void DataSetScrolled(int) override { Run("DataSetScrolled"); }
  void FocusControl(TField**) override { Run("FocusControl"); }
  void EditingChanged() override { Run("EditingChanged"); }
  void LayoutChanged() override { Run("LayoutChanged"); }
  void RecordChanged(TField*) override { Run("RecordChanged"); }
  void UpdateData() override { Run("UpdateData"); }

private:
  void Run(const char* Step) {
    if (FStep != Step) return;
    // A copy: the handler may free this link, and the link's members with it.
    const std::function<void(TObject*)> handler = FHandler;
    handler(nullptr);
  }
  std::string FStep;
  std::function<void(TObject*)> FHandler;
};

// One case being run.
class TRun {
public:
  TRun(THandlerSubject& Subject, const TEvent& Event, TAct Act) : S(Subject), E(Event), A(Act) {}
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  THandlerSubject& S;
  const TEvent& E;
  const TAct A;
  std::unique_ptr<TComponent> Owner = std::make_unique<TComponent>(nullptr);
  TDataSet* D = nullptr;          // nullptr once a handler freed it
  TDataSource* Source = nullptr;  // for data-source and data-link events
  THandlerLink* Link = nullptr;   // owned here; nullptr once a handler freed it
  TField* SenderField = nullptr;  // the field whose event runs, while it exists
  bool Armed = false;
  bool Acted = false;
  bool ActRaised = false;
  std::string ActError;
  int Touched = 0;  // the handler's own state, read after its action
  std::set<int> Allowed;
  bool NewRecordAllowed = false;
  std::vector<int> Shown;  // keys the operation's read showed
  // What an event's installation keeps alive for the case (a key queue, say).
  std::vector<std::shared_ptr<void>> Keep;
  std::function<void()> FreeHelper;  // frees a TSender::Helper

  ~TRun() {
    delete Link;
    Link = nullptr;
    Owner.reset();
  }

  TField* Field(const char* Name) { return D->FieldByName(Name); }
  int Key() { return Field("id")->AsInteger(); }

  // The handler every event installs: acts once, then reads its own state.
  std::function<void(TObject*)> Handler() {
    return [R = this](TObject* Sender) {
      try {
        R->Handle(Sender);
      } catch (...) {
        ++R->Touched;
        throw;
      }
      ++R->Touched;
    };
  }

  void Handle(TObject* Sender) {
    if (!Armed || Acted || !D) return;
    // Inside a read the handler acts on record 3, in the middle of it; while the data set
    // opens, on the first record it is asked about.
    if ((E.Flags & kTemp) && !(E.Flags & kClosed) && UnderTest() != 3) return;
    Acted = true;
    NoteActive();
    try {
      DoAct(Sender);
    } catch (const Exception& e) {
      ActRaised = true;
      ActError = e.Message();
      throw;
    }
  }

  // Reads the data set's records from the first, noting the keys shown.
  void Scan() {
    if (!D) return;
    Shown.clear();
    D->First();
    for (int guard = 0; D && D->Active() && !D->Eof() && guard < 100; ++guard) {
      Shown.push_back(Key());
      if (!D) return;
      D->Next();
    }
  }

private:
  int UnderTest() {
    try {
      return Key();
    } catch (const Exception&) {
      return -1;
    }
  }
  void NoteActive() {
    const TDataSetState s = D->State();
    if (s == dsInsert) NewRecordAllowed = true;
    if ((s == dsBrowse || s == dsEdit) && !D->IsEmpty()) {
      try {
        Allowed.insert(Key());
      } catch (const Exception&) {
      }
    }
  }

  void FreeDataSet() {
    TDataSet* d = D;
    D = nullptr;
    SenderField = nullptr;
    delete d;
  }

  void DoAct(TObject* Sender) {
    TDataSet* d = D;
    switch (A) {
      case TAct::Close: d->Close(); break;
      case TAct::Free: FreeDataSet(); break;
      case TAct::Move: d->Next(); break;
      case TAct::Edit:
        d->Edit();
        Field("qty")->SetAsInteger(kEditedQty);
        break;
      case TAct::Post:
        d->Edit();
        Field("qty")->SetAsInteger(kPostedQty);
        d->Post();
        break;
      case TAct::Delete: d->Delete(); break;
      case TAct::Refresh: d->Refresh(); break;
      case TAct::Locate: d->Locate("id", Variant(4), {}); break;
      case TAct::Reorder:
        // A data set with no other order moves to its end.
        if (!S.Reorder(d)) d->Last();
        break;
      case TAct::FreeSender:
        switch (E.Sender) {
          case TSender::Field: {
            TField* f = SenderField;
            SenderField = nullptr;
            delete f;
            break;
          }
          case TSender::Source: {
            TDataSource* s = Source;
            Source = nullptr;
            delete s;
            break;
          }
          case TSender::Link: {
            THandlerLink* l = Link;
            Link = nullptr;
            delete l;
            break;
          }
          case TSender::Helper: {
            const std::function<void()> free = std::move(FreeHelper);
            FreeHelper = nullptr;
            if (free) free();
            break;
          }
          default: break;
        }
        break;
    }
  }
};

// The events of the data-set framework, on any data set.
inline std::vector<TEvent> DataSetEvents() {
  using R = TRun;
  std::vector<TEvent> ev;
  const auto set = [](TDataSetNotifyEvent TDataSet::*Member) {
    return [Member](R& r) {
      auto h = r.Handler();
      r.D->*Member = [h](TDataSet* D) { h(D); };
    };
  };
  const auto open = [](R& r) { r.D->Open(); };
  const auto close = [](R& r) { r.D->Close(); };
  const auto insert = [](R& r) { r.D->Insert(); };
  const auto append = [](R& r) { r.D->Append(); };
  const auto edit = [](R& r) { r.D->Edit(); };
  const auto next = [](R& r) { r.D->Next(); };
  const auto refresh = [](R& r) { r.D->Refresh(); };
  const auto del = [](R& r) { r.D->Delete(); };
  const auto scan = [](R& r) { r.Scan(); };
  const auto editQty = [](R& r) {
    r.D->Edit();
    if (r.D) r.Field("qty")->SetAsInteger(kOperationQty);
  };
  const auto post = [editQty](R& r) {
    editQty(r);
    if (r.D) r.D->Post();
  };
  const auto cancel = [editQty](R& r) {
    editQty(r);
    if (r.D) r.D->Cancel();
  };

  ev.push_back({"BeforeOpen", TSender::DataSet, kClosed, set(&TDataSet::BeforeOpen), open, {}});
  ev.push_back({"AfterOpen", TSender::DataSet, kClosed, set(&TDataSet::AfterOpen), open, {}});
  ev.push_back({"BeforeClose", TSender::DataSet, 0, set(&TDataSet::BeforeClose), close, {}});
  ev.push_back({"AfterClose", TSender::DataSet, 0, set(&TDataSet::AfterClose), close, {}});
  ev.push_back({"BeforeInsert", TSender::DataSet, 0, set(&TDataSet::BeforeInsert), insert, {}});
  ev.push_back({"AfterInsert", TSender::DataSet, 0, set(&TDataSet::AfterInsert), insert, {}});
  ev.push_back({"BeforeEdit", TSender::DataSet, 0, set(&TDataSet::BeforeEdit), edit, {}});
  ev.push_back({"AfterEdit", TSender::DataSet, 0, set(&TDataSet::AfterEdit), edit, {}});
  ev.push_back({"BeforePost", TSender::DataSet, kWrites, set(&TDataSet::BeforePost), post, {}});
  ev.push_back({"AfterPost", TSender::DataSet, kWrites, set(&TDataSet::AfterPost), post, {}});
  ev.push_back({"BeforeCancel", TSender::DataSet, 0, set(&TDataSet::BeforeCancel), cancel, {}});
  ev.push_back({"AfterCancel", TSender::DataSet, 0, set(&TDataSet::AfterCancel), cancel, {}});
  ev.push_back({"BeforeDelete", TSender::DataSet, kWrites, set(&TDataSet::BeforeDelete), del, {}});
  ev.push_back({"AfterDelete", TSender::DataSet, kWrites, set(&TDataSet::AfterDelete), del, {}});
  ev.push_back({"BeforeScroll", TSender::DataSet, 0, set(&TDataSet::BeforeScroll), next, {}});
  ev.push_back({"AfterScroll", TSender::DataSet, 0, set(&TDataSet::AfterScroll), next, {}});
  ev.push_back({"BeforeRefresh", TSender::DataSet, 0, set(&TDataSet::BeforeRefresh), refresh, {}});
  ev.push_back({"AfterRefresh", TSender::DataSet, 0, set(&TDataSet::AfterRefresh), refresh, {}});
  ev.push_back({"OnCalcFields", TSender::DataSet, kTemp | kCalc, set(&TDataSet::OnCalcFields), scan, {}});
  ev.push_back({"OnNewRecord", TSender::DataSet, 0, set(&TDataSet::OnNewRecord), append, {}});

  const auto error = [](TDataSetErrorEvent TDataSet::*Member) {
    return [Member](R& r) {
      auto h = r.Handler();
      r.D->*Member = [h](TDataSet* D, EDatabaseError&, TDataAction&) { h(D); };
    };
  };
  ev.push_back({"OnEditError", TSender::DataSet, 0, error(&TDataSet::OnEditError), edit,
                [](R& r) { return r.S.FailEdit(r.D); }});
  // A post that gives record 3 the key of record 2: every store refuses it.
  ev.push_back({"OnPostError", TSender::DataSet, kWrites, error(&TDataSet::OnPostError),
                [](R& r) {
                  r.D->Edit();
                  if (r.D) r.Field("id")->SetAsInteger(2);
                  if (r.D) r.D->Post();
                },
                {}});
  ev.push_back({"OnDeleteError", TSender::DataSet, kWrites, error(&TDataSet::OnDeleteError), del,
                [](R& r) { return r.S.FailDelete(r.D); }});
  ev.push_back({"OnFilterRecord", TSender::DataSet, kTemp,
                [](R& r) {
                  auto h = r.Handler();
                  r.D->SetOnFilterRecord([h](TDataSet* D, bool& Accept) {
                    Accept = true;
                    h(D);
                  });
                  r.D->SetFiltered(true);
                },
                scan, {}});
  // The same handler already asked while the data set opens.
  ev.push_back({"OnFilterRecord.Open", TSender::DataSet, kTemp | kClosed,
                [](R& r) {
                  auto h = r.Handler();
                  r.D->SetOnFilterRecord([h](TDataSet* D, bool& Accept) {
                    Accept = true;
                    h(D);
                  });
                  r.D->SetFiltered(true);
                },
                [scan](R& r) {
                  r.D->Open();
                  scan(r);
                },
                {}});

  // The data set's fields: "qty" raises them.
  const auto field = [](TFieldNotifyEvent TField::*Member) {
    return [Member](R& r) {
      r.SenderField = r.Field("qty");
      auto h = r.Handler();
      r.SenderField->*Member = [h](TField* F) { h(F); };
    };
  };
  ev.push_back({"Field.OnChange", TSender::Field, 0, field(&TField::OnChange), editQty, {}});
  ev.push_back({"Field.OnValidate", TSender::Field, 0, field(&TField::OnValidate), editQty, {}});
  ev.push_back({"Field.OnGetText", TSender::Field, 0,
                [](R& r) {
                  r.SenderField = r.Field("qty");
                  auto h = r.Handler();
                  r.SenderField->OnGetText = [h](TField* F, std::string& Text, bool) {
                    Text = "x";
                    h(F);
                  };
                },
                [](R& r) { (void)r.Field("qty")->DisplayText(); }, {}});
  ev.push_back({"Field.OnSetText", TSender::Field, 0,
                [](R& r) {
                  r.SenderField = r.Field("qty");
                  auto h = r.Handler();
                  r.SenderField->OnSetText = [h](TField* F, const std::string&) { h(F); };
                },
                [](R& r) {
                  r.D->Edit();
                  if (r.D) r.Field("qty")->SetText("33");
                },
                {}});

  // A data source of the data set.
  const auto source = [](R& r) {
    r.Source = new TDataSource(r.Owner.get());
    r.Source->SetDataSet(r.D);
  };
  ev.push_back({"Source.OnStateChange", TSender::Source, 0,
                [source](R& r) {
                  source(r);
                  auto h = r.Handler();
                  r.Source->OnStateChange = [h](TObject* S) { h(S); };
                },
                edit, {}});
  ev.push_back({"Source.OnDataChange", TSender::Source, 0,
                [source](R& r) {
                  source(r);
                  auto h = r.Handler();
                  r.Source->OnDataChange = [h](TObject* S, TField*) { h(S); };
                },
                next, {}});
  ev.push_back({"Source.OnUpdateData", TSender::Source, kWrites,
                [source](R& r) {
                  source(r);
                  auto h = r.Handler();
                  r.Source->OnUpdateData = [h](TObject* S) { h(S); };
                },
                post, {}});

  // A data link on such a source, one step a case.
  const auto link = [source](const char* Step) {
    return [source, Step](R& r) {
      source(r);
      r.Link = new THandlerLink(Step, r.Handler());
      r.Link->SetDataSource(r.Source);
    };
  };
  ev.push_back({"Link.ActiveChanged", TSender::Link, 0, link("ActiveChanged"), close, {}});
  ev.push_back({"Link.EditingChanged", TSender::Link, 0, link("EditingChanged"), edit, {}});
  ev.push_back({"Link.RecordChanged", TSender::Link, 0, link("RecordChanged"), editQty, {}});
  ev.push_back({"Link.DataSetChanged", TSender::Link, 0, link("DataSetChanged"), refresh, {}});
  ev.push_back({"Link.DataSetScrolled", TSender::Link, 0, link("DataSetScrolled"), next, {}});
  ev.push_back({"Link.UpdateData", TSender::Link, kWrites, link("UpdateData"), post, {}});
  ev.push_back({"Link.CheckBrowseMode", TSender::Link, kWrites, link("CheckBrowseMode"),
                [editQty](R& r) {
                  editQty(r);
                  if (r.D) r.D->Next();
                },
                {}});
  ev.push_back({"Link.LayoutChanged", TSender::Link, 0, link("LayoutChanged"),
                [](R& r) { r.Field("qty")->SetVisible(false); }, {}});
  ev.push_back({"Link.FocusControl", TSender::Link, 0, link("FocusControl"),
                [](R& r) { r.Field("qty")->FocusControl(); }, {}});
  return ev;
}

// A case's readable name: letters, digits and underscores only.
inline std::string CaseName(const std::string& Variant, const std::string& Event, TAct Act) {
  std::string n = (Variant.empty() ? "" : Variant + "_") + Event + "_" + ActName(Act);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

inline bool ShowsTwice(std::vector<int> Keys) {
  std::sort(Keys.begin(), Keys.end());
  return std::adjacent_find(Keys.begin(), Keys.end()) != Keys.end();
}

// Runs the operation and settles what it left behind; the error it raised, if any.
inline void RunAndSettle(TRun& r) {
  try {
    r.E.Fire(r);
  } catch (const Exception& e) {
    EXPECT_FALSE(e.Message().empty()) << "an error without a message";
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an Exception: " << e.what();
  }
  r.Armed = false;
  if (!r.D) return;
  try {
    if (r.D->State() == dsEdit) {
      try {
        r.D->Post();
      } catch (const Exception&) {
        if (r.D) r.D->Cancel();
      }
    } else if (r.D->State() == dsInsert) {
      r.D->Cancel();
    }
  } catch (const Exception&) {
  }
  if (!r.D || !r.D->Active()) return;
  // Read once more: every record once.
  std::vector<int> keys;
  try {
    r.D->First();
    for (int guard = 0; r.D && r.D->Active() && !r.D->Eof() && guard < 100; ++guard) {
      keys.push_back(r.Key());
      r.D->Next();
    }
  } catch (const Exception&) {
    return;
  }
  EXPECT_FALSE(ShowsTwice(keys)) << "a read afterwards shows a record twice: " << ::testing::PrintToString(keys);
}

// Runs one case on the subject: the data set open on record 3 (closed for kClosed events), the
// handler installed and armed, the operation, the checks.
inline void RunCase(THandlerSubject& Subject, const TEvent& Event, TAct Act) {
  TWatchdog watchdog;
  TRun r(Subject, Event, Act);
  r.D = Subject.Make(r.Owner.get(), (Event.Flags & kCalc) != 0);
  r.D->Open();
  ASSERT_TRUE(r.D->Locate("id", Variant(3), {}));
  if (Event.Prepare && !Event.Prepare(r)) GTEST_SKIP() << "this data set cannot fire " << Event.Name;
  const TStored before = Subject.Stored();
  if (Event.Flags & kClosed) r.D->Close();
  Event.Install(r);
  if (Event.Flags & kWrites) r.Allowed.insert(3);
  r.Armed = true;

  RunAndSettle(r);

  EXPECT_TRUE(r.Acted) << "the operation did not fire " << Event.Name;
  if (r.Acted) {
    EXPECT_GE(r.Touched, 1) << "the handler did not come back to its own state";
  }
  if ((Event.Flags & kTemp) && (Act == TAct::Edit || Act == TAct::Post || Act == TAct::Delete)) {
    EXPECT_TRUE(r.ActRaised) << ActName(Act) << " inside " << Event.Name << " was not refused";
  }
  EXPECT_FALSE(ShowsTwice(r.Shown)) << "the read shows a record twice: " << ::testing::PrintToString(r.Shown);
  r.Owner.reset();

  const TStored after = Subject.Stored();
  int added = 0;
  std::set<int> keys;
  for (const auto& [k, v] : before) keys.insert(k);
  for (const auto& [k, v] : after) keys.insert(k);
  for (int k : keys) {
    const auto b = before.find(k), a = after.find(k);
    const std::string was = b == before.end() ? "(none)" : b->second;
    const std::string is = a == after.end() ? "(none)" : a->second;
    if (was == is || r.Allowed.count(k)) continue;
    if (b == before.end() && r.NewRecordAllowed && ++added == 1) continue;
    ADD_FAILURE() << "record " << k << " written: " << was << " -> " << is;
  }
}

// A record filter whose handler edits the data set at every record it is asked about: the
// refusal ends the read with one error, however it reaches the caller (raised, or shown through
// the application's exception handling), and changes nothing. InstallFilter installs the
// handler (its data set given) as the data set's record filter.
inline void ExpectOneErrorForARefusedRead(
    THandlerSubject& Subject, const std::function<void(TDataSet*, std::function<void(TDataSet*)>)>& InstallFilter) {
  TWatchdog watchdog;
  static int shown;
  shown = 0;
  const THandleExceptionHook saved = HandleExceptionHook;
  HandleExceptionHook = [](TObject*) { ++shown; };
  const TStored before = Subject.Stored();
  int raised = 0, calls = 0;
  bool armed = false;
  {
    auto owner = std::make_unique<TComponent>(nullptr);
    TDataSet* d = Subject.Make(owner.get(), false);
    InstallFilter(d, [&](TDataSet* D) {
      if (!armed) return;
      ++calls;
      D->Edit();
    });
    try {
      d->Open();
      armed = true;
      d->First();
      for (int guard = 0; d->Active() && !d->Eof() && guard < 100; ++guard) d->Next();
    } catch (const Exception& e) {
      ++raised;
      EXPECT_FALSE(e.Message().empty());
    }
    try {
      if (d->State() == dsEdit || d->State() == dsInsert) d->Cancel();
    } catch (const Exception&) {
    }
  }
  HandleExceptionHook = saved;
  EXPECT_GE(calls, 1) << "the filter was not asked";
  EXPECT_EQ(shown + raised, 1) << "errors shown: " << shown << ", raised: " << raised << ", handler calls: " << calls;
  EXPECT_EQ(Subject.Stored(), before);
}

}  // namespace hc
