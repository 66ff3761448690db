// The table's key buffers: key searches and ranges in the current index.
#include "dbtables.h"

// Detaches the active key buffer first so no field access reaches freed memory; resetting each
// slot leaves no Data behind, so a second call frees nothing twice.
void TTable::FreeKeyBuffers() {
  SetActiveKeyBuffer(nullptr);
  for (auto& k : FKeyBuffers) {
    if (k.Data) FreeRecordBuffer(k.Data);
    k = TKeyBuffer{};
  }
}

// Blanks a key: values cleared, both flags off, no cut texts, and FieldCount set to every field of
// the current index.
void TTable::InitKeyBuffer(TKeyBuffer& Buffer) {
  InternalInitRecord(Buffer.Data);
  Buffer.Modified = false;
  Buffer.Exclusive = false;
  Buffer.Overlong.clear();
  Buffer.FieldCount = IndexFieldCount();
}

// Copies through BufferToValues and RecordToBuffer rather than raw bytes, so blob values kept
// beside the buffer travel too.
void TTable::CopyKeyBuffer(TKeyIndex From, TKeyIndex To) {
  TKeyBuffer& from = FKeyBuffers[From];
  TKeyBuffer& to = FKeyBuffers[To];
  RecordToBuffer(TEngineRecord{0, BufferToValues(from.Data)}, to.Data);
  to.Modified = from.Modified;
  to.Exclusive = from.Exclusive;
  to.Overlong = from.Overlong;
  to.FieldCount = from.FieldCount;
}

void TTable::CheckSetKeyMode() const {
  if (State() != dsSetKey) DatabaseError("Dataset not in edit or insert mode", const_cast<TTable*>(this));
}

// The key is saved to kiSave before it is cleared, so Cancel can restore it; the active buffer is
// switched before the state, so field writes in dsSetKey land in this buffer.
void TTable::SetKeyBuffer(TKeyIndex Index, bool Clear) {
  CheckNotBusy("SetKey");
  CheckBrowseMode();
  if (IndexFieldCount() == 0) DatabaseError("No index is active", this);
  CopyKeyBuffer(Index, kiSave);
  if (Clear) InitKeyBuffer(FKeyBuffers[Index]);
  FKeyIndex = Index;
  SetActiveKeyBuffer(FKeyBuffers[Index].Data);
  SetState(dsSetKey);
  SetModified(FKeyBuffers[Index].Modified);
  DataEvent(deDataSetChange, 0);
}

// deCheckBrowseMode runs first so pending control edits reach the buffer. Committing ORs in
// Modified, so a key set earlier stays set after an EditKey that changed nothing.
void TTable::PostKeyBuffer(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (Commit) FKeyBuffers[FKeyIndex].Modified = FKeyBuffers[FKeyIndex].Modified || Modified();
  else CopyKeyBuffer(kiSave, FKeyIndex);
  SetActiveKeyBuffer(nullptr);
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TTable::Post() {
  if (State() == dsSetKey) PostKeyBuffer(true);
  else TDBDataSet::Post();
}

void TTable::Cancel() {
  if (State() == dsSetKey) PostKeyBuffer(false);
  else TDBDataSet::Cancel();
}

// A new value replaces any earlier cut text, so the field leaves the overlong set.
void TTable::SetFieldData(TField* Field, const void* Buffer) {
  TDBDataSet::SetFieldData(Field, Buffer);
  if (State() == dsSetKey) {
    FKeyBuffers[FKeyIndex].Modified = true;
    FKeyBuffers[FKeyIndex].Overlong.erase(Field->FieldNo());
  }
}

void TTable::TextCut(TField* Field) {
  if (State() == dsSetKey) FKeyBuffers[FKeyIndex].Overlong.insert(Field->FieldNo());
}

// Only fields the key uses count: with FieldCount 1 on a two-field index, a cut text in the second
// field does not make the key overlong.
bool TTable::KeyOverlong(TKeyIndex Index) {
  const TKeyBuffer& k = FKeyBuffers[Index];
  for (int i = 0; i < k.FieldCount && i < IndexFieldCount() && !k.Overlong.empty(); ++i)
    if (k.Overlong.count(IndexFields(i)->FieldNo())) return true;
  return false;
}

void TTable::SetKey() { SetKeyBuffer(kiLookup, true); }
void TTable::EditKey() { SetKeyBuffer(kiLookup, false); }
void TTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
void TTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
void TTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
void TTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }

bool TTable::KeyExclusive() const {
  CheckSetKeyMode();
  return FKeyBuffers[FKeyIndex].Exclusive;
}

void TTable::SetKeyExclusive(bool Value) {
  CheckSetKeyMode();
  FKeyBuffers[FKeyIndex].Exclusive = Value;
}

int TTable::KeyFieldCount() const {
  CheckSetKeyMode();
  return FKeyBuffers[FKeyIndex].FieldCount;
}

void TTable::SetKeyFieldCount(int Value) {
  CheckSetKeyMode();
  if (Value < 0 || Value > IndexFieldCount())
    DatabaseError("Key field count " + std::to_string(Value) + " out of range", this);
  FKeyBuffers[FKeyIndex].FieldCount = Value;
}

// The count is checked before set-key mode starts, so that error leaves the state alone.
// FieldCount becomes the number of values, e.g. two values on a three-field index match on the
// first two; on any failure the saved key is restored and browse mode returns before rethrowing.
void TTable::SetKeyFields(TKeyIndex Index, const std::vector<Variant>& Values) {
  if (int(Values.size()) > IndexFieldCount())
    DatabaseError(std::to_string(Values.size()) + " key values for an index of " + std::to_string(IndexFieldCount()) +
                      " fields", this);
  SetKeyBuffer(Index, true);
  try {
    for (size_t i = 0; i < Values.size(); ++i) IndexFields(int(i))->SetAsVariant(Values[i]);
    FKeyBuffers[Index].FieldCount = int(Values.size());
    FKeyBuffers[Index].Modified = !Values.empty();
  } catch (...) {
    PostKeyBuffer(false);
    throw;
  }
  PostKeyBuffer(true);
}

// An unmodified buffer yields an empty key; otherwise columns follow index order, so key fields
// {3, 0} with FieldCount 1 give only column 3.
std::vector<TEngineValue> TTable::KeyValues(TKeyIndex Index) {
  const TKeyBuffer& k = FKeyBuffers[Index];
  if (!k.Modified) return {};
  const std::vector<TEngineValue> values = BufferToValues(k.Data);
  const std::vector<int> fields = Handle()->KeyFields();
  std::vector<TEngineValue> key;
  for (int i = 0; i < k.FieldCount && size_t(i) < fields.size(); ++i) key.push_back(values[size_t(fields[size_t(i)])]);
  return key;
}

bool TTable::GotoKey() { return SeekKey(false); }
bool TTable::GotoNearest() { return SeekKey(true); }

// busy.End() comes before DoAfterScroll, so the handler runs outside the busy scope; when nothing
// is found the data set is not resynced.
bool TTable::SeekKey(bool Nearest) {
  CheckNotBusy(Nearest ? "GotoNearest" : "GotoKey");
  CheckBrowseMode();
  TBusyScope busy(this, Nearest ? "GotoNearest" : "GotoKey");
  DoBeforeScroll();
  CursorPosChanged();
  TEngineRecord rec;
  // A text longer than its key field went in cut: no record equals the text given.
  const bool found = Nearest ? Handle()->FindNearest(KeyValues(kiLookup), FKeyBuffers[kiLookup].Exclusive, rec)
                             : !KeyOverlong(kiLookup) && Handle()->FindKey(KeyValues(kiLookup), rec);
  if (found) Resync(Nearest ? TResyncMode{rmCenter} : TResyncMode{rmExact, rmCenter});
  busy.End();
  DoAfterScroll();
  return found;
}

bool TTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckNotBusy("FindKey");
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

bool TTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckNotBusy("FindNearest");
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoNearest();
}

// The applied keys are kept in the kiCurRange buffers, which CancelRange blanks again; First then
// moves to the start of the range.
void TTable::ApplyRange() {
  CheckNotBusy("ApplyRange");
  CheckBrowseMode();
  Handle()->SetRange(KeyValues(kiRangeStart), FKeyBuffers[kiRangeStart].Exclusive, KeyValues(kiRangeEnd),
                     FKeyBuffers[kiRangeEnd].Exclusive);
  CopyKeyBuffer(kiRangeStart, kiCurRangeStart);
  CopyKeyBuffer(kiRangeEnd, kiCurRangeEnd);
  First();
}

void TTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckNotBusy("SetRange");
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

// UpdateCursorPos ties the engine cursor to the current record so Resync keeps it once the range
// is lifted; with no range nothing happens.
void TTable::CancelRange() {
  CheckNotBusy("CancelRange");
  CheckBrowseMode();
  UpdateCursorPos();
  if (!Handle()->HasRange()) return;
  Handle()->CancelRange();
  InitKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  InitKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
  Resync({});
}
