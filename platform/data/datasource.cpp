/*
 * Sits between a data set and the links that show it. The data set's events reach
 * TDataSource::DataEvent, which copies the data set's state into the source (dsInactive when
 * disabled or detached), passes each event to every link and then fires OnDataChange or
 * OnUpdateData. Each link keeps a window of FBufferCount records, starting at FFirstRecord, into
 * the data set's buffer ring, and turns events into its virtual steps. A link or handler may free
 * the source or the link mid-call, so after each outward call TLiveGuard or TDataLinkFreeWatch is
 * checked before any member is touched.
 */
#include <algorithm>

#include "db.h"

// ---- TDataSource ----------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  // Destroying sets csDestroying, which SetState checks before it calls handlers.
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = nullptr;
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
  // Walks the master chain: data set, its DataSource, that source's data set, and so on. The hop
  // cap ends the walk on a chain that loops without passing this source.
  for (int hops = 0; DataSet && hops < 10000; ++hops) {
    TDataSource* source = DataSet->DataSource();
    if (!source) break;
    if (source == this) return true;
    DataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Example: if detail B's DataSource is this source, IsLinkedTo(B) is true and SetDataSet(B)
  // raises.
  if (Value && IsLinkedTo(Value)) DatabaseError("Circular datalinks are not allowed", this);
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = Value;
  if (Value) Value->AddDataSource(this);
  // Runs last, so the state and the links follow the new data set.
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::Edit() {
  // Outside dsBrowse this does nothing, so a call while already editing does not start a second
  // Edit.
  if (FAutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  Link->FDataSource = this;
  // The data set's ring size depends on its links' buffer counts, so it is recomputed before the
  // link takes its state.
  if (FDataSet) FDataSet->UpdateBufferCount();
  Link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  // Cleared first so that UpdateState sees no source and the link goes inactive.
  Link->FDataSource = nullptr;
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
  Link->UpdateState();
  if (FDataSet && !FDataSet->ComponentState().Contains(csDestroying)) FDataSet->UpdateBufferCount();
}

void TDataSource::SetState(TDataSetState Value) {
  if (FState == Value) return;
  TDataSetState prior = FState;
  FState = Value;
  // A link or handler may free this source: what is left is for a source that stands.
  const TLiveGuard alive(this);
  NotifyDataLinks(deUpdateState, 0);
  if (!alive || ComponentState().Contains(csDestroying)) return;
  if (OnStateChange && !CallLastHandler(this, OnStateChange, this)) return;
  // Fires only when the source leaves dsInactive, so handlers get one data change when the data
  // set opens.
  if (prior == dsInactive && OnDataChange) CallLastHandler(this, OnDataChange, this, nullptr);
}

void TDataSource::UpdateState() {
  // A disabled source, or one with no data set, reports dsInactive whatever the data set's state.
  SetState(FEnabled && FDataSet ? FDataSet->State() : dsInactive);
}

void TDataSource::NotifyDataLinks(TDataEvent Event, std::intptr_t Info) {
  const TLiveGuard alive(this);
  // Walks a copy because a link's DataEvent may add or remove links. Links removed meanwhile fail
  // the find and are skipped; links added meanwhile miss this event.
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) {
    if (!alive) return;
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
      link->DataEvent(Event, Info);
  }
}

void TDataSource::DataEvent(TDataEvent Event, std::intptr_t Info) {
  if (Event == deUpdateState) {
    // Links hear of a new state only through SetState, and only when the state actually changed.
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  const TLiveGuard alive(this);
  NotifyDataLinks(Event, Info);
  if (!alive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      // For field and record changes Info carries the TField pointer, which may be null.
      if (OnDataChange) CallLastHandler(this, OnDataChange, this, reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) CallLastHandler(this, OnDataChange, this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) CallLastHandler(this, OnUpdateData, this);
      break;
    default: break;
  }
}

// ---- TDataLink ------------------------------------------------------------------------------

// Tells whether a link freed itself in one of its steps (a link is no component: the guard of
// the handler rule is this flag, set by the destructor). Watches nest.
struct TDataLinkFreeWatch {
  TDataLink& Link;
  bool Freed = false;
  bool* const Outer;
  // Saves the pointer of any enclosing watch and points the link at this watch's flag.
  explicit TDataLinkFreeWatch(TDataLink& L) : Link(L), Outer(L.FFreed) { Link.FFreed = &Freed; }
  ~TDataLinkFreeWatch() {
    // A freed link must not be touched, so the destructor only passes the news on to the outer
    // watch.
    if (!Freed)
      Link.FFreed = Outer;
    else if (Outer)
      *Outer = true;
  }
  bool Alive() const { return !Freed; }
};

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (FFreed) *FFreed = true;
  FActive = false;
  FEditing = false;
  if (FDataSource) {
    TDataSource* source = FDataSource;
    FDataSource = nullptr;
    // Unhooks directly, without RemoveDataLink, whose UpdateState would run the link's steps
    // during destruction.
    source->FDataLinks.erase(
        std::remove(source->FDataLinks.begin(), source->FDataLinks.end(), this),
        source->FDataLinks.end());
    if (source->FDataSet && !source->FDataSet->ComponentState().Contains(csDestroying))
      source->FDataSet->UpdateBufferCount();
  }
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  if (Value) Value->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  UpdateState();
}

void TDataLink::UpdateState() {
  {
    // The watch's scope closes before SetEditing, so the link's FFreed is already restored at that
    // point.
    TDataLinkFreeWatch watch(*this);
    SetActive(FDataSource && FDataSource->State() != dsInactive);
    if (!watch.Alive()) return;
  }
  TDataSetState s = FDataSource ? FDataSource->State() : dsInactive;
  SetEditing((s == dsEdit || s == dsInsert || s == dsSetKey) && !FReadOnly);
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  if (Value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (FEditing == Value) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  // Keeps the active record inside the window and the window inside the ring. Example: active 7,
  // ring 10, link 3 gives lo 5 and hi 7, so FFirstRecord 0 becomes 5.
  int lo = std::max(ds->FActiveRecord - FBufferCount + 1, 0);
  int hi = std::min(std::max(ds->FBufferCount - FBufferCount, 0), ds->FActiveRecord);
  if (FFirstRecord < lo) FFirstRecord = lo;
  if (FFirstRecord > hi) FFirstRecord = hi;
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  // In dsSetKey a link sees a single record at position 0.
  if (!ds || FDataSource->State() == dsSetKey) return 0;
  return ds->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int Value) {
  TDataSet* ds = DataSet();
  if (!ds || FDataSource->State() == dsSetKey) return;
  // Clamped to 0 through FRecordCount-1; the result is 0 when no records are in the buffers.
  ds->FActiveRecord = std::clamp(Value + FFirstRecord, 0, std::max(ds->FRecordCount - 1, 0));
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  // Example: 8 records, first 5, buffer count 3 gives 3.
  return std::clamp(ds->FRecordCount - FFirstRecord, 0, FBufferCount);
}

void TDataLink::SetBufferCount(int Value) {
  Value = std::max(Value, 1);
  if (FBufferCount == Value) return;
  FBufferCount = Value;
  if (FActive) {
    // Clamps against the new count, lets the data set resize its ring, then clamps again against
    // the resized ring.
    UpdateRange();
    if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
    UpdateRange();
  }
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  TDataLinkFreeWatch watch(*this);
  // While this is set, RecordChanged is skipped, so the link is not told about the value it is
  // writing itself.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    if (watch.Alive()) FUpdating = false;
    throw;
  }
  if (watch.Alive()) FUpdating = false;
}

void TDataLink::DataEvent(TDataEvent Event, std::intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int count = 0;
      TDataSet* ds = DataSet();
      if (ds && FDataSource->State() != dsSetKey) {
        int active = ds->FActiveRecord;
        // For a scroll, Info first shifts the window. Example: first 2, Info -1, buffer count 3
        // gives a window of 1 to 3; active record 5 gives count 2, FFirstRecord 3 and
        // DataSetScrolled(2).
        int first = FFirstRecord + (Event == deDataSetScroll ? int(Info) : 0);
        int last = first + FBufferCount - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        FFirstRecord = first + count;
      }
      if (Event == deDataSetChange)
        DataSetChanged();
      else if (Event == deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField**>(Info)); break;
    default: break;
  }
}
