// The ODBC data set: construction, properties and their setters, the statement's source,
// preparation and execution, the update events and the master/detail link.
#include "ovcl.h"

#include "oclconv.h"
#include "published.h"

// The statement is not made here; EnsureHstmt makes it on first use.
TCustomODDataSet::TCustomODDataSet(TComponent* AOwner)
    : TDataSet(AOwner),
      FDataLink(std::make_unique<TODDataLink>(this)),
      FParams(std::make_unique<TODParams>(this)),
      FParamNames(std::make_unique<TStringList>()) {
  FLocateKeyValues = Null();
}

TCustomODDataSet::~TCustomODDataSet() {
  // Close errors are swallowed so that the caches, the update object link and the owned objects
  // are still released.
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  ClearOldCopies();
  ClearCache();
  ClearDeletedBookmarks();
  // Detaches the update object, which otherwise keeps pointing back at this data set.
  SetUpdateObject(nullptr);
  FParams.reset();
  FParamNames.reset();
  FDataLink.reset();
  // This is reset before the statement it refers to.
  FDataSetHstmt.reset();  // unhooks the statement
  FHstmt.reset();
}

std::unique_ptr<THstmt> TCustomODDataSet::CreateHstmt() { return std::make_unique<THstmt>(nullptr); }

// Makes the statement lazily, also from const getters, through the const_cast. It hooks the
// statement's write events to the Do* methods, creates the options object over it, and attaches
// the first THdbc found among the owner's components.
void TCustomODDataSet::EnsureHstmt() const {
  if (FHstmt) return;
  auto* self = const_cast<TCustomODDataSet*>(this);
  std::unique_ptr<THstmt> stmt = self->CreateHstmt();
  // An override of CreateHstmt that gives nothing is refused here, before anything is hooked.
  if (!stmt) throw EODBCLibrary("CreateHstmt gave no statement.");
  THstmt* s = stmt.get();
  // The answer is noted: a write the handler took over leaves the cursor's copy of the row stale.
  s->OnInsert = [self](TObject* Sender, const std::string& Msg) { return self->FRowConfirmed = self->DoInsert(Sender, Msg); };
  s->OnUpdate = [self](TObject* Sender, const std::string& Msg) { return self->FRowConfirmed = self->DoUpdate(Sender, Msg); };
  s->OnDelete = [self](TObject* Sender, const std::string& Msg) { return self->FRowConfirmed = self->DoDelete(Sender, Msg); };
  s->OnRefresh = [self](TObject* Sender, const std::string& Msg) { return self->FRowConfirmed = self->DoRefresh(Sender, Msg); };
  // A row count is not a write, so FRowConfirmed is left alone.
  s->OnRowCount = [self](TObject* Sender) { return self->DoRowCount(Sender); };
  FHstmt = std::move(stmt);
  FDataSetHstmt = std::make_unique<TDataSetHstmt>(self, s);
  // Owner components are scanned in order and the first connection wins. Without one, the
  // statement stays unconnected until Notification sees a connection inserted.
  if (TComponent* owner = Owner()) {
    for (int i = 0; i < owner->ComponentCount(); ++i)
      if (auto* dbc = dynamic_cast<THdbc*>(owner->Components(i))) {
        s->SetHdbc(dbc);
        break;
      }
  }
}

THstmt* TCustomODDataSet::Hstmt() const {
  EnsureHstmt();
  return FHstmt.get();
}

TDataSetHstmt* TCustomODDataSet::hStmt() const {
  EnsureHstmt();
  return FDataSetHstmt.get();
}

// ---- the statement's life

void TCustomODDataSet::CheckNoPendingUpdates(const char* What) const {
  // The check only applies while the data set is Active. For example, 3 pending updates give
  // "What: 3 cached update(s) are pending; apply or cancel them first.".
  if (FPendingUpdates > 0 && Active())
    throw EODBCLibrary(std::string(What) + ": " + std::to_string(FPendingUpdates) +
                       " cached update(s) are pending; apply or cancel them first.");
}

// The check raises before Terminate, so the data set is left untouched when it refuses.
void TCustomODDataSet::TerminateHstmt() {
  Trace(2, "TCustomODDataSet.TerminateHstmt");
  // A setter must not close the data set over changes that were never applied.
  CheckNoPendingUpdates("The data set cannot be closed");
  Stmt().Terminate();
}

// Only the flags are cleared; the statement handle stays. The next Prepare sets the statement's
// text again.
void TCustomODDataSet::Unprepare() {
  FPrepared = false;
  FParamsBound = false;
}

THdbc* TCustomODDataSet::hDbc() const { return Stmt().hDbc(); }

void TCustomODDataSet::SetHdbc(THdbc* Value) {
  // The current statement is ended before it moves to another connection.
  TerminateHstmt();
  Stmt().SetHdbc(Value);
}

void TCustomODDataSet::SourceChanged() {
  // Parameters are only marked for rebuilding outside loading, and only when ParamCheck is on or
  // at design time.
  FParamsChanged = !Loading() && (FParamCheck || Designing());
  Unprepare();
  // While loading, the streamed Target must survive the source being set, so it is only cleared
  // afterwards.
  if (!Loading()) hStmt()->Target()->Clear();
  if (Designing()) DataEvent(dePropertyChange, 0);
}

void TCustomODDataSet::SetSQL(const std::string& Text) {
  // SQL, Table and StoredProc exclude one another: each setter empties the other two. Only SQL
  // text goes to the statement at once; the others become text in Prepare.
  TerminateHstmt();
  FTableName.clear();
  FStoredProcName.clear();
  FSQL = Text;
  Stmt().SetSQL(Text);
  SourceChanged();
}

void TCustomODDataSet::SetTable(const std::string& Name) {
  TerminateHstmt();
  FTableName = Name;
  FStoredProcName.clear();
  SourceChanged();
}

void TCustomODDataSet::SetStoredProc(const std::string& Name) {
  TerminateHstmt();
  FTableName.clear();
  FStoredProcName = Name;
  SourceChanged();
}

void TCustomODDataSet::Prepare() {
  Trace(2, "TCustomODDataSet.Prepare");
  // The source is chosen in the order Table, StoredProc, SQL. A table "Orders" gives "SELECT *
  // FROM " plus the quoted name from QuoteIdentifier.
  if (FPrepared || Loading()) return;
  THstmt& s = Stmt();
  if (!FTableName.empty()) {
    s.SetSQL("SELECT * FROM " + QuoteIdentifier(FTableName));
  } else if (!FStoredProcName.empty()) {
    // Parameters are created before the call text is built.
    CreateParams();
    s.SetSQL(StoredProcStatement());
  } else if (!FSQL.empty()) {
    s.SetSQL(FSQL);
  } else {
    throw EODBCLibrary("SQL-, Table- or StoredProc-Property must be set.");
  }
  s.Prepare();
  FPrepared = true;
  FParamsBound = false;
}

void TCustomODDataSet::ExecSQL() {
  Trace(2, "TCustomODDataSet.ExecSQL");
  // Binds, executes without opening a cursor, then reads the output parameters back.
  BindParams();
  Stmt().Execute();
  FParams->BuffersToParams();
}

// ---- properties

void TCustomODDataSet::SetEditable(bool Value) {
  TerminateHstmt();
  FEditable = Value;
  TDataSetHstmt* o = hStmt();
  // With both skip options on, the read-only cursor that Cached set up is kept. Otherwise editing
  // needs at least SQL_CONCUR_VALUES.
  if (Value && !Loading() && o->ConcurrencyType() == SQL_CONCUR_READ_ONLY &&
      !(o->SkipByPosition() && o->SkipByCursor()))
    o->SetConcurrencyType(SQL_CONCUR_VALUES);
}

TODParams* TCustomODDataSet::Params() {
  // CreateParams runs on every access.
  CreateParams();
  return FParams.get();
}

void TCustomODDataSet::SetParams(TODParams* Value) { FParams->AssignValues(Value); }

// The list is rebuilt on each call and owned by the data set, so a caller's earlier result changes
// with it.
TStrings* TCustomODDataSet::GetParamNames() {
  FParamNames->Clear();
  for (int i = 0; i < FParams->Count(); ++i) FParamNames->Add(FParams->Items(i)->Name());
  return FParamNames.get();
}

void TCustomODDataSet::SetCached(bool Value) {
  TerminateHstmt();
  FCached = Value;
  hStmt()->CachedChanged(Value, Loading());
  // Cached off forces CachedUpdates off, and CachedUpdates on forces Cached on. Neither path calls
  // back into the other in a loop.
  if (!Value) SetCachedUpdates(false);
}

void TCustomODDataSet::SetCachedUpdates(bool Value) {
  TerminateHstmt();
  FCachedUpdates = Value;
  if (Value && !FCached) SetCached(true);
}

TDataSource* TCustomODDataSet::GetDataSource() { return FDataLink->DataSource(); }

void TCustomODDataSet::SetDataSource(TDataSource* Value) {
  // A source that already leads back to this data set is refused, so a link never forms a cycle.
  if (IsLinkedTo(Value)) throw EODBCLibrary("Circular Reference to DataSource");
  FDataLink->SetDataSource(Value);
}

// Keeps the data set and update object paired one to one. The old object is released only if it
// still points here, and the new one is taken from any other data set holding it.
void TCustomODDataSet::SetUpdateObject(TODUpdateObject* Value) {
  TODUpdateObject* current = FUpdateObject.Get();
  if (Value == current) return;
  if (current != nullptr && current->GetDataSet() == this) current->SetDataSet(nullptr);
  FUpdateObject = Value;
  if (Value == nullptr) return;
  if (auto* other = dynamic_cast<TCustomODDataSet*>(Value->GetDataSet()); other != nullptr && other != this)
    other->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
}

// ---- update events

// The update events run while a record is written: what would disturb the write is refused
// (CheckNotBusy), and a handler that frees the data set ends it (EFreedByHandler).
void TCustomODDataSet::DoUpdateRecord(TUpdateKind UpdateKind, bool& ApplyUpdate) {
  // Without a handler the record is written.
  ApplyUpdate = true;
  if (OnUpdateRecord) CallHandler(this, OnUpdateRecord, this, UpdateKind, ApplyUpdate);
}

namespace {

// Returns whether the statement should write the row itself. A handler can veto it. An update
// object able to apply the kind writes the row instead, so false is returned. alive.Check() ends
// the call if Apply freed the data set.
bool ConfirmKind(TCustomODDataSet& DataSet, TUpdateKind Kind) {
  bool apply = true;
  DataSet.DoUpdateRecord(Kind, apply);
  if (TODUpdateObject* u = DataSet.UpdateObject(); apply && u != nullptr && u->CanApply(Kind)) {
    const TLiveGuard alive(&DataSet);
    u->Apply(Kind);
    alive.Check();
    apply = false;
  }
  return apply;
}

}  // namespace

bool TCustomODDataSet::DoInsert(TObject*, const std::string&) { return ConfirmKind(*this, ukInsert); }
bool TCustomODDataSet::DoUpdate(TObject*, const std::string&) { return ConfirmKind(*this, ukModify); }
bool TCustomODDataSet::DoDelete(TObject*, const std::string&) { return ConfirmKind(*this, ukDelete); }

// A refresh is always confirmed; the handler can only observe it.
bool TCustomODDataSet::DoRefresh(TObject* Sender, const std::string&) {
  if (OnRefreshRecord) CallHandler(this, OnRefreshRecord, Sender);
  return true;
}

int TCustomODDataSet::DoRowCount(TObject*) {
  // Without the cache the count is unknown (-1). Otherwise every row is fetched first; 250 cached
  // rows give 250.
  if (!FCached) return -1;
  FetchAll();
  return int(FCache.size());
}

void TCustomODDataSet::DoUpdateError(EODBC& E, TUpdateKind UpdateKind, bool& RaiseError) {
  // Raising the error is the default; a handler may clear it.
  RaiseError = true;
  if (OnUpdateError) CallHandler(this, OnUpdateError, this, E, UpdateKind, RaiseError);
}

// ---- master/detail

void TCustomODDataSet::SetParamsFromCursor() {
  TDataSource* src = FDataLink->DataSource();
  TDataSet* master = src != nullptr ? src->DataSet() : nullptr;
  if (master == nullptr || !master->Active()) return;
  // The parameters are built from the statement's tokens here; executing the statement first
  // (to describe it) would run the query once more with the old values.
  TODParams* params = Params();
  for (int i = 0; i < params->Count(); ++i) {
    TParam* p = params->Items(i);
    TField* f = master->FindField(p->Name());
    if (f == nullptr) continue;
    const std::string name = p->Name();
    // AssignField may replace the name, so the parameter's own name is put back. The parameter is
    // then marked unbound so the next bind copies the new value.
    p->AssignField(f);
    p->SetName(name);
    p->SetBound(false);
  }
}

// Controls are enabled again whether reopening succeeds or raises; the exception passes on.
void TCustomODDataSet::Reopen() {
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TCustomODDataSet::RefreshParams() {
  TDataSource* src = FDataLink->DataSource();
  TDataSet* master = src != nullptr ? src->DataSet() : nullptr;
  // While the master edits its key (dsSetKey), the detail does not follow.
  if (master == nullptr || !master->Active() || master->State() == dsSetKey) return;
  CheckNoPendingUpdates("The detail data set cannot follow its master");
  Reopen();
}

void TCustomODDataSet::RefreshResults() {
  CheckNoPendingUpdates("The data set cannot be opened again");
  Reopen();
}

// A master field is listed for every parameter name found in the master, but a detail field only
// where the detail has it too. The two lists can therefore differ in length.
void TCustomODDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                           std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* src = FDataLink->DataSource();
  TDataSet* master = src != nullptr ? src->DataSet() : nullptr;
  if (master == nullptr) return;
  TODParams* params = Params();
  for (int i = 0; i < params->Count(); ++i) {
    const std::string& name = params->Items(i)->Name();
    if (TField* m = master->FindField(name)) {
      MasterFields.push_back(m);
      if (TField* d = FindField(name)) DetailFields.push_back(d);
    }
  }
}

// ---- loading and links

void TCustomODDataSet::ReadState(TReader* Reader) {
  // A stored StringTrimming that cannot be read loads as no trimming.
  ReadPropertiesTolerating(Reader, this, [this](const std::string& Name) {
    // A name is matched by substring, so any property whose name contains StringTrimming is
    // handled this way.
    if (Name.find("StringTrimming") == std::string::npos) return false;
    hStmt()->SetStringTrimming(stTrimNone);
    return true;
  });
}

void TCustomODDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  // Connection notices are ignored until the statement exists.
  if (!FHstmt) return;
  if (Operation == opInsert) {
    // A new connection is only taken when the statement has none; removing the connected one
    // detaches it, which terminates the statement.
    if (auto* dbc = dynamic_cast<THdbc*>(AComponent); dbc != nullptr && FHstmt->hDbc() == nullptr) SetHdbc(dbc);
  } else if (Operation == opRemove && AComponent == FHstmt->hDbc()) {
    SetHdbc(nullptr);
  }
}

void TCustomODDataSet::InternalHandleException() { HandleException(this); }

namespace {

// Registration runs during static initialisation, publishing hDbc and hStmt with their
// getter/setter pairs.
[[maybe_unused]] const bool DataSetPublished = [] {
  const char* const cls = "TCustomODDataSet";
  RegisterPublishedClass(cls, "TDataSet");
  PublishProperty(cls, "hDbc", &TCustomODDataSet::hDbc, &TCustomODDataSet::SetHdbc);
  PublishProperty(cls, "hStmt", &TCustomODDataSet::hStmt, &TCustomODDataSet::SetHStmt);
  return true;
}();

}  // namespace
