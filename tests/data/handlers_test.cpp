// Handlers that close, free, move, edit or post the framework's data set that called them, on
// the framework's own data set: the cases of handlercases.h, each a test of its own.
#include <cstring>

#include "handlercases.h"
#include "memdataset.h"

namespace {

// The framework's data set over a store that refuses what a store refuses: a key another record
// holds, and on request the edit or the delete of record 3. What it holds is mirrored outside
// the data set, so that a case reads it also after a handler freed the data set.
class TStoreSet : public TMemDataSet {
public:
  TStoreSet(TComponent* AOwner, hc::TStored* Mirror) : TMemDataSet(AOwner), FMirror(Mirror) {}
  bool RefuseEdit = false;
  bool RefuseDelete = false;

protected:
  void InternalEdit() override {
    if (RefuseEdit && FieldByName("id")->AsInteger() == 3) DatabaseError("Record 3 is locked", this);
  }
  void InternalPost() override {
    const Variant old = State() == dsEdit ? FieldByName("id")->OldValue() : Null();
    CheckKey(old.IsNull() ? -1 : old.AsInteger());
    TMemDataSet::InternalPost();
    Mirror();
  }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
    CheckKey(-1);
    TMemDataSet::InternalAddRecord(Buffer, Append);
    Mirror();
  }
  void InternalDelete() override {
    if (RefuseDelete && FieldByName("id")->AsInteger() == 3) DatabaseError("Record 3 is kept", this);
    TMemDataSet::InternalDelete();
    Mirror();
  }

private:
  // The key of the index-th stored record; the key field comes first in the record.
  bool StoredKey(size_t Index, int& Key) const {
    const std::vector<char>& data = Store()[Index].Data;
    if (data.size() < 5 || data[4] == 0) return false;
    std::int32_t k;
    std::memcpy(&k, data.data(), 4);
    Key = k;
    return true;
  }
  void CheckKey(int Own) {
    TField* id = FieldByName("id");
    if (id->IsNull()) return;
    const int key = id->AsInteger();
    for (size_t i = 0; i < Store().size(); ++i) {
      int k;
      if (StoredKey(i, k) && k == key && k != Own) DatabaseError("Key violation", this);
    }
  }
  // The record layout: id (4 bytes and its null flag), name, qty; each value's flag follows it.
  void Mirror() {
    const size_t nameAt = 5, nameSize = size_t(FieldTypeDataSize(ftString, 20)), qtyAt = nameAt + nameSize + 1;
    FMirror->clear();
    for (size_t i = 0; i < Store().size(); ++i) {
      const std::vector<char>& data = Store()[i].Data;
      int k;
      if (!StoredKey(i, k)) k = -1000 - int(i);
      std::string text = data[nameAt + nameSize] ? std::string(data.data() + nameAt, strnlen(data.data() + nameAt, nameSize)) : "NULL";
      std::int32_t q;
      std::memcpy(&q, data.data() + qtyAt, 4);
      (*FMirror)[k] = text + "|" + (data[qtyAt + 4] ? std::to_string(q) : "NULL");
    }
  }
  hc::TStored* FMirror;
};

class TFrameworkSubject : public hc::THandlerSubject {
public:
  TDataSet* Make(TComponent* Owner, bool Calc) override {
    auto* d = new TStoreSet(Owner, &FStored);
    d->FieldDefs()->Add("id", ftInteger);
    d->FieldDefs()->Add("name", ftString, 20);
    d->FieldDefs()->Add("qty", ftInteger);
    if (Calc) {
      for (int i = 0; i < d->FieldDefs()->Count(); ++i) d->FieldDefs()->Items(i)->CreateField(d);
      auto* f = new TStringField(d);
      f->SetFieldName("calc");
      f->SetSize(10);
      f->SetFieldKind(fkCalculated);
      f->SetDataSet(d);
    }
    d->Open();
    for (int k = 1; k <= 5; ++k) d->AppendRecord({Variant(k), Variant("n" + std::to_string(k)), Variant(k * 10)});
    d->Close();
    return d;
  }
  hc::TStored Stored() override { return FStored; }
  bool FailEdit(TDataSet* D) override {
    static_cast<TStoreSet*>(D)->RefuseEdit = true;
    return true;
  }
  bool FailDelete(TDataSet* D) override {
    static_cast<TStoreSet*>(D)->RefuseDelete = true;
    return true;
  }

private:
  hc::TStored FStored;
};

struct TCase {
  const hc::TEvent* Event;
  hc::TAct Act;
};

std::vector<TCase> Cases() {
  static const std::vector<hc::TEvent> events = hc::DataSetEvents();
  std::vector<TCase> cases;
  for (const hc::TEvent& e : events)
    for (hc::TAct a : hc::ActsFor(e)) cases.push_back({&e, a});
  return cases;
}

void PrintTo(const TCase& C, std::ostream* Os) { *Os << C.Event->Name << " " << hc::ActName(C.Act); }

class FrameworkHandlers : public ::testing::TestWithParam<TCase> {};

}  // namespace

TEST_P(FrameworkHandlers, Run) {
  TFrameworkSubject subject;
  hc::RunCase(subject, *GetParam().Event, GetParam().Act);
}

INSTANTIATE_TEST_SUITE_P(Framework, FrameworkHandlers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& I) {
                           return hc::CaseName("", I.param.Event->Name, I.param.Act);
                         });
