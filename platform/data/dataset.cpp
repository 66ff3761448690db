/*
 * Implements a record cursor over a ring of record buffers: FBuffers holds FBufferCount records
 * plus one spare buffer after them, and a descendant supplies the Internal* steps and GetRecord
 * that fill those buffers. Public operations mostly follow one order: refuse if busy or in a temp
 * state, settle pending edits with CheckBrowseMode, open a TBusyScope, run the Before handler, do
 * the internal step, rebuild the ring with Resync or the record readers, broadcast DataEvent to
 * the data sources, end the busy scope, then run the After handler. A TLiveGuard is taken wherever
 * a handler may free the data set, and failure cleanup runs only while it still reports alive.
 * Temp states and DisableControls raise FDisableCount, which silences the broadcast until the
 * matching restore.
 */
#include <algorithm>
#include <cstring>

#include "db.h"
#include "text.h"

// Never returns: the message is prefixed with the component's name when it has one, so a failed
// lookup on a data set named Orders raises "Orders: Field 'X' not found"; a null or unnamed
// component gives the bare message.
void DatabaseError(const std::string& Message, TComponent* Component) {
  if (Component && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + ": " + Message);
  throw EDatabaseError(Message);
}

namespace {

// Upper bound for the ring: SetBufferCount clamps to 1..1024 records, so FBuffers holds at most
// 1025 buffers counting the spare.
constexpr int MaxBufferCount = 1024;

// Runs Cleanup when an exception leaves the scope; the error that is passing on wins over one
// from the cleanup.
template <class F>
void OnFailure(F&& Cleanup) {
  // Whatever the cleanup raises is swallowed here, so the caller's following "throw;" passes on
  // the original error.
  try {
    Cleanup();
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FFields(std::make_unique<TFields>(this)) {}

// Destroying() runs before the close below, which reads csDestroying to skip the close handlers
// and the busy check.
TDataSet::~TDataSet() {
  Destroying();
  // A descendant has closed already; what is left here can only run this class's steps.
  if (FState != dsInactive) {
    try {
      // A close that fails is swallowed, since the destructor must go on freeing the rest.
      SetActive(false);
    } catch (...) {
    }
  }
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  // Streams still held elsewhere lose their data set pointer, so CheckAttached refuses them
  // instead of reaching this object after it is gone.
  DetachBlobStreams(nullptr);
  FFields->Clear();
}

void TDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

// ---- opening and closing --------------------------------------------------------------------

void TDataSet::SetActive(bool Value) {
  // Closed by a handler in the middle of the notice of its own closing (its state already
  // inactive), a data set still closes its cursor.
  if (Active() == Value && FState != dsOpening && (Value || !IsCursorOpen())) return;
  // Open and close run handlers that may free this data set; the guard tells the failure paths
  // whether cleanup may still touch members.
  const TLiveGuard alive(this);
  if (Value) {
    CheckNotBusy("Open");
    TBusyScope busy(this, "Open");
    DoBeforeOpen();
    try {
      // On failure OpenCursorComplete decides from FInternalOpenComplete: when InternalOpen
      // raised, the flag is false and the data set goes back to inactive with its cursor closed.
      OpenCursor(false);
    } catch (...) {
      if (alive && FState != dsOpening) OnFailure([&] { OpenCursorComplete(); });
      throw;
    }
    // A dsOpening state leaves the completion to the code that set it; otherwise the state becomes
    // dsBrowse and the busy scope ends before AfterOpen, so that handler can already navigate.
    if (FState != dsOpening) OpenCursorComplete(&busy);
  } else {
    // Read once, before any handler runs; while destroying, BeforeClose and AfterClose are not
    // called.
    bool destroying = ComponentState().Contains(csDestroying);
    CheckNotBusy("Close");
    TBusyScope busy(this, "Close");
    if (!destroying) DoBeforeClose();
    try {
      // The inactive state is broadcast before CloseCursor, so links hear of the close while the
      // buffers still exist.
      SetState(dsInactive);
    } catch (...) {
      // A handler raised in the notice of the change: the data set is closed all the same.
      if (alive) OnFailure([&] { CloseCursor(); });
      throw;
    }
    CloseCursor();
    // The busy mark is cleared before AfterClose, so that handler is not refused by CheckNotBusy
    // if it reopens the data set.
    busy.End();
    if (!destroying) DoAfterClose();
  }
}

// InfoQuery reads only the field definitions (the InitFieldDefs path); a data set already in
// dsOpening is not opened a second time.
void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery)
    InternalInitFieldDefs();
  else if (FState != dsOpening)
    DoInternalOpen();
}

// The flag stays false if InternalOpen raises, which is how OpenCursorComplete tells a failed open
// from a finished one.
void TDataSet::DoInternalOpen() {
  FInternalOpenComplete = false;
  // Records whether the data set had no field objects before the descendant opened.
  FDefaultFields = FieldCount() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  // Sizes the ring to the largest demand of the attached links; FBOF marks the still empty ring as
  // standing before the first record.
  UpdateBufferCount();
  FBOF = true;
}

// Busy is passed only on the normal open path, so AfterOpen and AfterScroll run with the busy mark
// already cleared.
void TDataSet::OpenCursorComplete(TBusyScope* Busy) {
  if (FInternalOpenComplete) {
    SetState(dsBrowse);
    if (Busy) Busy->End();
    DoAfterOpen();
    // AfterScroll runs only when the opened data set has a record to stand on.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    SetState(dsInactive);
    CloseCursor();
  }
}

// Buffers are released before InternalClose, and FBufferCount drops to zero last, after which
// TempBuffer returns null because no buffer lies past the ring.
void TDataSet::CloseCursor() {
  FBlockReadSize = 0;
  FInternalOpenComplete = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  InternalClose();
  FBufferCount = 0;
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset",
                               const_cast<TDataSet*>(this));
}

// A data set in dsOpening counts as open here although Active() is still false.
void TDataSet::CheckInactive() const {
  if (Active() || FState == dsOpening)
    DatabaseError("Cannot perform this operation on an open dataset", const_cast<TDataSet*>(this));
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

// ---- fields ---------------------------------------------------------------------------------

void TDataSet::InitFieldDefs() {
  // With a cursor already open the definitions are read directly; otherwise the cursor is opened
  // in info mode only for the read and closed again, also when the read raises.
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  const TLiveGuard alive(this);
  try {
    OpenCursor(true);
  } catch (...) {
    if (alive) OnFailure([&] { CloseCursor(); });
    throw;
  }
  CloseCursor();
}

// Definitions of type ftUnknown get no field object.
void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* def = FFieldDefs->Items(i);
    if (def->DataType() != ftUnknown) def->CreateField(this);
  }
}

void TDataSet::DestroyFields() { FFields->Clear(); }

namespace {

// Field and definition types are compatible when they share a family: strings 1, blobs 2, byte
// arrays 3; every other type forms a family of its own (100 plus its value), so ftString over
// ftWideString binds but ftSmallint over ftInteger does not.
int TypeFamily(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: return 1;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: return 2;
    case ftBytes: case ftVarBytes: return 3;
    default: return 100 + int(t);
  }
}

}  // namespace

// Binding gives calculated and lookup fields FieldNo -1 and consecutive offsets in the calc area,
// each taking DataSize() + 1 bytes: sizes 4 and 8 give offsets 0 and 5 and an FCalcFieldsSize of
// 14.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (int i = 0; i < FFields->Count(); ++i) {
    TField* f = FFields->Fields(i);
    if (!Binding) {
      // Unbinding zeroes the number and offset of every field.
      f->FFieldNo = 0;
      f->FOffset = 0;
      continue;
    }
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
      f->FFieldNo = -1;
      f->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += f->DataSize() + 1;
      continue;
    }
    // Data and internal-calc fields must name a definition; an unknown name raises before any
    // later field is bound.
    int d = FFieldDefs->IndexOf(f->FieldName());
    if (d < 0) DatabaseError("Field '" + f->DisplayName() + "' not found", this);
    TFieldDef* def = FFieldDefs->Items(d);
    // ftAutoInc and ftInteger are accepted in either direction although their families differ.
    if (TypeFamily(def->DataType()) != TypeFamily(f->DataType()) &&
        !(f->DataType() == ftAutoInc && def->DataType() == ftInteger) &&
        !(f->DataType() == ftInteger && def->DataType() == ftAutoInc))
      DatabaseError(std::string("Type mismatch for field '") + f->DisplayName() +
                        "', expecting: " + (FieldTypeName(f->DataType()) + 2) +
                        " actual: " + (FieldTypeName(def->DataType()) + 2),
                    this);
    // A bound field takes the definition's FieldNo; an internal-calc field also makes
    // GetCalcFields run although it has no calc-area space.
    f->FFieldNo = def->FieldNo();
    if (f->FieldKind() == fkInternalCalc) FInternalCalcFields = true;
  }
}

TField* TDataSet::FindField(std::string_view FieldName) const {
  return FFields->FindField(FieldName);
}

// Unlike FindField, which returns null, a missing name raises here.
TField* TDataSet::FieldByName(std::string_view FieldName) const {
  TField* f = FFields->FindField(FieldName);
  if (!f) DatabaseError("Field '" + std::string(FieldName) + "' not found", const_cast<TDataSet*>(this));
  return f;
}

TField* TDataSet::FieldByNumber(int FieldNo) const { return FFields->FieldByNumber(FieldNo); }

namespace {

// Splits on ';', trims each piece and drops empty ones: "A; ;B;" gives {"A", "B"}, an empty string
// gives none. The loop runs while start <= size so the piece after the last ';' is visited.
std::vector<std::string> SplitFieldNames(std::string_view Names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= Names.size()) {
    size_t end = Names.find(';', start);
    if (end == std::string_view::npos) end = Names.size();
    std::string name = Trim(Names.substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Appends to List without clearing it; an unknown name raises with the fields before it already
// appended.
void TDataSet::GetFieldList(std::vector<TField*>& List, std::string_view FieldNames) const {
  for (const std::string& name : SplitFieldNames(FieldNames)) List.push_back(FieldByName(name));
}

// Field object names when any exist, otherwise definition names after an Update; EndUpdate runs on
// both the normal and the failing path.
void TDataSet::GetFieldNames(TStrings* List) const {
  List->BeginUpdate();
  try {
    List->Clear();
    if (FFields->Count() > 0) {
      for (int i = 0; i < FFields->Count(); ++i) List->Add(FFields->Fields(i)->FieldName());
    } else {
      const_cast<TFieldDefs*>(FFieldDefs.get())->Update();
      for (int i = 0; i < FFieldDefs->Count(); ++i) List->Add(FFieldDefs->Items(i)->Name());
    }
  } catch (...) {
    List->EndUpdate();
    throw;
  }
  List->EndUpdate();
}

// A name without ';' gives that field's value; a list such as "A;B" gives a variant array of the
// values in the listed order.
Variant TDataSet::GetFieldValue(std::string_view FieldName) const {
  if (FieldName.find(';') == std::string_view::npos) return FieldByName(FieldName)->AsVariant();
  std::vector<TField*> list;
  GetFieldList(list, FieldName);
  std::vector<Variant> values;
  for (TField* f : list) values.push_back(f->AsVariant());
  return VarArrayOf(std::move(values));
}

// For a list the value is indexed by position: element 0 goes to the first named field, element 1
// to the second.
void TDataSet::SetFieldValue(std::string_view FieldName, const Variant& Value) {
  if (FieldName.find(';') == std::string_view::npos) {
    FieldByName(FieldName)->SetAsVariant(Value);
    return;
  }
  std::vector<TField*> list;
  GetFieldList(list, FieldName);
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetAsVariant(Value[int(i)]);
}

bool TDataSet::GetFieldData(TField* Field, void* Buffer) { return false; }

void TDataSet::SetFieldData(TField* Field, const void* Buffer) {}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return nullptr;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                   std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

// Only writable data fields that are not auto-increment are checked; the first null one gets focus
// and raises with no name prefix, since no component is passed.
void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields->Count(); ++i) {
    TField* f = FFields->Fields(i);
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData &&
        f->DataType() != ftAutoInc && f->IsNull()) {
      f->FocusControl();
      DatabaseError("Field '" + f->DisplayName() + "' must have a value");
    }
  }
}

// ---- state ----------------------------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  // Acts only on a real change: all blob streams are detached, FModified is reset and links get
  // deUpdateState.
  if (FState != Value) {
    DetachBlobStreams(nullptr);
    FState = Value;
    FModified = false;
    DataEvent(deUpdateState, 0);
  }
}

// Changes the state without detaching streams or broadcasting; the raised FDisableCount silences
// DataEvent until RestoreState, which must be called with the returned state.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  TDataSetState old = FState;
  FState = Value;
  ++FDisableCount;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  --FDisableCount;
}

namespace {

// The table follows the order of the state values; a value outside it gives "?".
const char* StateName(TDataSetState State) {
  static constexpr const char* Names[] = {"dsInactive", "dsBrowse",   "dsEdit",     "dsInsert",    "dsSetKey",
                                          "dsCalcFields", "dsFilter", "dsNewValue", "dsOldValue",  "dsCurValue",
                                          "dsBlockRead",  "dsInternalCalc", "dsOpening"};
  return size_t(State) < std::size(Names) ? Names[State] : "?";
}

}  // namespace

// Skipped while destroying. In a temp state the refusal, such as "Next not allowed while a filter
// handler runs", is kept in FRefusal before it passes on; otherwise an operation in progress
// refuses with "Next not allowed while First runs".
void TDataSet::CheckNotBusy(const char* Operation) {
  if (ComponentState().Contains(csDestroying)) return;
  if (InTempState()) {
    const std::string what = FState == dsFilter ? "while a filter handler runs" : std::string("in state ") + StateName(FState);
    try {
      DatabaseError(std::string(Operation) + " not allowed " + what, this);
    } catch (...) {
      FRefusal = std::current_exception();
      throw;
    }
  }
  if (FBusyWith) DatabaseError(std::string(Operation) + " not allowed while " + FBusyWith + " runs", this);
}

// ---- blob streams handed out ----------------------------------------------------------------

void TDataSet::DetachBlobStreams(TRecordBuffer Buffer) {
  // A null buffer detaches every stream; otherwise only streams on that record buffer. A detached
  // stream keeps existing but fails CheckAttached.
  std::erase_if(FBlobStreams, [&](TDataSetBlobStream* s) {
    if (Buffer != nullptr && s->FBuffer != Buffer) return false;
    s->FDataSet = nullptr;
    return true;
  });
}

// A stream created without a data set is never registered.
TDataSetBlobStream::TDataSetBlobStream(TDataSet* DataSet, TRecordBuffer Buffer) : FDataSet(DataSet), FBuffer(Buffer) {
  if (FDataSet) FDataSet->FBlobStreams.push_back(this);
}

// A stream already detached by its data set has nothing to unregister.
TDataSetBlobStream::~TDataSetBlobStream() {
  if (FDataSet) std::erase(FDataSet->FBlobStreams, this);
}

void TDataSetBlobStream::CheckAttached() const {
  if (!FDataSet) throw EDatabaseError("The blob stream's record is gone");
}

// ---- the buffer ring ------------------------------------------------------------------------

TRecordBuffer TDataSet::TempBuffer() const {
  // The spare buffer just past the ring; null while the list has no buffer at index FBufferCount,
  // as after CloseCursor.
  if (int(FBuffers.size()) <= FBufferCount) return nullptr;
  return FBuffers[size_t(FBufferCount)];
}

// Shrinks by freeing from the end and grows by allocating at the end, so buffers at lower indexes
// keep their records.
void TDataSet::SetBufListSize(int Value) {
  while (int(FBuffers.size()) > Value) {
    TRecordBuffer b = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(b);
  }
  while (int(FBuffers.size()) < Value) {
    TRecordBuffer b = AllocRecordBuffer();
    FBuffers.push_back(b);
  }
}

// Moves one buffer and shifts the ones between: [a,b,c,s] with MoveBuffer(0, 3) becomes [b,c,s,a].
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TRecordBuffer b = FBuffers[size_t(CurIndex)];
  FBuffers.erase(FBuffers.begin() + CurIndex);
  FBuffers.insert(FBuffers.begin() + NewIndex, b);
}

// Empty ring with the descendant's cursor position unknown (-1).
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// One record in buffer 0, active and current, with neither end flag set.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Shrinking keeps the active record. With 10 records, active index 7 and a new count of 4, dropped
// = min(6, 7) = 6: six rotations put records 6..9 in front, the active index becomes 1 and records
// 6, 7, 8, 9 stay.
void TDataSet::SetBufferCount(int Value) {
  Value = std::clamp(Value, 1, MaxBufferCount);
  if (Value == FBufferCount) return;
  int dropped = 0;
  if (FRecordCount > Value) {
    // Keep the active record: drop records before it first, then from the end.
    dropped = std::min(FRecordCount - Value, FActiveRecord);
    for (int i = 0; i < dropped; ++i) MoveBuffer(0, FRecordCount - 1);
    FActiveRecord -= dropped;
    FRecordCount = Value;
    CursorPosChanged();
  }
  // The temp buffer sits after the ring; a buffer that leaves the ring becomes temp or is freed.
  SetBufListSize(Value + 1);
  FBufferCount = Value;
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->FDataLinks) {
      // Links keep pointing at the same records after the rotation by shifting their first record
      // back by the dropped count.
      link->FFirstRecord -= dropped;
      link->UpdateRange();
    }
  // An open data set refills the grown ring forward first, then backward; each prior record read
  // enters at the front, so links move their first record up by that count.
  if (FInternalOpenComplete && FState != dsInsert) {
    GetNextRecords();
    int prior = GetPriorRecords();
    for (TDataSource* ds : FDataSources)
      for (TDataLink* link : ds->FDataLinks) {
        link->FFirstRecord += prior;
        link->UpdateRange();
      }
  }
}

// The ring is sized to the largest BufferCount of any attached link, at least 1.
void TDataSet::UpdateBufferCount() {
  // A link attached inside a read for a handler waits for the next change: resizing the ring
  // now would free the buffer being read into.
  if (!IsCursorOpen() || InTempState()) return;
  int count = 1;
  for (TDataSource* ds : FDataSources)
    for (TDataLink* link : ds->FDataLinks) count = std::max(count, link->BufferCount());
  SetBufferCount(count);
}

// Puts the descendant's cursor on the buffer's record: current and inserted buffers go by their
// bookmark, a BOF or EOF flag goes to the first or last record.
void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer b = FBuffers[size_t(Index)];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(b); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  // The cursor stands on the record being read for a handler: it must stay there.
  if (InTempState()) CheckNotBusy("UpdateCursorPos");
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads into the spare slot at FRecordCount. On success the first record activates the ring, a
// ring with room grows, and a full ring rotates its oldest buffer to the spare slot:
// [r0,r1,r2,new] becomes [r1,r2,new,r0]. FActiveRecord is left for the caller.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // In insert mode, when the last buffer is the active one and carries bfCurrent, the record the
    // cursor stands on is read again instead of the one after it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  bool ok = GetRecord(FBuffers[size_t(FRecordCount)], mode, true) == grOK;
  if (ok) {
    if (FRecordCount == 0)
      ActivateBuffers();
    else if (FRecordCount < FBufferCount)
      ++FRecordCount;
    else
      MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
  } else {
    // On failure the descendant's cursor position is no longer known.
    CursorPosChanged();
  }
  return ok;
}

// The new record enters at the front; while the ring grows the active index moves up by one to
// stay on its record, and in a full ring the last record's buffer falls into the spare slot.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  bool ok = GetRecord(FBuffers[size_t(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Reads until the ring is full or no record is left, returning how many were read.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// With rmExact the cursor's own record must be read, else "Record not found" is raised. Otherwise
// the current, then the next, then the prior record is tried; when none exists the ring is emptied
// and links get deDataSetChange.
void TDataSet::Resync(TResyncMode Mode) {
  TRecordBuffer spare = FBuffers[size_t(FRecordCount)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found", this);
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Records to read before the found one: rmCenter puts it mid-ring, (10 - 1) / 2 = 4 for a ring
  // of 10; otherwise it keeps its old active index.
  int count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  const TLiveGuard alive(this);
  // The found record moves from the spare slot to buffer 0 and becomes active; prior records fill
  // in before it, then the ring is topped up forward and finally backward.
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // A failing read still tells links to redraw what the ring holds.
    if (alive) OnFailure([&] { DataEvent(deDataSetChange, 0); });
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- navigation -----------------------------------------------------------------------------

void TDataSet::First() {
  // Settling edits comes before BeforeScroll, so a pending record is posted or cancelled first.
  CheckNotBusy("First");
  CheckBrowseMode();
  TBusyScope busy(this, "First");
  const TLiveGuard alive(this);
  DoBeforeScroll();
  ClearBuffers();
  try {
    // The first GetNextRecord activates the empty ring; the loop after it fills the rest.
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    // After a failure FBOF is still set and links redraw the partly filled ring.
    if (alive) {
      FBOF = true;
      OnFailure([&] { DataEvent(deDataSetChange, 0); });
    }
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  // The busy mark ends before AfterScroll so that handler may navigate again.
  busy.End();
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckNotBusy("Last");
  CheckBrowseMode();
  TBusyScope busy(this, "Last");
  const TLiveGuard alive(this);
  DoBeforeScroll();
  ClearBuffers();
  try {
    // Mirrors First: the last record is read backward and the ring fills toward the start.
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    if (alive) {
      FEOF = true;
      OnFailure([&] { DataEvent(deDataSetChange, 0); });
    }
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  busy.End();
  DoAfterScroll();
}

void TDataSet::Next() {
  // Checked under its own name so a refusal names Next rather than MoveBy.
  CheckNotBusy("Next");
  MoveBy(1);
}

void TDataSet::Prior() {
  CheckNotBusy("Prior");
  MoveBy(-1);
}

// Returns the distance actually moved, negative backward: MoveBy(5) with two records left returns
// 2 and sets FEOF. BeforeScroll runs even at an end that blocks the move; AfterScroll runs only
// when a move was tried.
int TDataSet::MoveBy(int Distance) {
  CheckNotBusy("MoveBy");
  CheckBrowseMode();
  int result = 0;
  TBusyScope busy(this, "MoveBy");
  const TLiveGuard alive(this);
  DoBeforeScroll();
  // Moving toward an end already reached does nothing; any tried move clears both flags.
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int oldRecordCount = FRecordCount;
    int scrolled = 0;  // how far the records moved inside the ring
    // A ring that grew gets a full change event; otherwise links get a scroll by the number of
    // positions the records shifted.
    auto notify = [&] {
      if (FRecordCount != oldRecordCount)
        DataEvent(deDataSetChange, 0);
      else
        DataEvent(deDataSetScroll, scrolled);
    };
    try {
      while (Distance > 0) {
        // Inside the ring only the active index moves; at its edge a record is read.
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          int before = FRecordCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          // An unchanged count means a full ring rotated, so the records shifted: with three
          // buffers full and active at the end, MoveBy(2) reads twice and sends deDataSetScroll
          // with -2.
          if (before == FRecordCount) --scrolled;
          FActiveRecord = FRecordCount - 1;
        }
        --Distance;
        ++result;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          int before = FRecordCount;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          if (before == FRecordCount) ++scrolled;
          FActiveRecord = 0;
        }
        ++Distance;
        --result;
      }
    } catch (...) {
      if (alive) OnFailure(notify);
      throw;
    }
    notify();
    busy.End();
    DoAfterScroll();
  }
  return result;
}

// ---- editing --------------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  // Each attempt repositions the cursor first. The handler chooses the action: daFail (also with
  // no handler) rethrows, daAbort calls Abort, and any other action tries the operation again.
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& E) {
      TDataAction action = daFail;
      if (ErrorEvent) CallHandler(this, ErrorEvent, this, E, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  // Already editing or inserting is a no-op; an empty data set inserts instead.
  if (FState == dsEdit || FState == dsInsert) return;
  CheckNotBusy("Edit");
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  TBusyScope busy(this, "Edit");
  DoBeforeEdit();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Calculated fields are filled before the state change is broadcast.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  busy.End();
  DoAfterEdit();
}

// The busy scope is placed in the caller's optional so it lasts until EndInsertAppend ends it.
void TDataSet::BeginInsertAppend(const char* Operation, std::optional<TBusyScope>& Busy) {
  CheckNotBusy(Operation);
  CheckBrowseMode();
  CheckCanModify();
  Busy.emplace(this, Operation);
  DoBeforeInsert();
  DoBeforeScroll();
}

// Finishes Insert and Append: if OnNewRecord raises, the new record is dropped by going back to
// browse and resyncing.
void TDataSet::EndInsertAppend(TBusyScope& Busy) {
  SetState(dsInsert);
  const TLiveGuard alive(this);
  try {
    DoOnNewRecord();
  } catch (...) {
    if (alive)
      OnFailure([&] {
        UpdateCursorPos();
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync({});
      });
    throw;
  }
  // Values OnNewRecord put in do not count as modifications, so CheckBrowseMode cancels a new
  // record nobody changed.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Busy.End();
  DoAfterInsert();
  DoAfterScroll();
}

// The spare buffer moves into the active slot, pushing the active and later records down; in a
// full ring the last record falls into the spare slot.
void TDataSet::Insert() {
  std::optional<TBusyScope> busy;
  BeginInsertAppend("Insert", busy);
  // At least one byte, so data() is usable when the bookmark size is zero.
  std::vector<char> current(size_t(std::max(FBookmarkSize, 1)));
  bool hasCurrent = FRecordCount > 0;
  if (hasCurrent) GetBookmarkData(ActiveBuffer(), current.data());
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  // An empty data set marks the new record as BOF; otherwise it carries the bookmark of the record
  // it was inserted before.
  if (!hasCurrent)
    SetBookmarkFlag(buffer, bfBOF);
  else
    SetBookmarkData(buffer, current.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend(*busy);
}

// The ring is rebuilt around the new record: it sits alone in buffer 0 flagged EOF, then prior
// records are read in front of it, each raising the active index so it stays on the new record.
void TDataSet::Append() {
  std::optional<TBusyScope> busy;
  BeginInsertAppend("Append", busy);
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalLast();
  EndInsertAppend(*busy);
}

void TDataSet::Post() {
  CheckNotBusy("Post");
  TBusyScope busy(this, "Post");
  // Raises unless editing, inserting or in key mode; dsSetKey, or a state the links changed during
  // the update event, gets no further step.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckRequiredFields();
  // Posting is retried through OnPostError; the field buffers are freed only once it succeeds.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  busy.End();
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  CheckNotBusy("Cancel");
  TBusyScope busy(this, "Cancel");
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  UpdateCursorPos();
  // Only an edit is cancelled in the descendant; an inserted record disappears when Resync rereads
  // from the cursor.
  if (FState == dsEdit) InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  busy.End();
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  CheckNotBusy("Delete");
  // Deleting a record being inserted, or in key mode, only cancels.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  TBusyScope busy(this, "Delete");
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  busy.End();
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckNotBusy("Refresh");
  // BeforeRefresh runs before pending edits are settled.
  DoBeforeRefresh();
  CheckBrowseMode();
  TBusyScope busy(this, "Refresh");
  const TLiveGuard alive(this);
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    // Even a failing refresh rebuilds the ring from the cursor.
    if (alive) OnFailure([&] { Resync({}); });
    throw;
  }
  Resync({});
  busy.End();
  DoAfterRefresh();
}

void TDataSet::InsertRecord(const std::vector<Variant>& Values) { AddRecord(Values, false); }

void TDataSet::AppendRecord(const std::vector<Variant>& Values) { AddRecord(Values, true); }

// Inserts and posts in one step with controls disabled. The state is set directly, without
// SetState, so no state events are sent or streams detached. AfterInsert runs before the values
// are set; a failure undoes in reverse: field buffers freed, browse restored, then the buffer
// moved back to the spare slot.
void TDataSet::AddRecord(const std::vector<Variant>& Values, bool Append) {
  std::optional<TBusyScope> busy;
  BeginInsertAppend(Append ? "AppendRecord" : "InsertRecord", busy);
  if (!Append) UpdateCursorPos();
  const TLiveGuard alive(this);
  DisableControls();
  try {
    // Without raising FRecordCount the active and later records shift down and the last falls into
    // the spare slot; MoveBuffer(FActiveRecord, FRecordCount) in the failure path restores that
    // order.
    MoveBuffer(FRecordCount, FActiveRecord);
    try {
      TRecordBuffer buffer = ActiveBuffer();
      InitRecord(buffer);
      FState = dsInsert;
      try {
        DoOnNewRecord();
        DoAfterInsert();
        SetFields(Values);
        DoBeforePost();
        CheckRequiredFields();
        InternalAddRecord(buffer, Append);
      } catch (...) {
        if (alive) {
          FreeFieldBuffers();
          FState = dsBrowse;
          FModified = false;
        }
        throw;
      }
      FreeFieldBuffers();
      FState = dsBrowse;
      FModified = false;
    } catch (...) {
      if (alive) MoveBuffer(FActiveRecord, FRecordCount);
      throw;
    }
    // Resync rereads the ring, now with the added record.
    Resync({});
    busy->End();
    DoAfterPost();
  } catch (...) {
    if (alive) EnableControls();
    throw;
  }
  EnableControls();
}

// Values go to fields by position; Empty values leave their field unchanged and values past the
// last field are ignored. A data set not yet editing is put into Edit first.
void TDataSet::SetFields(const std::vector<Variant>& Values) {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) Edit();
  for (size_t i = 0; i < Values.size() && int(i) < FFields->Count(); ++i) {
    const Variant& v = Values[i];
    if (v.IsEmpty()) continue;
    FFields->Fields(int(i))->SetAsVariant(v);
  }
}

void TDataSet::ClearFields() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  CheckNotBusy("ClearFields");
  TBusyScope busy(this, "ClearFields");
  DataEvent(deCheckBrowseMode, 0);
  // The active record is reinitialised in place; calculated fields are recomputed except in key
  // mode.
  InternalInitRecord(ActiveBuffer());
  if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  {
    // The links answer by settling their own edits: they may not move or close this data set.
    TBusyScope busy(this, "CheckBrowseMode");
    DataEvent(deCheckBrowseMode, 0);
  }
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // A modified record is posted, an untouched one cancelled; key mode is always posted.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
  // The post or cancel ran its After handler, which may have closed the data set.
  CheckActive();
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  // Links write their pending control values into the fields through this event.
  DataEvent(deUpdateRecord, 0);
}

TUpdateStatus TDataSet::UpdateStatus() {
  if (FState == dsInsert) return usInserted;
  return usUnmodified;
}

// bfInserted marks the buffer as a new record rather than one read from the cursor.
void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

// ---- calculated fields ----------------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  // Skipped when no field is calculated, lookup or internal-calc.
  if (FCalcFieldsSize == 0 && !FInternalCalcFields) return;
  WithTempState(dsCalcFields, [&] { CalculateFields(Buffer); });
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  FCalcBuffer = Buffer;
  // In dsInternalCalc the calc area is not cleared and lookups are not computed; otherwise lookup
  // values are filled before OnCalcFields runs, so the handler can use them.
  if (FState != dsInternalCalc) {
    ClearCalcFields(Buffer);
    for (int i = 0; i < FFields->Count(); ++i) {
      TField* f = FFields->Fields(i);
      if (f->FieldKind() == fkLookup) CalcLookupValue(f);
    }
  }
  DoOnCalcFields();
}

void TDataSet::CalcLookupValue(TField* Field) {
  TDataSet* lookup = Field->LookupDataSet();
  // A lookup with no active data set or with any of its three field lists empty is left as
  // cleared.
  if (!lookup || !lookup->Active() || Field->KeyFields().empty() ||
      Field->LookupKeyFields().empty() || Field->LookupResultField().empty())
    return;
  Variant keys = GetFieldValue(Field->KeyFields());
  Variant value = lookup->Lookup(Field->LookupKeyFields(), keys, Field->LookupResultField());
  // A Null or Empty lookup result leaves the field as cleared.
  if (!value.IsNull() && !value.IsEmpty()) Field->SetAsVariant(value);
}

void TDataSet::UpdateCalcFields() {
  if ((FState == dsEdit || FState == dsInsert) && FAutoCalcFields &&
      (FCalcFieldsSize > 0 || FInternalCalcFields))
    GetCalcFields(ActiveBuffer());
}

// ---- controls and links ---------------------------------------------------------------------

void TDataSet::DisableControls() {
  // Calls nest: only the first one remembers the state and resets the event sent on re-enabling.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // Extra calls are ignored. The last one reports a state changed in between, then sends
  // FEnableEvent unless the data set was or is inactive.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) {
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
  }
}

// Follows each data set's own data source up the chain to see whether it leads back here.
bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
  // Bounded by the number of hops, so that a cycle elsewhere cannot hang the test.
  for (int hops = 0; DataSource && hops < 10000; ++hops) {
    TDataSet* ds = DataSource->DataSet();
    if (!ds) break;
    if (ds == this) return true;
    DataSource = ds->DataSource();
  }
  return false;
}

void TDataSet::DataEvent(TDataEvent Event, std::intptr_t Info) {
  // Sources and fields run their handlers from here: one that frees this data set ends the
  // operation that sent the event.
  const TLiveGuard alive(this);
  // A field change marks the record modified only for data and internal-calc fields while editing,
  // inserting or in key mode.
  switch (Event) {
    case deFieldChange: {
      auto* f = reinterpret_cast<TField*>(Info);
      if (f && (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc) &&
          (FState == dsEdit || FState == dsInsert || FState == dsSetKey))
        SetModified(true);
      UpdateCalcFields();
      if (f) {
        f->Change();
        alive.Check();
      }
      break;
    }
    case dePropertyChange: FFieldDefs->SetUpdated(false); break;
    default: break;
  }
  // Handlers may remove sources, so a copy is walked and a source already removed is skipped; the
  // guard is checked after each one.
  if (FDisableCount == 0 && FState != dsBlockRead) {
    std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* ds : sources) {
      if (std::find(FDataSources.begin(), FDataSources.end(), ds) != FDataSources.end())
        ds->DataEvent(Event, Info);
      alive.Check();
    }
  } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
    FEnableEvent = deLayoutChange;
  }
}

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source),
                     FDataSources.end());
  // No resize while destroying, as the ring is about to be freed.
  if (!ComponentState().Contains(csDestroying)) UpdateBufferCount();
}

// ---- bookmarks ------------------------------------------------------------------------------

TBookmark TDataSet::AllocBookmark() const {
  // Zero-filled, at least one byte; FreeBookmark releases it.
  return new char[size_t(std::max(FBookmarkSize, 1))]();
}

// Null when there is no stored record to mark: an empty data set or an active buffer flagged
// inserted, BOF or EOF. The caller owns the result.
TBookmark TDataSet::GetBookmark() {
  if ((FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
      GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
    TBookmark b = AllocBookmark();
    GetBookmarkData(ActiveBuffer(), b);
    return b;
  }
  return nullptr;
}

void TDataSet::GotoBookmark(const void* Bookmark) {
  // A null bookmark is ignored.
  if (!Bookmark) return;
  CheckNotBusy("GotoBookmark");
  CheckBrowseMode();
  TBusyScope busy(this, "GotoBookmark");
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  // The record is read exactly, so a bookmark whose record is gone raises "Record not found"; it
  // ends up mid-ring.
  Resync({rmExact, rmCenter});
  busy.End();
  DoAfterScroll();
}

// Sets the caller's pointer to null so it cannot be freed twice.
void TDataSet::FreeBookmark(TBookmark& Bookmark) {
  delete[] Bookmark;
  Bookmark = nullptr;
}

bool TDataSet::BookmarkValid(const void* Bookmark) { return false; }

// A null bookmark orders before any other and two nulls are equal; otherwise FBookmarkSize bytes
// are compared and the result is reduced to -1, 0 or 1.
int TDataSet::CompareBookmarks(const void* Bookmark1, const void* Bookmark2) {
  if (!Bookmark1 && !Bookmark2) return 0;
  if (!Bookmark1) return -1;
  if (!Bookmark2) return 1;
  int c = std::memcmp(Bookmark1, Bookmark2, size_t(FBookmarkSize));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- searching and filtering ----------------------------------------------------------------

bool TDataSet::FieldMatches(TField* Field, const Variant& Value, TLocateOptions Options) {
  try {
    // A Null or Empty key matches only a null field, and a null field matches no other key.
    if (Value.IsNull() || Value.IsEmpty()) return Field->IsNull();
    if (Field->IsNull()) return false;
    switch (Field->DataType()) {
      case ftString:
      case ftFixedChar:
      case ftWideString:
      case ftMemo:
      case ftFmtMemo: {
        std::string text = Field->AsString(), key = Value.AsString();
        if (Options.Contains(loCaseInsensitive)) {
          text = AnsiUpperCase(text);
          key = AnsiUpperCase(key);
        }
        // A partial key compares a prefix: "ab" matches "abc", while "abcd" does not match "abc".
        if (Options.Contains(loPartialKey)) return text.compare(0, key.size(), key) == 0;
        return text == key;
      }
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftLargeint: {
        const std::int64_t key = Value.AsInt64();
        // The conversion rounds: a key with a fraction (2.5) matches no whole number.
        const std::uint16_t type = Value.VarType();
        // Converted types are compared back as a double, so 2.5 becomes 2 or 3 and fails the
        // check.
        if ((type == varDouble || type == varDate || type == varCurrency || type == varString) &&
            double(key) != Value.AsDouble())
          return false;
        return Field->AsLargeInt() == key;
      }
      case ftBoolean: return Field->AsBoolean() == Value.AsBoolean();
      case ftFloat: return Field->AsFloat() == Value.AsDouble();
      case ftCurrency:
      case ftBCD: return Field->AsCurrency() == Value.AsCurrency();
      case ftDate:
      case ftTime:
      case ftDateTime: return Field->AsDateTime() == Value.AsDateTime();
      default: return Field->AsString() == Value.AsString();
    }
  } catch (const Exception&) {
    // Whatever the comparison raised (a key that does not convert, a value that cannot be
    // read), this record is no match and the search goes on.
    return false;
  }
}

// Scans from the first record into Buffer (the spare buffer by default), leaving the match there;
// the descendant's cursor is moved, so its position is marked unknown first. An empty key field
// list finds nothing.
bool TDataSet::LocateRecord(const std::string& KeyFields, const Variant& KeyValues,
                            TLocateOptions Options, TRecordBuffer Buffer) {
  CheckNotBusy("Locate");
  CheckBrowseMode();
  TBusyScope busy(this, "Locate");
  const TLiveGuard alive(this);
  CursorPosChanged();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  if (fields.empty()) return false;
  if (!Buffer) Buffer = TempBuffer();
  bool found = false;
  DisableControls();
  try {
    InternalFirst();
    while (!found && GetRecord(Buffer, gmNext, true) == grOK) {
      // Each record is tested under dsCalcFields with FCalcBuffer pointing at the scanned buffer,
      // so field reads see that record.
      WithTempState(dsCalcFields, [&] {
        FCalcBuffer = Buffer;
        found = true;
        for (size_t i = 0; i < fields.size() && found; ++i) {
          Variant key;
          // One field takes a plain key whole; otherwise key i is element i of the array, and an
          // array shorter than the field list never matches.
          if (fields.size() == 1 && !KeyValues.IsArray()) {
            key = KeyValues;
          } else if (KeyValues.IsArray() && int(i) < KeyValues.ArrayCount()) {
            key = KeyValues[int(i)];
          } else {
            found = false;
            break;
          }
          found = FieldMatches(fields[i], key, Options);
        }
      });
    }
  } catch (...) {
    if (alive) EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

bool TDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues,
                      TLocateOptions Options) {
  CheckNotBusy("Locate");
  CheckBrowseMode();
  if (IsEmpty()) return false;
  // The match found in the spare buffer is reached by its bookmark; BeforeScroll and AfterScroll
  // run only then, inside GotoBookmark.
  if (!LocateRecord(KeyFields, KeyValues, Options, TempBuffer())) return false;
  std::vector<char> bookmark(size_t(std::max(FBookmarkSize, 1)));
  GetBookmarkData(TempBuffer(), bookmark.data());
  GotoBookmark(bookmark.data());
  return true;
}

// Leaves the cursor where it was: the match stays in the spare buffer, its calculated fields are
// computed there and the result read from it. The search is exact and case-sensitive; Null when
// nothing is found.
Variant TDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                         const std::string& ResultFields) {
  Variant result = Null();
  CheckNotBusy("Lookup");
  CheckBrowseMode();
  if (IsEmpty()) return result;
  if (!LocateRecord(KeyFields, KeyValues, {}, TempBuffer())) return result;
  WithTempState(dsCalcFields, [&] {
    CalculateFields(TempBuffer());
    result = GetFieldValue(ResultFields);
  });
  return result;
}

// On an open data set pending edits are settled and the cursor repositioned before the value is
// stored.
void TDataSet::SetFiltered(bool Value) {
  if (Active()) {
    CheckNotBusy("SetFiltered");
    CheckBrowseMode();
    UpdateCursorPos();
  }
  FFiltered = Value;
}

void TDataSet::SetFilterText(const std::string& Value) {
  if (Active()) {
    CheckNotBusy("SetFilterText");
    CheckBrowseMode();
    UpdateCursorPos();
  }
  FFilterText = Value;
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Active()) {
    CheckNotBusy("SetFilterOptions");
    CheckBrowseMode();
    UpdateCursorPos();
  }
  FFilterOptions = Value;
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (Active()) {
    CheckNotBusy("SetOnFilterRecord");
    CheckBrowseMode();
    UpdateCursorPos();
  }
  FOnFilterRecord = Value;
}

// ---- event steps ----------------------------------------------------------------------------

#define ZEL_DO_EVENT(Step, Event)         \
  void TDataSet::Step() {                 \
    if (Event) CallHandler(this, Event, this); \
  }
// Each step calls its handler with this data set as sender, and only when one is assigned.
ZEL_DO_EVENT(DoBeforeOpen, BeforeOpen)
ZEL_DO_EVENT(DoAfterOpen, AfterOpen)
ZEL_DO_EVENT(DoBeforeClose, BeforeClose)
ZEL_DO_EVENT(DoAfterClose, AfterClose)
ZEL_DO_EVENT(DoBeforeInsert, BeforeInsert)
ZEL_DO_EVENT(DoAfterInsert, AfterInsert)
ZEL_DO_EVENT(DoBeforeEdit, BeforeEdit)
ZEL_DO_EVENT(DoAfterEdit, AfterEdit)
ZEL_DO_EVENT(DoBeforePost, BeforePost)
ZEL_DO_EVENT(DoAfterPost, AfterPost)
ZEL_DO_EVENT(DoBeforeCancel, BeforeCancel)
ZEL_DO_EVENT(DoAfterCancel, AfterCancel)
ZEL_DO_EVENT(DoBeforeDelete, BeforeDelete)
ZEL_DO_EVENT(DoAfterDelete, AfterDelete)
ZEL_DO_EVENT(DoBeforeScroll, BeforeScroll)
ZEL_DO_EVENT(DoAfterScroll, AfterScroll)
ZEL_DO_EVENT(DoBeforeRefresh, BeforeRefresh)
ZEL_DO_EVENT(DoAfterRefresh, AfterRefresh)
ZEL_DO_EVENT(DoOnCalcFields, OnCalcFields)
ZEL_DO_EVENT(DoOnNewRecord, OnNewRecord)
#undef ZEL_DO_EVENT
