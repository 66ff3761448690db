/*
 * Gives data sets helpers that reach their published list properties by name. Picture masks are
 * stored as tab-separated lines of field, mask and two T/F flags, and a TdaTable's Paradox picture
 * takes the place of a stored mask; ValidateMasks checks every field against its mask. Lookup
 * fields are filled from read-only lookup tables, one per distinct database, table and link line,
 * kept in a vector the caller holds and owned by the master table, which also remembers the lines
 * that failed to open. The file also has tests for field kinds and rich-text blobs, and joins
 * query lines.
 */
#include "dahelpers.h"

#include "daintl.h"
#include "dartf.h"
#include "dapicturevalidator.h"
#include "dasearch.h"
#include "dastrings.h"
#include "datable.h"
#include "keyqueue.h"
#include "published.h"
#include "text.h"

namespace {

// The number of filter option names, passed with the names whenever the option bits are turned to
// or from the published value.
constexpr std::size_t OptionCount = std::size(OnFilterOptionNames);

// Null when the data set is null, has no such published property, or the property's object is not
// a TStrings.
TStrings* PublishedList(TDataSet* DataSet, const char* Name) {
  if (!DataSet || !IsPublishedProp(DataSet, Name)) return nullptr;
  return dynamic_cast<TStrings*>(GetObjectProp(DataSet, Name));
}

// Item Index of a split line, or the empty text when the line has fewer items.
std::string Item(const TStringList& Items, int Index) { return Index < Items.Count() ? Items[Index] : std::string(); }

// The first item of a line up to Separator.
std::string FirstItem(const std::string& Line, std::string_view Separator) {
  int position = 1;
  return ExtractItem(Line, Separator, position);
}

// The PictureMasks line of the field (names compared ignoring case), -1 when none.
int MaskLine(TStrings* Masks, const std::string& FieldName) {
  // Both names are lowercased, and the first matching line wins, so a later line for the same
  // field is never read or rewritten.
  const std::string wanted = AnsiLowerCase(FieldName);
  for (int i = 0; i < Masks->Count(); ++i)
    if (AnsiLowerCase(FirstItem(Masks->Strings(i), "\t")) == wanted) return i;
  return -1;
}

// Item 1 is the mask and items 2 and 3 are the flags, true only for "T"; a missing item gives an
// empty mask or a false flag. A null pointer leaves that value as it is, which SetFieldMask uses
// to keep values passed by its caller.
void ReadMaskLine(TStrings* Masks, int Line, std::string* Mask, bool* Flag1, bool* Flag2) {
  TStringList items;
  SplitToList(Masks->Strings(Line), "\t", &items);
  if (Mask) *Mask = Item(items, 1);
  if (Flag1) *Flag1 = Item(items, 2) == "T";
  if (Flag2) *Flag2 = Item(items, 3) == "T";
}

}  // namespace

TStrings* GetPictureMasks(TDataSet* DataSet) { return PublishedList(DataSet, "PictureMasks"); }
TStrings* GetControlTypes(TDataSet* DataSet) { return PublishedList(DataSet, "ControlType"); }

// Without a published OnFilterOptions, the options are only ofoEnabled when the data set is
// Filtered, else empty; a null data set gives the empty set.
TdaOnFilterOptions GetFilterOptions(TDataSet* DataSet) {
  if (!DataSet) return {};
  if (!IsPublishedProp(DataSet, "OnFilterOptions"))
    return DataSet->Filtered() ? TdaOnFilterOptions{ofoEnabled} : TdaOnFilterOptions{};
  return TdaOnFilterOptions::FromBits(published_detail::SetBits(GetPropValue(DataSet, "OnFilterOptions"),
                                                                OnFilterOptionNames, OptionCount, "OnFilterOptions"));
}

// Data sets without the published property are left unchanged, including their Filtered flag.
void SetFilterEnabled(TDataSet* DataSet, bool Enabled) {
  if (!DataSet || !IsPublishedProp(DataSet, "OnFilterOptions")) return;
  TdaOnFilterOptions options = GetFilterOptions(DataSet);
  if (Enabled) options.Include(ofoEnabled);
  else options.Exclude(ofoEnabled);
  SetPropValue(DataSet, "OnFilterOptions", published_detail::SetValue(options.Bits(), OnFilterOptionNames, OptionCount));
}

// Takes at most one pending Escape from the key queue; when there was one, filtering is switched
// off and true is returned.
bool EscapePressed(TDataSet* DataSet) {
  if (!KeyQueue().TakePendingEscape()) return false;
  SetFilterEnabled(DataSet, false);
  return true;
}

// ---- picture masks ------------------------------------------------------------------------------

void GetFieldMask(TDataSet* DataSet, const std::string& FieldName, bool UseTablePictures, std::string& Mask,
                  bool& Flag1, bool& Flag2) {
  // Defaults when no line matches: an empty mask and both flags true.
  Mask.clear();
  Flag1 = Flag2 = true;
  bool found = false;
  if (TStrings* masks = GetPictureMasks(DataSet)) {
    const int line = MaskLine(masks, FieldName);
    if (line >= 0) {
      ReadMaskLine(masks, line, &Mask, &Flag1, &Flag2);
      found = true;
    }
  }
  // A non-empty Paradox picture of a TdaTable replaces the stored mask when UseTablePictures is
  // set.
  auto* table = dynamic_cast<TdaTable*>(DataSet);
  if (!UseTablePictures || !table) return;
  const std::string picture = table->GetParadoxPicture(FieldName);
  if (picture.empty()) return;
  // When a line was stored, it is rewritten with the picture as its mask, keeping Flag1 as read
  // and taking Flag2 from the line; with no stored line the picture is returned but not stored.
  if (found) SetFieldMask(DataSet, FieldName, picture, Flag1, Flag2, true, true, false);
  Mask = picture;
}

// A Keep flag set uses the argument; a Keep flag cleared takes the stored value when the field
// already has a line. For example, with "Name\t999\tT\tF" stored, SetFieldMask(ds, "Name", "AA",
// false, true, true, true, false) writes "Name\tAA\tF\tF". An empty mask deletes the field's line,
// or adds nothing when it has none.
void SetFieldMask(TDataSet* DataSet, const std::string& FieldName, const std::string& Mask, bool Flag1, bool Flag2,
                  bool KeepMask, bool KeepFlag1, bool KeepFlag2) {
  TStrings* masks = GetPictureMasks(DataSet);
  if (!masks) return;
  std::string mask = Mask;
  // A Paradox picture of an existing field of a TdaTable overrides the mask argument.
  if (auto* table = dynamic_cast<TdaTable*>(DataSet); table && HasField(table, FieldName)) {
    const std::string picture = table->GetParadoxPicture(FieldName);
    if (!picture.empty()) mask = picture;
  }
  const int line = MaskLine(masks, FieldName);
  if (line >= 0)
    ReadMaskLine(masks, line, KeepMask ? nullptr : &mask, KeepFlag1 ? nullptr : &Flag1, KeepFlag2 ? nullptr : &Flag2);
  const std::string text =
      FieldName + "\t" + mask + "\t" + (Flag1 ? "T" : "F") + "\t" + (Flag2 ? "T" : "F");
  if (line >= 0) {
    if (mask.empty()) masks->Delete(line);
    else masks->Put(line, text);
  } else if (!mask.empty()) {
    masks->Add(text);
  }
}

// An empty value always passes; any other must be a complete match of the picture. The validator
// is given a local copy of the text.
bool MaskAccepts(const std::string& Mask, const std::string& Value) {
  if (Value.empty()) return true;
  TdaPictureValidator validator(Mask, false);
  std::string text = Value;
  return validator.Picture(text, false) == prComplete;
}

// Masks include Paradox pictures; read-only fields and fields without a mask are skipped.
// DatabaseError raises, so the loop ends at the first field that fails, after its control is
// focused and the handler has run.
void ValidateMasks(TDataSet* DataSet, const TdaInvalidValueEvent& OnInvalidValue) {
  if (!DataSet) return;
  for (int i = 0; i < DataSet->FieldCount(); ++i) {
    TField* field = DataSet->Fields()->Fields(i);
    std::string mask;
    bool flag1, flag2;
    GetFieldMask(DataSet, field->FieldName(), true, mask, flag1, flag2);
    if (mask.empty() || field->ReadOnly() || MaskAccepts(mask, field->AsString())) continue;
    // The message comes from GlobalIntl when there is one, else from a default message set.
    const std::string text =
        GlobalIntl ? GlobalIntl->UserMessages()->PictureValidateError() : TdaUserMessagesIntl().PictureValidateError();
    // The handler may free the data set and its fields: the message is made first.
    const std::string message = text + field->DisplayName();
    field->FocusControl();
    if (OnInvalidValue) CallHandler(DataSet, OnInvalidValue, DataSet, field);
    DatabaseError(message);
  }
}

// ---- lookup fields ------------------------------------------------------------------------------

void PruneLookupLists(TdaTable* Table, TStrings* LookupFields, TStrings* LookupLinks, TStrings* ControlTypes) {
  // Walks backwards so a deletion never shifts a line still to be visited. Field and link lines
  // are deleted in pairs, because FillLookupFields reads link line i with field line i.
  for (int i = LookupFields->Count() - 1; i >= 0; --i)
    if (!HasField(Table, FirstItem(LookupFields->Strings(i), ";"))) {
      LookupFields->Delete(i);
      LookupLinks->Delete(i);
    }
  for (int i = ControlTypes->Count() - 1; i >= 0; --i)
    if (!HasField(Table, FirstItem(ControlTypes->Strings(i), ";"))) ControlTypes->Delete(i);
}

namespace {

// The lookup table of a LookupFields line: one already open for the same database, table and
// link line, else a new one; none when it cannot be opened.
TdaTable* LookupTableFor(TdaTable* Master, const TStringList& Items, const std::string& Line,
                         const std::string& LinkLine, std::vector<TdaTable*>& LookupTables) {
  // Items are split by ";": 0 target field, 1 database, 2 table, 3 source field, and in the short
  // form 4 the index name. In the long form (six items or more), items 5 to n-2 are index fields
  // and a last "N" drops the extension. For example, "Cust;DB;cust.db;Name;x;Code;Branch;N" opens
  // table "cust" with the index found for "Code;Branch".
  const int n = Items.Count();
  const bool longForm = n >= 6;
  std::string tableName = Items[2];
  if (longForm && Items[n - 1] == "N") tableName = tableName.substr(0, tableName.find('.'));
  const std::string link = AnsiLowerCase(LinkLine);
  // A cached table matches by database, table name and, ignoring case, link text; it is reopened
  // if closed.
  for (TdaTable* t : LookupTables)
    if (t->DatabaseName() == Items[1] && t->TableName() == tableName && AnsiLowerCase(t->LookupLinkText()) == link) {
      if (t->Active()) return t;
      try {
        t->Open();
        return t;
      } catch (const Exception&) {
        return nullptr;
      }
    }
  // A table that failed once is not tried again (nor made again) for every record read.
  const std::string key = Line + "\n" + LinkLine;
  if (Master->FailedLookups().count(key)) return nullptr;
  // Owned by Master, and freed here when it cannot be set up or opened.
  auto* t = new TdaTable(Master);
  try {
    t->SetDatabaseName(Items[1]);
    t->SetTableName(tableName);
    if (longForm) {
      std::string fields = Items[5];
      for (int j = 6; j <= n - 2; ++j) fields += ";" + Items[j];
      t->SetIndexName(t->FindIndexForFields(fields));
    } else {
      t->SetIndexName(Item(Items, 4));
    }
    t->SetReadOnly(true);
    t->Open();
  } catch (const Exception&) {
    delete t;
    Master->FailedLookups().insert(key);
    return nullptr;
  }
  // Stores the link text that later calls match on, and marks the table as not yet searched.
  t->SetLookupVisited(false);
  t->SetLookupLinkText(LinkLine);
  LookupTables.push_back(t);
  return t;
}

}  // namespace

void FillLookupFields(TdaTable* Table, TStrings* LookupFields, TStrings* LookupLinks,
                      std::vector<TdaTable*>& LookupTables) {
  // Clearing the visited marks makes each lookup table search at most once per call, for the first
  // line that uses it; later lines sharing it reuse LookupFound.
  for (TdaTable* t : LookupTables) t->SetLookupVisited(false);
  TStringList items, links;
  for (int i = 0; i < LookupFields->Count(); ++i) {
    const std::string line = LookupFields->Strings(i);
    const std::string linkLine = LookupLinks->Strings(i);
    SplitToList(line, ";", &items);
    if (items.Count() < 4) continue;  // no field to copy from
    TdaTable* lookup = LookupTableFor(Table, items, line, linkLine, LookupTables);
    if (!lookup) continue;
    // Link items come in pairs of a master field name and a lookup field name.
    SplitToList(linkLine, ";", &links);
    for (int k = 0; k < links.Count(); k += 2)
      if (!HasField(Table, links[k])) {
        Table->FieldByName(items[0])->SetVisible(false);
        return;
      }
    if (!lookup->LookupVisited()) {
      std::vector<std::string> linkItems;
      for (int k = 0; k < links.Count(); ++k) linkItems.push_back(links[k]);
      // The search-active mark brackets the search. On an exception it is cleared and every
      // table's visited mark is reset before rethrowing.
      lookup->SetLookupSearchActive(true);
      bool found;
      try {
        found = FindLookupRecord(lookup, Table, linkItems);
      } catch (...) {
        lookup->SetLookupSearchActive(false);
        for (TdaTable* t : LookupTables) t->SetLookupVisited(false);
        throw;
      }
      lookup->SetLookupSearchActive(false);
      lookup->SetLookupFound(found);
    }
    TField* target = Table->FieldByName(items[0]);
    if (lookup->LookupFound()) {
      TField* source = lookup->FieldByName(items[3]);
      // A blob source is copied by AsString, any other field by its display Text; no record found
      // clears the target.
      target->SetText(dynamic_cast<TBlobField*>(source) ? source->AsString() : source->Text());
    } else {
      target->SetText("");
    }
    lookup->SetLookupVisited(true);
  }
}

// Without index fields, only the first pair is used: the master field LinkItems[0]'s value is
// sought exactly, ignoring case, in the lookup field named by LinkItems[1].
bool FindLookupRecord(TdaTable* Lookup, TdaTable* Master, const std::vector<std::string>& LinkItems) {
  const size_t n = LinkItems.size();
  if (Lookup->IndexFieldCount() == 0) {
    if (n < 2) return false;
    return FindRecordByField(Lookup, Master->FieldByName(LinkItems[0])->AsString(), LinkItems[1], false, 0);
  }
  // With an index, it needs one to six pairs. The master values at even positions become the key,
  // and the lookup names at odd positions are not read. For example, "Code;CustCode;Branch;Br"
  // seeks [Code, Branch] with 1 as the last index.
  if (n < 2 || n > 12 || n % 2 != 0) return false;
  std::vector<std::string> values;
  for (size_t k = 0; k < n; k += 2) values.push_back(Master->FieldByName(LinkItems[k])->AsString());
  return Lookup->FindKeyByLookupValues(values, int(values.size()) - 1);
}

// ---- classes and fields -------------------------------------------------------------------------

bool HasField(TObject* Object, const std::string& Name) {
  // False for any object that is not a data set; names are compared uppercased.
  auto* ds = dynamic_cast<TDataSet*>(Object);
  if (!ds) return false;
  const std::string wanted = AnsiUpperCase(Name);
  for (int i = 0; i < ds->FieldCount(); ++i)
    if (AnsiUpperCase(ds->Fields()->Fields(i)->FieldName()) == wanted) return true;
  return false;
}

bool InheritsFromName(const TObject* Object, const std::string& ClassName) {
  return Object && Object->InheritsFrom(ClassName);
}

// True for calculated and lookup fields and for fields of a data set not derived from TBDEDataSet.
// A data field without a data set gives false.
bool IsNonEngineField(TField* Field) {
  if (!Field) return false;
  if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) return true;
  return Field->DataSet() && !InheritsFromName(Field->DataSet(), "TBDEDataSet");
}

// Only blob fields qualify. A ControlType line beginning with "FieldName;RichEdit"
// (case-sensitive) marks one; otherwise the blob's contents are checked only when ReadContents is
// set.
bool IsRichEditField(TField* Field, bool ReadContents) {
  if (!dynamic_cast<TBlobField*>(Field)) return false;
  TDataSet* ds = Field->DataSet();
  if (TStrings* types = GetControlTypes(ds)) {
    const std::string marker = Field->FieldName() + ";RichEdit";
    for (int i = 0; i < types->Count(); ++i)
      if (types->Strings(i).compare(0, marker.size(), marker) == 0) return true;
  }
  return ReadContents && BlobHoldsRtf(Field);
}

bool BlobHoldsRtf(TField* Field) {
  TDataSet* ds = Field->DataSet();
  if (!ds || !dynamic_cast<TBlobField*>(Field)) return false;
  // The buffer is space-filled, so a blob shorter than five bytes leaves trailing spaces for
  // LooksLikeRtf to judge.
  std::string head(5, ' ');
  std::unique_ptr<TStream> stream = ds->CreateBlobStream(Field, bmRead);
  stream->Read(head.data(), 5);
  return LooksLikeRtf(head);
}

bool HasQueryLines(TDataSet* DataSet) {
  auto* table = dynamic_cast<TdaTable*>(DataSet);
  // Only a TdaTable with at least one Query line counts.
  return table && table->Query()->Count() > 0;
}

// Joins with no trailing separator, for example ["a", "b"] gives "a b" or "a\r\nb"; an empty list
// gives "".
std::string JoinQueryLines(const TStrings& Lines, bool BlankSeparated) {
  std::string text;
  for (int i = 0; i < Lines.Count(); ++i) {
    if (i > 0) text += BlankSeparated ? " " : "\r\n";
    text += Lines.Strings(i);
  }
  return text;
}
