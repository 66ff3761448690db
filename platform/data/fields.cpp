/*
 * Defines how each field type is laid out in a record buffer, the field definitions that describe
 * a data set's columns, the list that ties fields to a data set, and the typed field classes that
 * convert between native bytes and strings, numbers, dates, booleans, variants and blobs. A
 * TFieldDef turns into a concrete field through CreateFieldForType, then attaches itself to the
 * data set's TFields. Every typed getter and setter ends in TField::GetData or SetData, which go
 * through the data set's GetFieldData and SetFieldData. During an OnValidate handler they read the
 * pending buffer instead. Structural changes such as name, size, kind or data set require the data
 * set to be inactive.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "db.h"
#include "dbconv.h"
#include "text.h"

// ---- native layouts -------------------------------------------------------------------------

int FieldTypeDataSize(TFieldType Type, int Size) {
  // Gives the byte count of a field's native value in a record buffer, or 0 for types not stored
  // there (blobs and unknown types).
  switch (Type) {
    case ftString:
    case ftFixedChar:
    // Text reserves four bytes per character plus a terminating zero, so a Size of 20 gives 20 * 4
    // + 1 = 81 bytes; a negative Size counts as 0.
    case ftWideString: return std::max(Size, 0) * 4 + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime: return 8;
    case ftBytes: return std::max(Size, 0);
    // Variable bytes carry a two-byte length prefix ahead of the data, so Size 16 gives 18.
    case ftVarBytes: return std::max(Size, 0) + 2;
    default: return 0;
  }
}

// A date is stored as the day count of its timestamp, and the time of day is dropped.
std::int32_t DateTimeToNativeDate(TDateTime Value) { return DateTimeToTimeStamp(Value).Date; }

// A time is stored as the millisecond part of its timestamp, and the date is dropped.
std::int32_t DateTimeToNativeTime(TDateTime Value) { return DateTimeToTimeStamp(Value).Time; }

// A date-time is stored as total milliseconds: day count times the milliseconds in a day, plus the
// time part. Day 2 at time 1000 gives 2 * MSecsPerDay + 1000.
double DateTimeToNativeDateTime(TDateTime Value) {
  TTimeStamp ts = DateTimeToTimeStamp(Value);
  return double(ts.Date) * MSecsPerDay + ts.Time;
}

TDateTime NativeDateToDateTime(std::int32_t Days) {
  // The time part is zero, so the result is midnight of the stored day.
  return TimeStampToDateTime(TTimeStamp{0, Days});
}

TDateTime NativeTimeToDateTime(std::int32_t MSecs) {
  // The day part is DateDelta, so only the stored milliseconds vary the result.
  return TimeStampToDateTime(TTimeStamp{MSecs, DateDelta});
}

// Reverses DateTimeToNativeDateTime by splitting whole milliseconds into days and remainder. 2 *
// MSecsPerDay + 1000 splits back into Time 1000 and Date 2.
TDateTime NativeDateTimeToDateTime(double MSecs) {
  // The value is rounded first, and non-finite, negative or oversized values are refused before
  // the 64-bit cast, so the cast and the int narrowing cannot overflow.
  double whole = std::round(MSecs);
  if (!std::isfinite(whole) || whole < 0 || whole > 1e15)
    throw EConvertError("Invalid date-time value");
  auto ms = static_cast<std::int64_t>(whole);
  return TimeStampToDateTime(TTimeStamp{int(ms % MSecsPerDay), int(ms / MSecsPerDay)});
}

// ---- field definitions ----------------------------------------------------------------------

TFieldDef::TFieldDef(TCollection* Collection) : TCollectionItem(Collection) {}

void TFieldDef::SetName(const std::string& Value) { FName = Value; }
void TFieldDef::SetDataType(TFieldType Value) { FDataType = Value; }
void TFieldDef::SetSize(int Value) { FSize = Value; }
void TFieldDef::SetPrecision(int Value) { FPrecision = Value; }
void TFieldDef::SetRequired(bool Value) { FRequired = Value; }
void TFieldDef::SetFieldNo(int Value) { FFieldNo = Value; }
// An explicit number above zero wins; otherwise the number is the position in the collection plus
// one, so the first definition is field 1.
int TFieldDef::FieldNo() const { return FFieldNo > 0 ? FFieldNo : Index() + 1; }

TFieldDefs* TFieldDef::FieldDefs() const { return static_cast<TFieldDefs*>(Collection()); }

// Copies the column description from another definition. FFieldNo is not copied, so the copy
// numbers itself by its own position unless it is set separately. Any other source goes to the
// base class.
void TFieldDef::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TFieldDef*>(Source)) {
    FName = src->FName;
    FDataType = src->FDataType;
    FSize = src->FSize;
    FPrecision = src->FPrecision;
    FRequired = src->FRequired;
    FInternalCalcField = src->FInternalCalcField;
    return;
  }
  TCollectionItem::Assign(Source);
}

namespace {

// Lists the types whose definition Size is passed on to the created field; other types keep their
// own fixed size.
bool IsSizedType(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftBytes: case ftVarBytes:
    case ftBCD: case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: return true;
    default: return false;
  }
}

}  // namespace

// Builds a field object from this definition. If any step after creation throws, such as a
// duplicate name when attaching to the data set, the half-built field is deleted and the exception
// passes on, so the caller never gets a partial field.
TField* TFieldDef::CreateField(TComponent* Owner) {
  TField* f = CreateFieldForType(FDataType, Owner);
  // CreateFieldForType returns null for unhandled types, and that case is reported here.
  if (!f) DatabaseError("Field '" + FName + "' is of an unknown type");
  try {
    if (IsSizedType(FDataType)) f->SetSize(FSize);
    f->SetFieldName(FName);
    f->SetRequired(FRequired);
    // A float field's precision is set only when the definition gives one above zero, so the
    // field's own default otherwise stays; a BCD field always takes the definition's value.
    if (auto* ff = dynamic_cast<TFloatField*>(f); ff && FPrecision > 0) ff->SetPrecision(FPrecision);
    if (auto* bf = dynamic_cast<TBCDField*>(f)) bf->SetPrecision(FPrecision);
    if (FInternalCalcField) f->SetFieldKind(fkInternalCalc);
    TFieldDefs* defs = FieldDefs();
    // Attaching comes last, so the duplicate-name check in SetDataSet sees the final name, and all
    // inactive-only setters above run before the field joins a data set.
    if (defs && defs->DataSet()) f->SetDataSet(defs->DataSet());
  } catch (...) {
    delete f;
    throw;
  }
  return f;
}

TFieldDefs::TFieldDefs(TDataSet* Owner)
    : TCollection(TCollection::Factory<TFieldDef>(), Owner), FDataSet(Owner) {}

TFieldDef* TFieldDefs::Items(int Index) const {
  return static_cast<TFieldDef*>(TCollection::Items(Index));
}

TFieldDef* TFieldDefs::AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  TFieldDef* d = AddFieldDef();
  d->SetName(Name);
  d->SetDataType(DataType);
  d->SetSize(Size);
  d->SetRequired(Required);
  return d;
}

// Case-insensitive linear search by name; returns -1 when absent.
int TFieldDefs::IndexOf(std::string_view Name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

// Like IndexOf, but a missing name is reported as a database error against the owning data set.
TFieldDef* TFieldDefs::Find(std::string_view Name) const {
  int i = IndexOf(Name);
  if (i < 0) DatabaseError("Field '" + std::string(Name) + "' not found", FDataSet);
  return Items(i);
}

// Asks the data set to fill the definitions once. FUpdated is set only after InitFieldDefs
// returns, so a failed fill is retried on the next call; without a data set nothing happens.
void TFieldDefs::Update() {
  if (FUpdated || !FDataSet) return;
  FDataSet->InitFieldDefs();
  FUpdated = true;
}

// ---- the field list -------------------------------------------------------------------------

TField* TFields::Fields(int Index) const {
  // Bounds-checked access: an index outside 0..Count()-1 raises a list error naming the index.
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FList[size_t(Index)];
}

// Adding a field that is already listed does nothing. The field's FDataSet is set directly here,
// without the checks in TField::SetDataSet, which is the usual route in.
void TFields::Add(TField* Field) {
  if (std::find(FList.begin(), FList.end(), Field) != FList.end()) return;
  FList.push_back(Field);
  Field->FDataSet = FDataSet;
}

// Unlisted fields are ignored; a removed field no longer points at this data set.
void TFields::Remove(TField* Field) {
  auto it = std::find(FList.begin(), FList.end(), Field);
  if (it == FList.end()) return;
  FList.erase(it);
  Field->FDataSet = nullptr;
}

// Deletes every field, last first. Each field is unlinked before delete, so its destructor finds
// no data set and does not try to remove itself from this list while it is being emptied.
void TFields::Clear() {
  while (!FList.empty()) {
    TField* f = FList.back();
    FList.pop_back();
    f->FDataSet = nullptr;
    delete f;
  }
}

int TFields::IndexOf(const TField* Field) const {
  auto it = std::find(FList.begin(), FList.end(), Field);
  return it == FList.end() ? -1 : int(it - FList.begin());
}

// Case-insensitive match on the field name, returning the first hit or null.
TField* TFields::FindField(std::string_view Name) const {
  for (TField* f : FList)
    if (SameText(f->FieldName(), Name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view Name) const {
  TField* f = FindField(Name);
  if (!f) DatabaseError("Field '" + std::string(Name) + "' not found", FDataSet);
  return f;
}

// Unlike FieldByName, a missing number returns null instead of raising an error.
TField* TFields::FieldByNumber(int FieldNo) const {
  for (TField* f : FList)
    if (f->FieldNo() == FieldNo) return f;
  return nullptr;
}

// ---- TField ---------------------------------------------------------------------------------

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Unlinks the field from its data set's list, so the list never keeps a pointer to a destroyed
// field.
TField::~TField() {
  if (FDataSet) FDataSet->Fields()->Remove(this);
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

void TField::CheckInactive() const {
  if (FDataSet) FDataSet->CheckInactive();
}

// Moves the field to another data set, or detaches it when Value is null. Both data sets must be
// inactive, and the new one must not already hold a field of the same name. All checks come before
// any change, so a failure leaves the field where it was.
void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet) FDataSet->CheckInactive();
  if (Value) {
    Value->CheckInactive();
    if (!FFieldName.empty() && Value->FindField(FFieldName))
      DatabaseError("Duplicate field name '" + FFieldName + "'", Value);
  }
  if (FDataSet) FDataSet->Fields()->Remove(this);
  // TFields::Add sets FDataSet, so this call completes the move.
  if (Value) Value->Fields()->Add(this);
}

// Within a data set the name must stay unique, compared case-insensitively. Matching this field
// itself is allowed, so renaming "Name" to "NAME" passes.
void TField::SetFieldName(const std::string& Value) {
  if (FDataSet) {
    FDataSet->CheckInactive();
    TField* other = FDataSet->FindField(Value);
    if (other && other != this) DatabaseError("Duplicate field name '" + Value + "'", FDataSet);
  }
  FFieldName = Value;
}

void TField::SetFieldKind(TFieldKind Value) {
  if (Value == FFieldKind) return;
  CheckInactive();
  FFieldKind = Value;
}

// Clearing the flag resets the kind only when the field is currently calculated, so
// SetCalculated(false) leaves a lookup or internal field alone.
void TField::SetCalculated(bool Value) {
  if (Value)
    SetFieldKind(fkCalculated);
  else if (FFieldKind == fkCalculated)
    SetFieldKind(fkData);
}

void TField::SetLookup(bool Value) {
  if (Value)
    SetFieldKind(fkLookup);
  else if (FFieldKind == fkLookup)
    SetFieldKind(fkData);
}

void TField::SetDataType(TFieldType Value) { FDataType = Value; }

// Position in the owning data set's field list, or -1 when the field is detached.
int TField::Index() const { return FDataSet ? FDataSet->Fields()->IndexOf(this) : -1; }

void TField::SetSize(int Value) {
  CheckInactive();
  FSize = Value;
}

// Typed subclasses override this where the size comes from the type alone.
int TField::DataSize() const { return FieldTypeDataSize(FDataType, FSize); }

// A change in visibility tells an open data set's listeners that the layout changed; setting the
// same value sends nothing.
void TField::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  if (FDataSet && FDataSet->Active()) FDataSet->DataEvent(deLayoutChange, 0);
}

void TField::SetDisplayLabel(const std::string& Value) {
  // A label equal to the field name is stored as empty, so DisplayName keeps following the field
  // name through later renames.
  FDisplayLabel = Value == FFieldName ? std::string() : Value;
  if (FDataSet && FDataSet->Active()) FDataSet->DataEvent(deLayoutChange, 0);
}

std::string TField::DisplayName() const {
  return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

bool TField::HasDefaultWidth(int& Width) const {
  Width = 10;
  return true;
}

// An explicit width above zero wins; otherwise the class default is used, which is 10 here and
// Size() for string fields.
int TField::DisplayWidth() const {
  if (FDisplayWidth > 0) return FDisplayWidth;
  int w = 10;
  HasDefaultWidth(w);
  return w;
}

// Only data and lookup fields that are not read-only, and belong to a data set that allows
// changes, can be modified.
bool TField::CanModify() const {
  if (FReadOnly || !FDataSet) return false;
  if (FFieldKind != fkData && FFieldKind != fkLookup) return false;
  return FDataSet->CanModify();
}

void TField::AccessError(const char* TypeName) const {
  DatabaseError("Cannot access field '" + DisplayName() + "' as type " + TypeName);
}

// Reads the native value into Buffer and returns false when the value is null. Inside Validate it
// answers from the pending buffer, where a null pending buffer means the pending value is null. A
// null Buffer only tests for null, which IsNull relies on.
bool TField::GetData(void* Buffer) const {
  if (FValidating) {
    if (!FValueBuffer) return false;
    // The copy is DataSize() bytes, so Buffer must be at least that large.
    if (Buffer) std::memcpy(Buffer, FValueBuffer, size_t(DataSize()));
    return true;
  }
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer);
}

// A null Buffer stores null, which Clear relies on.
void TField::SetData(const void* Buffer) {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  // Read-only blocks writes to data fields only while the data set is editing or inserting, so the
  // data set can still fill the field in other states.
  if (FReadOnly && FFieldKind == fkData &&
      (FDataSet->State() == dsEdit || FDataSet->State() == dsInsert))
    DatabaseError("Field '" + DisplayName() + "' cannot be modified");
  FDataSet->SetFieldData(this, Buffer);
}

// Runs the OnValidate handler with Buffer as the field's visible value. Previous buffer and flag
// are saved and restored, so nested validations unwind correctly. The data set is held busy for
// the duration.
void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  // While the handler runs, the field reads the value about to be stored, and the data set
  // holds still: the value goes into the record it was meant for.
  const TLiveGuard alive(this);
  std::optional<TDataSet::TBusyScope> busy;
  std::optional<TLiveGuard> dataSetAlive;
  if (FDataSet) {
    busy.emplace(FDataSet, "OnValidate");
    dataSetAlive.emplace(FDataSet);
  }
  const void* savedBuffer = FValueBuffer;
  bool savedValidating = FValidating;
  FValueBuffer = Buffer;
  FValidating = true;
  try {
    CallHandler(this, OnValidate, this);
  } catch (...) {
    // The handler may have destroyed the field; its members are restored only if the live guard
    // reports it still exists.
    if (alive) {
      FValueBuffer = savedBuffer;
      FValidating = savedValidating;
    }
    throw;
  }
  FValueBuffer = savedBuffer;
  FValidating = savedValidating;
  // After a normal return, the data set's guard checks that the data set survived the handler
  // before the caller goes on to store the value.
  if (dataSetAlive) dataSetAlive->Check();
}

void TField::Change() {
  if (OnChange) CallHandler(this, OnChange, this);
}

// An open data set gets a focus event whose argument is the address of a local pointer to this
// field, valid only during the DataEvent call.
void TField::FocusControl() {
  if (FDataSet && FDataSet->Active()) {
    TField* field = this;
    FDataSet->DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(&field));
  }
}

void TField::SetLookupDataSet(TDataSet* Value) {
  CheckInactive();
  FLookupDataSet = Value;
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

std::string TField::GetAsString() const { AccessError("String"); }
std::int32_t TField::GetAsInteger() const { AccessError("Integer"); }
// Falls back through the 32-bit getter, so a class without its own 64-bit getter reads through
// GetAsInteger.
std::int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
double TField::GetAsFloat() const { AccessError("Float"); }
// Converts through the float getter.
Currency TField::GetAsCurrency() const { return FloatToCurr(GetAsFloat()); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }

void TField::SetAsString(const std::string&) { AccessError("String"); }
void TField::SetAsInteger(std::int32_t) { AccessError("Integer"); }
// Narrows to 32 bits only when the value fits; 3000000000, for example, is reported as an access
// error before it reaches SetAsInteger.
void TField::SetAsLargeInt(std::int64_t Value) {
  if (Value < std::numeric_limits<std::int32_t>::min() ||
      Value > std::numeric_limits<std::int32_t>::max())
    AccessError("Largeint");
  SetAsInteger(std::int32_t(Value));
}
void TField::SetAsFloat(double) { AccessError("Float"); }
void TField::SetAsCurrency(Currency Value) { SetAsFloat(CurrToFloat(Value)); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
// Any field accepts a null or empty variant as Clear; other variants need a subclass override.
void TField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty()) {
    Clear();
    return;
  }
  AccessError("Variant");
}

// Reads the variant value with the data set temporarily switched to the given state, which selects
// which version of the record is read.
Variant TField::ValueInState(TDataSetState State) const {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  Variant v;
  FDataSet->WithTempState(State, [&] { v = AsVariant(); });
  return v;
}

Variant TField::OldValue() const { return ValueInState(dsOldValue); }
Variant TField::NewValue() const { return ValueInState(dsNewValue); }

std::string TField::GetText(bool DisplayText) const { return GetAsString(); }

// An OnGetText handler fills the result through its string reference, with false for edit text;
// without one, the class's GetText supplies it.
std::string TField::Text() const {
  std::string r;
  if (OnGetText)
    CallHandler(const_cast<TField*>(this), OnGetText, const_cast<TField*>(this), r, false);
  else
    r = GetText(false);
  return r;
}

// Same as Text but passes true, so the handler and GetText produce display text.
std::string TField::DisplayText() const {
  std::string r;
  if (OnGetText)
    CallHandler(const_cast<TField*>(this), OnGetText, const_cast<TField*>(this), r, true);
  else
    r = GetText(true);
  return r;
}

// An OnSetText handler replaces the class's own text parsing entirely.
void TField::SetText(const std::string& Value) {
  if (OnSetText)
    CallHandler(this, OnSetText, this, Value);
  else
    SetFieldText(Value);
}

// ---- helpers for typed fields ---------------------------------------------------------------

namespace {

// A zero-filled buffer of a field's data size, on the stack for the usual sizes: a scan reads
// every field of every row through one, and should not pay an allocation for each.
class TDataBuffer {
public:
  // Sizes up to 512 bytes use the inline array and larger ones a heap vector. Either way the bytes
  // start zeroed, so a short read leaves zeros behind.
  explicit TDataBuffer(size_t Size) : FSize(Size) {
    if (Size > sizeof FLocal) {
      FHeap.assign(Size, 0);
      FData = FHeap.data();
    } else {
      std::memset(FLocal, 0, Size);
    }
  }
  // Copying is deleted because FData may point into this object's own inline array, which a copy
  // would still point at.
  TDataBuffer(const TDataBuffer&) = delete;
  TDataBuffer& operator=(const TDataBuffer&) = delete;
  char* Data() { return FData; }
  size_t Size() const { return FSize; }

private:
  char FLocal[512];
  std::vector<char> FHeap;
  char* FData = FLocal;
  size_t FSize;
};

template <class T>
bool ReadNative(const TField* f, T& value) {
  // The buffer is never smaller than T, so the memcpy below stays in bounds even when DataSize()
  // is smaller.
  TDataBuffer buf(size_t(std::max<int>(f->DataSize(), int(sizeof(T)))));
  if (!f->GetData(buf.Data())) return false;
  std::memcpy(&value, buf.Data(), sizeof(T));
  return true;
}

template <class T>
void WriteNative(TField* f, T value) {
  // The rest of the buffer past the value stays zero-filled before the field stores it.
  std::vector<char> buf(size_t(std::max<int>(f->DataSize(), int(sizeof(T)))), 0);
  std::memcpy(buf.data(), &value, sizeof(T));
  f->SetData(buf.data());
}

// Float and decimal fields read as a 32-bit integer: rounded half to even, refused outside.
std::int32_t RoundToInt32(double v) {
  // The bounds are the outermost values that round into the int32 range: -2147483648.5 is accepted
  // and rounds to -2147483648, while 2147483647.5 is refused.
  if (!std::isfinite(v) || v < -2147483648.5 || v >= 2147483647.5)
    throw EConvertError("'" + FloatToStr(v) + "' is not a valid integer value");
  return std::int32_t(Round(v));
}

// Always throws, with the rejected text and the field's display name in the message.
[[noreturn]] void NotAFloatText(const std::string& Value, const TField* Field) {
  throw EConvertError("'" + Value + "' is not a valid floating point value for field '" +
                      Field->DisplayName() + "'");
}

// Empty text clears the field (false: nothing to store); other text must parse or is refused.
template <class T>
bool FloatTextValue(TField* Field, const std::string& Value, bool (*TryParse)(std::string_view, T&), T& Out) {
  if (Value.empty()) {
    Field->Clear();
    return false;
  }
  if (!TryParse(Value, Out)) NotAFloatText(Value, Field);
  return true;
}

}  // namespace

// ---- TStringField ---------------------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  // The default size 20 gives a native buffer of 81 bytes.
  SetDataType(ftString);
  TField::SetSize(20);
}

// Always uses the text layout, whichever of the three text types the field carries.
int TStringField::DataSize() const { return FieldTypeDataSize(ftString, Size()); }

std::string TStringField::GetAsString() const {
  TDataBuffer buf{size_t(DataSize())};
  if (!GetData(buf.Data())) return std::string();
  // strnlen stops at the first zero or the buffer end, so a value with no terminator is still read
  // safely.
  return std::string(buf.Data(), strnlen(buf.Data(), buf.Size()));
}

void TStringField::SetAsString(const std::string& Value) {
  // Cuts the text to at most Size() characters with Utf8Left before the byte copy. The copy leaves
  // the last buffer byte zero as the terminator.
  std::string v = Utf8Left(Value, size_t(std::max(Size(), 0)));
  std::vector<char> buf(size_t(DataSize()), 0);
  std::memcpy(buf.data(), v.data(), std::min(v.size(), buf.size() - 1));
  SetData(buf.data());
  // When the text was shortened, for example "abcdef" into a field of size 3 stored as "abc", the
  // data set is told through TextCut.
  if (v.size() < Value.size() && DataSet()) DataSet()->TextCut(this);
}

std::int32_t TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
// Text counts as true when it starts with T, t, Y or y; empty or null text reads as false.
bool TStringField::GetAsBoolean() const {
  std::string s = GetAsString();
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}
TDateTime TStringField::GetAsDateTime() const { return TextToDateTime(GetAsString()); }
Variant TStringField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(GetAsString());
}
void TStringField::SetAsInteger(std::int32_t Value) { SetAsString(IntToStr(Value)); }
void TStringField::SetAsFloat(double Value) { SetAsString(FloatToStr(Value)); }
void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? "T" : "F"); }
void TStringField::SetAsDateTime(TDateTime Value) { SetAsString(DateTimeToStr(Value)); }
void TStringField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetAsString(Value.AsString());
}
bool TStringField::HasDefaultWidth(int& Width) const {
  Width = Size();
  return true;
}

// ---- numeric fields -------------------------------------------------------------------------

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) {}

TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftInteger);
}

// The size comes from the data type alone: 2 bytes for smallint and word, 4 for integer and
// autoinc, 8 for largeint.
int TIntegerField::DataSize() const { return FieldTypeDataSize(DataType(), 0); }

namespace {

// Native storage range for each integer type. The default branch covers ftInteger and ftAutoInc
// with the 32-bit range.
void TypeRange(TFieldType t, std::int64_t& lo, std::int64_t& hi) {
  switch (t) {
    case ftSmallint: lo = -32768; hi = 32767; break;
    case ftWord: lo = 0; hi = 65535; break;
    case ftLargeint:
      lo = std::numeric_limits<std::int64_t>::min();
      hi = std::numeric_limits<std::int64_t>::max();
      break;
    default:
      lo = std::numeric_limits<std::int32_t>::min();
      hi = std::numeric_limits<std::int32_t>::max();
  }
}

}  // namespace

// Checks a value against both the storage range and the field's own limits. Limits apply only when
// either one is non-zero, and they can only narrow the range: a smallint with limits 10 to 100000
// accepts 10 to 32767.
void TIntegerField::CheckRange(std::int64_t Value) const {
  std::int64_t lo, hi;
  TypeRange(DataType(), lo, hi);
  if (FMinValue != 0 || FMaxValue != 0) {
    lo = std::max(lo, FMinValue);
    hi = std::min(hi, FMaxValue);
  }
  if (Value < lo || Value > hi)
    DatabaseError(IntToStr(Value) + " is not a valid value for field '" + DisplayName() +
                  "'. The allowed range is " + IntToStr(lo) + " to " + IntToStr(hi));
}

// Reads the native value at its stored width and widens it to 64 bits, so word values stay
// unsigned. Returns false for null.
bool TIntegerField::GetValue(std::int64_t& Value) const {
  switch (DataType()) {
    case ftSmallint: {
      std::int16_t v;
      if (!ReadNative(this, v)) return false;
      Value = v;
      return true;
    }
    case ftWord: {
      std::uint16_t v;
      if (!ReadNative(this, v)) return false;
      Value = v;
      return true;
    }
    case ftLargeint: return ReadNative(this, Value);
    default: {
      std::int32_t v;
      if (!ReadNative(this, v)) return false;
      Value = v;
      return true;
    }
  }
}

// Values are range-checked before the narrowing casts below, so a cast never silently wraps.
void TIntegerField::StoreValue(std::int64_t Value) {
  CheckRange(Value);
  switch (DataType()) {
    case ftSmallint: WriteNative(this, std::int16_t(Value)); break;
    case ftWord: WriteNative(this, std::uint16_t(Value)); break;
    case ftLargeint: WriteNative(this, Value); break;
    default: WriteNative(this, std::int32_t(Value)); break;
  }
}

std::string TIntegerField::GetAsString() const {
  std::int64_t v;
  return GetValue(v) ? IntToStr(v) : std::string();
}
std::int32_t TIntegerField::GetAsInteger() const {
  std::int64_t v;
  // The 32-bit getter casts without a range check; TLargeintField overrides it with one.
  return GetValue(v) ? std::int32_t(v) : 0;
}
std::int64_t TIntegerField::GetAsLargeInt() const {
  std::int64_t v;
  return GetValue(v) ? v : 0;
}
double TIntegerField::GetAsFloat() const { return double(GetAsLargeInt()); }
Variant TIntegerField::GetAsVariant() const {
  std::int64_t v;
  if (!GetValue(v)) return Null();
  // Smallint and word variants keep their narrow type, and all other integer kinds become 64-bit
  // variants.
  switch (DataType()) {
    case ftSmallint: return Variant::FromSmallint(std::int16_t(v));
    case ftWord: return Variant::FromWord(std::uint16_t(v));
    default: return Variant(static_cast<long long>(v));
  }
}

// Empty text clears the field. Other text is trimmed, parsed as 64-bit and then range-checked by
// StoreValue, so " 42 " stores 42.
void TIntegerField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  std::int64_t v;
  if (!TryStrToInt64(Trim(Value), v))
    throw EConvertError("'" + Value + "' is not a valid integer value for field '" +
                        DisplayName() + "'");
  StoreValue(v);
}
void TIntegerField::SetAsInteger(std::int32_t Value) { StoreValue(Value); }
void TIntegerField::SetAsLargeInt(std::int64_t Value) { StoreValue(Value); }
void TIntegerField::SetAsFloat(double Value) {
  // Values that are not finite or lie outside about ±9.2e18 are refused before Round, so the
  // 64-bit conversion cannot overflow.
  if (!std::isfinite(Value) || std::fabs(Value) >= 9.2e18)
    DatabaseError(FloatToStr(Value) + " is not a valid value for field '" + DisplayName() + "'");
  StoreValue(Round(Value));
}
void TIntegerField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    StoreValue(Value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftSmallint);
}
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftWord); }
TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftAutoInc);
}
TLargeintField::TLargeintField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftLargeint);
}
// Refuses values outside the 32-bit range instead of truncating them.
std::int32_t TLargeintField::GetAsInteger() const {
  std::int64_t v = GetAsLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    AccessError("Integer");
  return std::int32_t(v);
}

// ---- TFloatField ----------------------------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }

double TFloatField::GetAsFloat() const {
  double v;
  return ReadNative(this, v) ? v : 0.0;
}
std::string TFloatField::GetAsString() const {
  double v;
  return ReadNative(this, v) ? FloatToStr(v) : std::string();
}
// Display text uses DisplayFormat when one is set; edit text and unformatted display use
// FloatToStr.
std::string TFloatField::GetText(bool DisplayText) const {
  double v;
  if (!ReadNative(this, v)) return std::string();
  if (DisplayText && !DisplayFormat().empty()) return FormatFloat(DisplayFormat(), v);
  return FloatToStr(v);
}
std::int32_t TFloatField::GetAsInteger() const { return RoundToInt32(GetAsFloat()); }
// Same bound as TIntegerField::SetAsFloat, keeping the rounded value within 64-bit range.
std::int64_t TFloatField::GetAsLargeInt() const {
  double v = GetAsFloat();
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
    throw EConvertError("'" + FloatToStr(v) + "' is not a valid integer value");
  return Round(v);
}
Variant TFloatField::GetAsVariant() const {
  double v;
  if (!ReadNative(this, v)) return Null();
  return Variant(v);
}
void TFloatField::SetAsFloat(double Value) { WriteNative(this, Value); }
void TFloatField::SetAsString(const std::string& Value) {
  double v;
  // Empty text clears the field through FloatTextValue; unparsable text raises a conversion error
  // naming the field.
  if (FloatTextValue(this, Value, TryStrToFloat, v)) SetAsFloat(v);
}
void TFloatField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetAsFloat(Value.AsDouble());
}

// Stores its value as a double like its base class and differs only in its type, its currency flag
// and its variant form.
TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}
Variant TCurrencyField::GetAsVariant() const {
  double v;
  if (!ReadNative(this, v)) return Null();
  return Variant(FloatToCurr(v));
}

// ---- TBCDField ------------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftBCD);
  // The default size is 4.
  TField::SetSize(4);
}

// The native value is the raw 64-bit integer inside Currency, stored and read back without
// conversion.
Currency TBCDField::GetAsCurrency() const {
  std::int64_t v;
  return ReadNative(this, v) ? Currency{v} : Currency{};
}
std::string TBCDField::GetAsString() const {
  std::int64_t v;
  return ReadNative(this, v) ? CurrToStr(Currency{v}) : std::string();
}
std::int32_t TBCDField::GetAsInteger() const { return RoundToInt32(GetAsFloat()); }
Variant TBCDField::GetAsVariant() const {
  std::int64_t v;
  if (!ReadNative(this, v)) return Null();
  return Variant(Currency{v});
}
void TBCDField::SetAsCurrency(Currency Value) { WriteNative(this, Value.Value); }
void TBCDField::SetAsString(const std::string& Value) {
  Currency c;
  if (FloatTextValue(this, Value, TryStrToCurr, c)) SetAsCurrency(c);
}
void TBCDField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetAsCurrency(Value.AsCurrency());
}

// ---- TBooleanField --------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

// Splits "true;false" text at the first semicolon: "Yes;No" gives "Yes" and "No", and "Yes" alone
// leaves the false text empty. When both parts come out empty, as with ";" or "", the texts
// default to True and False.
void TBooleanField::SetDisplayValues(const std::string& Value) {
  FDisplayValues = Value;
  size_t semi = Value.find(';');
  if (semi == std::string::npos) {
    FTrueText = Value;
    FFalseText.clear();
  } else {
    FTrueText = Value.substr(0, semi);
    FFalseText = Value.substr(semi + 1);
  }
  if (FTrueText.empty() && FFalseText.empty()) {
    FTrueText = "True";
    FFalseText = "False";
  }
}

// A native value of zero reads as false, and so does null.
bool TBooleanField::GetAsBoolean() const {
  std::uint16_t v;
  return ReadNative(this, v) && v != 0;
}
std::int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }
std::string TBooleanField::GetAsString() const {
  std::uint16_t v;
  if (!ReadNative(this, v)) return std::string();
  return v ? FTrueText : FFalseText;
}
Variant TBooleanField::GetAsVariant() const {
  std::uint16_t v;
  if (!ReadNative(this, v)) return Null();
  return Variant(v != 0);
}
void TBooleanField::SetAsBoolean(bool Value) { WriteNative(this, std::uint16_t(Value ? 1 : 0)); }
// Trimmed text is matched case-insensitively as a prefix of a display text. With "Yes;No", "n"
// stores false and "ye" stores true. The false text is tried first, so a prefix of both display
// texts stores false. Empty display texts never match.
void TBooleanField::SetAsString(const std::string& Value) {
  std::string v = Trim(Value);
  if (v.empty()) {
    Clear();
    return;
  }
  // The text may be the start of either display value.
  auto startsText = [&](const std::string& full) {
    return !full.empty() && AnsiSameText(v, Utf8Left(full, Utf8Length(v)));
  };
  if (startsText(FFalseText))
    SetAsBoolean(false);
  else if (startsText(FTrueText))
    SetAsBoolean(true);
  else
    throw EConvertError("'" + Value + "' is not a valid boolean value for field '" +
                        DisplayName() + "'");
}
// String variants go through display-text matching; other variants use their boolean conversion.
void TBooleanField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else if (Value.VarType() == varString)
    SetAsString(Value.AsString());
  else
    SetAsBoolean(Value.AsBoolean());
}

// ---- date and time fields -------------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftDateTime); }

// Size comes from the type: 4 bytes for date and time, 8 for date-time.
int TDateTimeField::DataSize() const { return FieldTypeDataSize(DataType(), 0); }

// Reads the native form for the current type and converts it back, returning 0.0 for null.
TDateTime TDateTimeField::GetAsDateTime() const {
  switch (DataType()) {
    case ftDate: {
      std::int32_t v;
      return ReadNative(this, v) ? NativeDateToDateTime(v) : 0.0;
    }
    case ftTime: {
      std::int32_t v;
      return ReadNative(this, v) ? NativeTimeToDateTime(v) : 0.0;
    }
    default: {
      double v;
      return ReadNative(this, v) ? NativeDateTimeToDateTime(v) : 0.0;
    }
  }
}

void TDateTimeField::SetAsDateTime(TDateTime Value) {
  switch (DataType()) {
    case ftDate: WriteNative(this, DateTimeToNativeDate(Value)); break;
    case ftTime: WriteNative(this, DateTimeToNativeTime(Value)); break;
    default: WriteNative(this, DateTimeToNativeDateTime(Value)); break;
  }
}

// Display text uses FDisplayFormat when set; otherwise each type has its fixed format. Null gives
// empty text.
std::string TDateTimeField::GetText(bool DisplayText) const {
  if (IsNull()) return std::string();
  TDateTime v = GetAsDateTime();
  if (DisplayText && !FDisplayFormat.empty()) return FormatDateTime(FDisplayFormat, v);
  switch (DataType()) {
    case ftDate: return FormatDateTime("ddddd", v);
    case ftTime: return FormatDateTime("tt", v);
    default: return FormatDateTime("c", v);
  }
}

// Uses edit text, so FDisplayFormat never affects the string value.
std::string TDateTimeField::GetAsString() const { return GetText(false); }

Variant TDateTimeField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant::FromDateTime(GetAsDateTime());
}

// Blank or whitespace-only text clears the field; other text is parsed by the parser matching the
// field's type.
void TDateTimeField::SetAsString(const std::string& Value) {
  if (Trim(Value).empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate: SetAsDateTime(TextToDate(Value)); break;
    case ftTime: SetAsDateTime(TextToTime(Value)); break;
    default: SetAsDateTime(TextToDateTime(Value)); break;
  }
}

void TDateTimeField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else if (Value.VarType() == varString)
    SetAsString(Value.AsString());
  else
    SetAsDateTime(Value.AsDateTime());
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

// ---- binary fields --------------------------------------------------------------------------

TBinaryField::TBinaryField(TComponent* AOwner) : TField(AOwner) { TField::SetSize(16); }

// Variable bytes return as many bytes as the prefix says, clamped to Size(); fixed bytes always
// return exactly Size() bytes, padding included. The buffer is at least two bytes so the prefix
// read stays in bounds.
std::string TBinaryField::GetAsString() const {
  std::vector<char> buf(size_t(std::max(DataSize(), 2)), 0);
  if (!GetData(buf.data())) return std::string();
  if (DataType() == ftVarBytes) {
    std::uint16_t len;
    std::memcpy(&len, buf.data(), 2);
    len = std::uint16_t(std::min<int>(len, Size()));
    return std::string(buf.data() + 2, len);
  }
  return std::string(buf.data(), size_t(Size()));
}

// Copies at most Size() bytes. For a size-16 field, "abc" is stored as variable bytes with length
// 3, or as fixed bytes that read back as "abc" followed by 13 zero bytes.
void TBinaryField::SetAsString(const std::string& Value) {
  std::vector<char> buf(size_t(std::max(DataSize(), 2)), 0);
  size_t n = std::min(Value.size(), size_t(std::max(Size(), 0)));
  if (DataType() == ftVarBytes) {
    auto len = std::uint16_t(n);
    std::memcpy(buf.data(), &len, 2);
    std::memcpy(buf.data() + 2, Value.data(), n);
  } else {
    std::memcpy(buf.data(), Value.data(), n);
  }
  SetData(buf.data());
}

Variant TBinaryField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner) { SetDataType(ftBytes); }
TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftVarBytes);
}

// ---- blob fields ----------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }

// The blob subtype is the data type itself; CreateFieldForType uses this for memo and other blob
// kinds.
void TBlobField::SetBlobType(TFieldType Value) { SetDataType(Value); }

// Reads the whole blob through a read stream in 4096-byte chunks until Read returns zero or less.
// A null stream gives empty text.
std::string TBlobField::GetAsString() const {
  if (!DataSet()) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (!s) return std::string();
  std::string out;
  char chunk[4096];
  for (;;) {
    std::int64_t n = s->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, size_t(n));
  }
  return out;
}

void TBlobField::SetAsString(const std::string& Value) {
  if (!DataSet()) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  // Applies the same read-only rule as TField::SetData, since blob writes go through a stream
  // instead of SetData.
  if (ReadOnly() && (DataSet()->State() == dsEdit || DataSet()->State() == dsInsert))
    DatabaseError("Field '" + DisplayName() + "' cannot be modified");
  std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  if (!s) DatabaseError("Field '" + DisplayName() + "' has no blob storage", DataSet());
  s->WriteBuffer(Value.data(), std::int64_t(Value.size()));
}

// A write stream is opened and closed with nothing written; the inner scope makes sure it is
// destroyed before SetData marks the field null.
void TBlobField::Clear() {
  if (!DataSet()) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  {
    std::unique_ptr<TStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  }
  SetData(nullptr);
}

void TBlobField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetAsString(Value.AsString());
}

Variant TBlobField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(GetAsString());
}

// Edit text is the blob's contents. Display text is a placeholder, lowercase when null and
// uppercase otherwise, such as "(blob)" or "(BLOB)".
std::string TBlobField::GetText(bool DisplayText) const {
  if (!DisplayText) return GetAsString();
  std::string name = DataType() == ftGraphic ? "Graphic" : "Blob";
  return IsNull() ? "(" + LowerCase(name) + ")" : "(" + UpperCase(name) + ")";
}

// Rewinds the source to position 0 and copies all of it, whatever its current position, then
// stores it as one value.
void TBlobField::LoadFromStream(TStream* Stream) {
  std::string data;
  Stream->SetPosition(0);
  char chunk[4096];
  for (;;) {
    std::int64_t n = Stream->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    data.append(chunk, size_t(n));
  }
  SetAsString(data);
}

void TBlobField::SaveToStream(TStream* Stream) const {
  std::string data = GetAsString();
  Stream->WriteBuffer(data.data(), std::int64_t(data.size()));
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftMemo); }

// Same placeholder scheme as the base class, with memo as the name.
std::string TMemoField::GetText(bool DisplayText) const {
  if (!DisplayText) return GetAsString();
  return IsNull() ? "(memo)" : "(MEMO)";
}

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftGraphic); }

// ---- field classes by type ------------------------------------------------------------------

TField* CreateFieldForType(TFieldType Type, TComponent* Owner) {
  // Maps a type to a new field object owned by Owner. Text and generic blob kinds share one class
  // each and keep the exact type through SetDataType. Unhandled types return null.
  switch (Type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      auto* f = new TStringField(Owner);
      f->SetDataType(Type);
      return f;
    }
    case ftSmallint: return new TSmallintField(Owner);
    case ftInteger: return new TIntegerField(Owner);
    case ftWord: return new TWordField(Owner);
    case ftBoolean: return new TBooleanField(Owner);
    case ftFloat: return new TFloatField(Owner);
    case ftCurrency: return new TCurrencyField(Owner);
    case ftBCD: return new TBCDField(Owner);
    case ftDate: return new TDateField(Owner);
    case ftTime: return new TTimeField(Owner);
    case ftDateTime: return new TDateTimeField(Owner);
    case ftBytes: return new TBytesField(Owner);
    case ftVarBytes: return new TVarBytesField(Owner);
    case ftAutoInc: return new TAutoIncField(Owner);
    case ftLargeint: return new TLargeintField(Owner);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: {
      auto* f = new TMemoField(Owner);
      f->SetBlobType(Type);
      return f;
    }
    case ftGraphic: return new TGraphicField(Owner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: {
      auto* f = new TBlobField(Owner);
      f->SetBlobType(Type);
      return f;
    }
    default: return nullptr;
  }
}
