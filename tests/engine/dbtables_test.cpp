// The table component over the engine: the error log's road and the data-set services.
#include "dbtables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "childprocess.h"
#include "datetime.h"
#include "dospath.h"
#include "testenv.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// The name has no extension; with the default table type it maps to c:\ZelkorError.db, as the
// paths test shows.
const char* const kErrorTable = "c:\\ZelkorError";

// The error log's open: try to open; on any failure define the ten columns and create.
void OpenErrorTable(TTable& t) {
  // Any Exception from Open leads to Close, then ten optional columns are defined, the index defs
  // are cleared so the file gets no index, and the table is created and opened. A failure in the
  // second Open propagates.
  try {
    t.Open();
  } catch (const Exception&) {
    t.Close();
    t.FieldDefs()->Clear();
    t.FieldDefs()->Add("Cas", ftDateTime, 0, false);
    t.FieldDefs()->Add("FormName", ftString, 20, false);
    t.FieldDefs()->Add("ControlName", ftString, 20, false);
    t.FieldDefs()->Add("SenderName", ftString, 20, false);
    t.FieldDefs()->Add("ObjectName", ftString, 100, false);
    t.FieldDefs()->Add("Operation", ftString, 30, false);
    t.FieldDefs()->Add("ExceptObject", ftString, 20, false);
    t.FieldDefs()->Add("BuildNo", ftSmallint, 0, false);
    t.FieldDefs()->Add("Error", ftString, 255, false);
    t.FieldDefs()->Add("SenderProp", ftMemo, 1, false);
    t.IndexDefs()->Clear();
    t.CreateTable();
    t.Open();
  }
}

// One log row, as the error log writes it: its own table component, open, append, post, close.
void WriteLogRow(const std::string& operation, const std::string& error) {
  // A new component on each call with an empty DatabaseName, so the drive path in the table name
  // alone picks the file. ControlName and ObjectName are never set, so they stay null.
  TTable t(nullptr);
  t.SetDatabaseName("");
  t.SetTableName(kErrorTable);
  OpenErrorTable(t);
  t.Append();
  t.FieldByName("Cas")->SetAsDateTime(EncodeDate(2026, 12, 10) + EncodeTime(3, 4, 5, 678));
  t.FieldByName("FormName")->SetAsString("fmMain");
  t.FieldByName("SenderName")->SetAsString("TButton");
  t.FieldByName("Operation")->SetAsString(operation);
  t.FieldByName("ExceptObject")->SetAsString("EConvertError");
  // BuildNo is a smallint set through a string; it reads back as the integer 17.
  t.FieldByName("BuildNo")->SetAsString("17");
  t.FieldByName("Error")->SetAsString(error);
  t.FieldByName("SenderProp")->SetAsString("hDbc --> dbMain\r\nSQL --> select 1\r\n");
  t.Post();
  t.Close();
}

// Runs in a child process started with "log-rows": a[0] is the operation and a[1] the row count.
// Row i gets Error set to i's decimal text. The static bool makes registration happen at load
// time, and 0 is the child's exit code.
const bool jobLog = RegisterChildJob("log-rows", [](const std::vector<std::string>& a) {
  int count = std::stoi(a[1]);
  for (int i = 0; i < count; ++i) WriteLogRow(a[0], std::to_string(i));
  return 0;
});

// 300 characters that cycle through 12 entries. Eight entries are two bytes in UTF-8 and four are
// one byte, so 25 cycles give 25*(16+4) = 500 bytes.
std::string Slovenian300() {
  const char* chars[] = {"č", "š", "ž", "Č", "Š", "Ž", "ć", "đ", " ", "N", "a", "p"};
  std::string s;
  for (int i = 0; i < 300; ++i) s += chars[i % 12];
  return s;
}

}  // namespace

TEST(Table, ReportsItsAncestors) {
  TTable t(nullptr);
  EXPECT_STREQ(t.ClassName(), "TTable");
  EXPECT_TRUE(t.InheritsFrom("TBDEDataSet"));
  EXPECT_TRUE(t.InheritsFrom("TDBDataSet"));
  EXPECT_TRUE(t.InheritsFrom("TDataSet"));
  EXPECT_EQ(int(ttDefault), 0);
  EXPECT_EQ(int(ttASCII), 4);
}

// The parent's call finds no file and creates it through the fallback. The child then opens the
// existing file and appends one row, giving two rows in all.
TEST(Table, ErrorLogRoadCreatesTheTableOnceAndAppendsAcrossProcesses) {
  TestEnv env;
  const std::string long300 = Slovenian300();
  WriteLogRow("FormCreate", long300);  // creates the table
  const std::string file = MapDosPath("c:\\ZelkorError.db");
  ASSERT_TRUE(fs::exists(file)) << file;
  ASSERT_EQ(RunChild("log-rows", {"HstmtExecute", "1"}), 0);  // another process opens and appends

  TTable t(nullptr);
  t.SetTableName(kErrorTable);
  t.Open();
  ASSERT_EQ(t.FieldCount(), 10);
  const char* names[] = {"Cas", "FormName", "ControlName", "SenderName", "ObjectName",
                         "Operation", "ExceptObject", "BuildNo", "Error", "SenderProp"};
  const TFieldType types[] = {ftDateTime, ftString, ftString, ftString, ftString,
                              ftString, ftString, ftSmallint, ftString, ftMemo};
  const int sizes[] = {0, 20, 20, 20, 100, 30, 20, 0, 255, 1};
  for (int i = 0; i < 10; ++i) {
    TFieldDef* d = t.FieldDefs()->Items(i);
    EXPECT_EQ(d->Name(), names[i]);
    EXPECT_EQ(d->DataType(), types[i]) << names[i];
    EXPECT_EQ(d->Size(), sizes[i]) << names[i];
    EXPECT_FALSE(d->Required()) << names[i];
  }
  // Update reads the index defs from the file; none were created.
  t.IndexDefs()->Update();
  EXPECT_EQ(t.IndexDefs()->Count(), 0);
  EXPECT_EQ(t.RecordCount(), 2);

  // With no index the rows come back in insertion order, so the parent's row is first. The
  // 300-character Error is cut to its first 255 characters, not 255 bytes.
  t.First();
  EXPECT_EQ(t.FieldByName("Error")->AsString(), Utf8Left(long300, 255));
  EXPECT_EQ(Utf8Length(t.FieldByName("Error")->AsString()), 255u);
  EXPECT_EQ(t.FieldByName("Operation")->AsString(), "FormCreate");
  EXPECT_EQ(t.FieldByName("BuildNo")->AsInteger(), 17);
  EXPECT_TRUE(t.FieldByName("ControlName")->IsNull());
  EXPECT_EQ(t.FieldByName("SenderProp")->AsString(), "hDbc --> dbMain\r\nSQL --> select 1\r\n");
  EXPECT_NEAR(t.FieldByName("Cas")->AsDateTime(), EncodeDate(2026, 12, 10) + EncodeTime(3, 4, 5, 678), 1e-9);
  t.Next();
  EXPECT_EQ(t.FieldByName("Operation")->AsString(), "HstmtExecute");
  EXPECT_EQ(t.FieldByName("Error")->AsString(), "0");
  t.Next();
  EXPECT_TRUE(t.Eof());
}

// The parent's row creates the table first, so the two children only append. 1 + 1000 + 1000 =
// 2001 rows, and each child's 1000 must all be present.
TEST(Table, TwoProcessesLoggingAtOnceLoseNoRow) {
  TestEnv env;
  WriteLogRow("first", "");
  pid_t a = StartChild("log-rows", {"A", "1000"});
  pid_t b = StartChild("log-rows", {"B", "1000"});
  EXPECT_EQ(WaitChild(a), 0);
  EXPECT_EQ(WaitChild(b), 0);
  TTable t(nullptr);
  t.SetTableName(kErrorTable);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2001);
  int fromA = 0, fromB = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string op = t.FieldByName("Operation")->AsString();
    fromA += op == "A";
    fromB += op == "B";
  }
  EXPECT_EQ(fromA, 1000);
  EXPECT_EQ(fromB, 1000);
}

// The failed open names the file with its .db extension, creates no file and leaves no handle.
TEST(Table, OpeningAMissingTableRaisesAndLeavesItClosed) {
  TestEnv env;
  TTable t(nullptr);
  t.SetDatabaseName("c:\\Data");
  t.SetTableName("Missing");
  try {
    t.Open();
    FAIL() << "opened a missing table";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message().find("does not exist"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Missing.db"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.Handle(), nullptr);
  EXPECT_FALSE(fs::exists(MapDosPath("c:\\Data\\Missing.db")));
}

// Without an argument, CreateTable refuses an existing file and leaves it as it was (10 fields, 2
// rows). CreateTable(true) replaces it with the new single-column, empty table.
TEST(Table, CreateTableKeepsAnExistingTableUnlessAskedToReplaceIt) {
  TestEnv env;
  WriteLogRow("one", "x");
  WriteLogRow("two", "y");
  TTable t(nullptr);
  t.SetTableName(kErrorTable);
  t.FieldDefs()->Clear();
  t.FieldDefs()->Add("Other", ftInteger);
  EXPECT_THROW(t.CreateTable(), EDatabaseError);
  t.Open();
  EXPECT_EQ(t.FieldCount(), 10);
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();

  t.FieldDefs()->Clear();
  t.FieldDefs()->Add("Other", ftInteger);
  t.CreateTable(true);
  t.Open();
  EXPECT_EQ(t.FieldCount(), 1);
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST(Table, PathsAndTableTypes) {
  TestEnv env;
  struct Case { const char* database; const char* table; TDBTableType type; const char* dos; };
  const Case cases[] = {
      {"", "c:\\ZelkorError", ttDefault, "c:\\ZelkorError.db"},
      {"c:\\Data", "Stock", ttParadox, "c:\\Data\\Stock.db"},
      {"c:\\Data", "Stock", ttDBase, "c:\\Data\\Stock.dbf"},
      {"c:\\Data", "Stock", ttFoxPro, "c:\\Data\\Stock.dbf"},
      {"c:\\Data", "Stock", ttASCII, "c:\\Data\\Stock.txt"},
      {"c:\\Data", "Stock.tbl", ttDBase, "c:\\Data\\Stock.tbl"},
      {"c:\\Data", "d:\\Other\\Stock", ttDefault, "d:\\Other\\Stock.db"},
  };
  // The extension comes from the table type unless the name has one (".tbl" stays). A table name
  // with its own drive ignores DatabaseName.
  for (const auto& c : cases) {
    TTable t(nullptr);
    t.SetDatabaseName(c.database);
    t.SetTableName(c.table);
    t.SetTableType(c.type);
    EXPECT_EQ(t.TableFileName(), MapDosPath(c.dos)) << c.table;
  }
  // A name differing only in case finds the existing file.
  TTable a(nullptr);
  a.SetTableName("c:\\Data\\Stock");
  a.FieldDefs()->Add("A", ftInteger);
  a.CreateTable();
  TTable b(nullptr);
  b.SetTableName("C:\\DATA\\STOCK");
  EXPECT_TRUE(b.Exists());
  EXPECT_NO_THROW(b.Open());
  TTable none(nullptr);
  EXPECT_THROW(none.Open(), EDatabaseError);  // no TableName
}

namespace {

// A table of towns with every kind of index.
struct TableFixture : ::testing::Test {
  TestEnv env;
  void SetUp() override {
    TTable t(nullptr);
    t.SetTableName("c:\\Data\\Towns");
    t.FieldDefs()->Add("Id", ftInteger, 0, true);
    t.FieldDefs()->Add("Name", ftString, 20);
    t.FieldDefs()->Add("People", ftInteger);
    t.IndexDefs()->Add("", "Id", {ixPrimary, ixUnique});
    t.IndexDefs()->Add("ByName", "Name", {ixCaseInsensitive});
    t.IndexDefs()->Add("ByPeople", "People", {ixDescending});
    t.CreateTable();
    t.Open();
    const std::vector<std::vector<Variant>> rows = {
        {4, "Ljubljana", 280000}, {2, "celje", 37000}, {7, "Črnomelj", 5800},
        {1, "Kranj", 37500}, {5, "ajdovščina", 6900}, {3, "Bled", 5200}};
    for (const auto& r : rows) t.AppendRecord(r);
  }
  // Each test opens its own component on the file created in SetUp.
  void Open(TTable& t) {
    t.SetTableName("c:\\Data\\Towns");
    t.Open();
  }
  // Walks from First to Eof, so the cursor is left at Eof.
  static std::vector<std::string> Names(TTable& t) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("Name")->AsString());
    return out;
  }
};

}  // namespace

TEST_F(TableFixture, IndexesOrderTheRecordsAndSwitchingKeepsTheCurrentOne) {
  TTable t(nullptr);
  t.SetIndexName("ByName");
  Open(t);
  using V = std::vector<std::string>;
  // The expected order ignores case and places "Črnomelj" between "celje" and "Kranj"; a plain
  // byte comparison would put it last.
  EXPECT_EQ(Names(t), (V{"ajdovščina", "Bled", "celje", "Črnomelj", "Kranj", "Ljubljana"}));
  ASSERT_EQ(t.IndexFieldCount(), 1);
  EXPECT_EQ(t.IndexFields(0)->FieldName(), "Name");

  ASSERT_TRUE(t.Locate("Name", "Kranj", {}));
  // Kranj has 37500 people; in descending order the next town is celje with 37000.
  t.SetIndexName("ByPeople");
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Kranj");  // still on the same record
  t.Next();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "celje");  // in the new order
  EXPECT_EQ(Names(t), (V{"Ljubljana", "Kranj", "celje", "ajdovščina", "Črnomelj", "Bled"}));

  // Selecting the primary index by field name leaves IndexName empty. The id order is 1 Kranj, 2
  // celje, 3 Bled, 4 Ljubljana, 5 ajdovščina, 7 Črnomelj.
  t.SetIndexFieldNames("Id");  // the primary index
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(Names(t), (V{"Kranj", "celje", "Bled", "Ljubljana", "ajdovščina", "Črnomelj"}));
  t.SetIndexName("");  // the primary index again
  EXPECT_EQ(Names(t).front(), "Kranj");
  // The unknown index raises but leaves the table open.
  EXPECT_THROW(t.SetIndexName("NoSuch"), EDatabaseError);
  EXPECT_TRUE(t.Active());

  t.IndexDefs()->Update();
  ASSERT_EQ(t.IndexDefs()->Count(), 3);
  EXPECT_TRUE(t.IndexDefs()->Items(0)->Options().Contains(ixPrimary));
  // Find matches index names without regard to case.
  EXPECT_TRUE(t.IndexDefs()->Find("byname")->Options().Contains(ixCaseInsensitive));
  EXPECT_TRUE(t.IndexDefs()->Find("ByPeople")->Options().Contains(ixDescending));
  EXPECT_EQ(t.IndexDefs()->Find("ByPeople")->Fields(), "People");
}

TEST_F(TableFixture, EditCancelDeleteAndBookmarks) {
  TTable t(nullptr);
  t.SetIndexName("ByName");
  Open(t);
  ASSERT_TRUE(t.Locate("Name", "celje", {}));
  TBookmark celje = t.GetBookmark();

  // Cancel restores the value read from the record, and Post keeps the renamed value.
  t.Edit();
  t.FieldByName("People")->SetAsInteger(1);
  t.Cancel();
  EXPECT_EQ(t.FieldByName("People")->AsInteger(), 37000);
  t.Edit();
  t.FieldByName("Name")->SetAsString("Celje");
  t.Post();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Celje");

  // Records inserted before it and the deletion of a neighbour leave the bookmark valid.
  t.AppendRecord({8, "Bovec", 1600});
  t.AppendRecord({9, "Ankaran", 3200});
  ASSERT_TRUE(t.Locate("Name", "Bled", {}));
  t.Delete();
  // By name, Bled is followed by Bovec, so Bovec becomes current. Six rows plus Bovec and Ankaran,
  // minus Bled and Celje, leaves six.
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Bovec");  // the next record
  ASSERT_TRUE(t.BookmarkValid(celje));
  t.GotoBookmark(celje);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Celje");
  EXPECT_EQ(t.FieldByName("People")->AsInteger(), 37000);
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(celje));
  EXPECT_THROW(t.GotoBookmark(celje), EDatabaseError);
  t.FreeBookmark(celje);
  EXPECT_EQ(t.RecordCount(), 6);

  // A key the unique index holds already: the post fails and the record stays in insert.
  t.Append();
  // Id 4 is already Ljubljana's.
  t.FieldByName("Id")->SetAsInteger(4);
  EXPECT_THROW(t.Post(), EDatabaseError);
  EXPECT_EQ(t.State(), dsInsert);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 6);

  // A required field left empty.
  t.Append();
  // Only Name is set, and Id was defined as required.
  t.FieldByName("Name")->SetAsString("Piran");
  EXPECT_THROW(t.Post(), EDatabaseError);
  t.Cancel();

  // Another user's row shows after a refresh.
  {
    // A second component appends a row as another user would; after Refresh, "Aaa" sorts first by
    // name.
    TTable other(nullptr);
    Open(other);
    other.AppendRecord({10, "Aaa", 1});
  }
  t.Refresh();
  t.First();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Aaa");
}

TEST_F(TableFixture, ReadOnlyTableRefusesChanges) {
  TTable t(nullptr);
  t.SetReadOnly(true);
  Open(t);
  EXPECT_FALSE(t.CanModify());
  EXPECT_THROW(t.Edit(), EDatabaseError);
  EXPECT_THROW(t.Append(), EDatabaseError);
  EXPECT_EQ(t.RecordCount(), 6);
  // ReadOnly can only change while the table is closed.
  EXPECT_THROW(t.SetReadOnly(false), EDatabaseError);  // not while open
  t.Close();

  // The busy timeout is lowered so the refused open gives up quickly, and it is restored before
  // the final open.
  const int saved = TEngineTable::DefaultBusyTimeout();
  TEngineTable::SetDefaultBusyTimeout(200);
  t.SetReadOnly(false);
  t.SetExclusive(true);
  t.Open();
  TTable other(nullptr);
  EXPECT_THROW(Open(other), EDatabaseError);  // held by the exclusive one
  EXPECT_FALSE(other.Active());
  t.Close();
  TEngineTable::SetDefaultBusyTimeout(saved);
  EXPECT_NO_THROW(Open(other));
}

TEST(Table, EveryFieldTypeKeepsItsValue) {
  TestEnv env;
  TTable t(nullptr);
  t.SetTableName("c:\\Types");
  struct Col { const char* name; TFieldType type; int size; Variant value; std::string text; };
  const TDateTime date = EncodeDate(2026, 12, 10), time = EncodeTime(13, 14, 15, 16);
  // Size 10 keeps ten characters, "čšž abcdef", and Bytes size 4 keeps four of the five bytes. An
  // empty text skips the string comparison; the date and time columns are compared numerically
  // below.
  const Col cols[] = {
      {"S", ftString, 10, "čšž abcdefghij", "čšž abcdef"},
      {"Small", ftSmallint, 0, -1234, "-1234"},
      {"Int", ftInteger, 0, 2000000000, "2000000000"},
      {"W", ftWord, 0, 65000, "65000"},
      {"Large", ftLargeint, 0, 9000000000000LL, "9000000000000"},
      {"Auto", ftAutoInc, 0, Variant(), "1"},
      {"B", ftBoolean, 0, true, "True"},
      {"F", ftFloat, 0, 0.125, "0.125"},
      {"D", ftDate, 0, Variant::FromDateTime(date), ""},
      {"T", ftTime, 0, Variant::FromDateTime(time), ""},
      {"DT", ftDateTime, 0, Variant::FromDateTime(date + time), ""},
      {"Bytes", ftBytes, 4, std::string("\x01\x02\x03\x04\x05", 5), std::string("\x01\x02\x03\x04", 4)},
      {"VB", ftVarBytes, 6, std::string("ab\0c", 4), std::string("ab\0c", 4)},
      {"Blob", ftBlob, 0, std::string("\0\xff\x10", 3), std::string("\0\xff\x10", 3)},
      {"M", ftMemo, 1, "vrstica 1\r\nvrstica 2 čšž", "vrstica 1\r\nvrstica 2 čšž"},
  };
  for (const auto& c : cols) t.FieldDefs()->Add(c.name, c.type, c.size);
  t.CreateTable();
  t.Open();
  t.Append();
  // The empty value of Auto is skipped, so the engine numbers that column itself, starting at 1.
  for (const auto& c : cols)
    if (!c.value.IsEmpty()) t.FieldByName(c.name)->SetAsVariant(c.value);
  t.Post();
  t.Append();  // a second record with every field empty
  t.Post();
  t.Close();

  TTable r(nullptr);
  r.SetTableName("c:\\Types");
  r.Open();
  ASSERT_EQ(r.RecordCount(), 2);
  r.First();
  for (const auto& c : cols) {
    TField* f = r.FieldByName(c.name);
    EXPECT_EQ(f->DataType(), c.type) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(f->AsString(), c.text) << c.name;
    }
  }
  EXPECT_DOUBLE_EQ(r.FieldByName("D")->AsDateTime(), date);
  EXPECT_NEAR(r.FieldByName("T")->AsDateTime(), time, 1e-9);
  EXPECT_NEAR(r.FieldByName("DT")->AsDateTime(), date + time, 1e-9);
  r.Next();
  // The second, all-empty record gets 2 from the autoincrement; every other column reads as null.
  for (const auto& c : cols) {
    if (c.type == ftAutoInc) EXPECT_EQ(r.FieldByName(c.name)->AsInteger(), 2);
    else EXPECT_TRUE(r.FieldByName(c.name)->IsNull()) << c.name;
  }
}

// A blob stream that outlives its record raises on every use, and writes nothing.
TEST(Table, ABlobStreamOutlivingItsRecordRaises) {
  TestEnv env;
  // The pass without freeing runs first. It replaces c:\Notes with a memo table, and the freed
  // pass then reopens that same file without defining fields.
  for (const bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "the table freed" : "Cancel and Close");
    auto* t = new TTable(nullptr);
    t->SetTableName("c:\\Notes");
    if (!freed) {
      t->FieldDefs()->Add("M", ftMemo, 1);
      t->CreateTable(true);
    }
    t->Open();
    t->Append();
    t->FieldByName("M")->SetAsString("prva");
    t->Post();
    t->Edit();
    std::unique_ptr<TStream> blob = t->CreateBlobStream(t->FieldByName("M"), bmWrite);
    // The five bytes go only into the edit buffer. Neither Cancel nor freeing the table posts
    // them, so both records read "prva".
    EXPECT_EQ(blob->Write("druga", 5), 5);
    if (freed) {
      delete t;
    } else {
      t->Cancel();
      t->Close();
    }
    char c = 0;
    EXPECT_THROW(blob->Write("x", 1), EDatabaseError);
    EXPECT_THROW(blob->Read(&c, 1), EDatabaseError);
    EXPECT_THROW(blob->Size(), EDatabaseError);
    blob.reset();
    // The table is freed only after the stream, in the pass that did not free it earlier.
    if (!freed) delete t;
  }
  TTable r(nullptr);
  r.SetTableName("c:\\Notes");
  r.Open();
  std::vector<std::string> notes;
  for (r.First(); !r.Eof(); r.Next()) notes.push_back(r.FieldByName("M")->AsString());
  EXPECT_EQ(notes, (std::vector<std::string>{"prva", "prva"}));
}

// Only Name, People and the calculated Thousands are defined, so Id is not a field. Thousands is
// People / 1000 in integer division, for example 280000 gives 280.
TEST_F(TableFixture, PersistentCalculatedAndFilteredRecords) {
  TTable t(nullptr);
  t.SetIndexName("ByPeople");
  auto* name = new TStringField(&t);
  name->SetFieldName("Name");
  name->SetSize(20);
  name->SetDataSet(&t);
  auto* people = new TIntegerField(&t);
  people->SetFieldName("People");
  people->SetDataSet(&t);
  auto* thousands = new TIntegerField(&t);
  thousands->SetFieldName("Thousands");
  thousands->SetFieldKind(fkCalculated);
  thousands->SetDataSet(&t);
  t.OnCalcFields = [](TDataSet* ds) {
    ds->FieldByName("Thousands")->SetAsInteger(ds->FieldByName("People")->AsInteger() / 1000);
  };
  Open(t);
  EXPECT_EQ(t.FieldCount(), 3);  // only the persistent fields
  EXPECT_EQ(t.FindField("Id"), nullptr);
  t.First();
  EXPECT_EQ(name->AsString(), "Ljubljana");
  EXPECT_EQ(thousands->AsInteger(), 280);

  // The filter sees each record (and its calculated fields) before the data set takes it.
  t.SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    accept = ds->FieldByName("Thousands")->AsInteger() < 10;
  });
  EXPECT_EQ(name->AsString(), "Ljubljana");  // the handler alone filters nothing
  t.SetFiltered(true);
  EXPECT_EQ(name->AsString(), "ajdovščina");  // the records are read again at once
  EXPECT_EQ(Names(t), (std::vector<std::string>{"ajdovščina", "Črnomelj", "Bled"}));
  t.Last();
  EXPECT_EQ(name->AsString(), "Bled");
  t.Prior();
  EXPECT_EQ(name->AsString(), "Črnomelj");
  t.SetFiltered(false);
  EXPECT_EQ(Names(t).size(), 6u);

  // Editing a persistent field recalculates, and the edit can still be read as old value.
  ASSERT_TRUE(t.Locate("Name", "Kranj", {}));
  // Setting People recalculates Thousands at once (42000 gives 42) while the edit is open, and
  // OldValue still holds the stored 37500.
  t.Edit();
  people->SetAsInteger(42000);
  EXPECT_EQ(thousands->AsInteger(), 42);
  EXPECT_EQ(people->OldValue().AsInteger(), 37500);
  t.Post();
  EXPECT_EQ(people->AsInteger(), 42000);
}

// An empty table is at both Bof and Eof, and Delete there raises. A cancelled Append leaves it
// empty.
TEST(Table, EmptyTableAndDeletingAtTheEnds) {
  TestEnv env;
  TTable t(nullptr);
  t.SetTableName("c:\\Empty");
  t.FieldDefs()->Add("N", ftInteger);
  t.CreateTable();
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.Bof());
  EXPECT_TRUE(t.Eof());
  EXPECT_THROW(t.Delete(), EDatabaseError);
  t.Append();
  t.FieldByName("N")->SetAsInteger(1);
  t.Cancel();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecordCount(), 0);

  for (int n : {1, 2, 3}) t.AppendRecord({n});
  t.First();
  t.Insert();  // natural order: a new record goes to the end whatever the position
  t.FieldByName("N")->SetAsInteger(4);
  t.Post();
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 4);
  t.Last();
  // Deleting 4 makes 3 current, and deleting 1 at the start makes 2 current. The last two deletes
  // remove 2 and then 3.
  t.Delete();  // the last one: the one before it becomes current
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 3);
  t.First();
  t.Delete();
  EXPECT_EQ(t.FieldByName("N")->AsInteger(), 2);
  t.Delete();
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecordCount(), 0);
}
