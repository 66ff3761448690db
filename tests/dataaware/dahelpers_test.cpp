// The data-set helpers: published lists and options, picture masks and their check before a
// post, lookup fields, class and field tests, query lines.
#include "dahelpers.h"

#include "artikli.h"
#include "datable.h"
#include "fakekeyqueue.h"
#include "focuslink.h"

namespace {

// Every test here starts from the ArticleTables data and a table Maske.db. The table carries a
// picture of its own on Cena, which the lines of PictureMasks can be checked against.
struct MaskFixture : ArticleTables {
  TdaTable t{nullptr};
  void SetUp() override {
    ArticleTables::SetUp();
    using FT = TEngineFieldType;
    TEngineTable::Create(File("Maske.db"), {{"Sifra", FT::String, 10}, {"Naziv", FT::String, 20}, {"Cena", FT::Float}},
                         {});
    // Field number 3 counts from one: it is Cena, the third field, as the checks on Cena show. Its
    // picture is stored with the table file and read only when asked for.
    TEngineTable(File("Maske.db")).SetValidityCheck(3, "#;,##");
    // The table is named but not opened, so the first test reads masks from a closed table.
    t.SetTableName("c:\\Data\\Maske.db");
  }
};

}  // namespace

TEST_F(MaskFixture, PictureMasksLines) {
  // Each line holds a field name, a mask and two T/F flags, split by tabs. Names match without
  // regard to case, and a line with no flags reads both flags as false, as Sifra shows.
  TStringList lines{"NAZIV\t&*?\tT\tF", "Sifra\t!#", "Cena\t*#\tF\tT"};
  t.SetPictureMasks(&lines);
  EXPECT_EQ(GetPictureMasks(&t), t.PictureMasks());
  EXPECT_EQ(GetControlTypes(&t), t.ControlType());
  struct Case {
    const char* Field;
    bool TablePictures;
    const char* Mask;
    bool Flag1, Flag2;
  };
  for (const Case& c : {Case{"Naziv", false, "&*?", true, false}, Case{"naziv", false, "&*?", true, false},
                        Case{"Sifra", false, "!#", false, false}, Case{"Kolicina", false, "", true, true},
                        Case{"Cena", false, "*#", false, true},
                        // The picture kept with the table file wins, also while the table is closed.
                        Case{"Cena", true, "#;,##", false, true}}) {
    // The mask starts as "?" and each flag as the opposite of the expected value, so every
    // expectation proves GetFieldMask wrote that output.
    std::string mask = "?";
    bool f1 = !c.Flag1, f2 = !c.Flag2;
    GetFieldMask(&t, c.Field, c.TablePictures, mask, f1, f2);
    EXPECT_EQ(mask, c.Mask) << c.Field;
    EXPECT_EQ(f1, c.Flag1) << c.Field;
    EXPECT_EQ(f2, c.Flag2) << c.Field;
  }
  // Reading with TablePictures true also stores the table picture in Cena's line and keeps its
  // flags.
  EXPECT_EQ(t.PictureMasks()->Strings(2), "Cena\t#;,##\tF\tT") << "the table picture is written into the line";

  // Writing lines: kept parts, a new line, a removed mask.
  SetFieldMask(&t, "naziv", "x", false, true, false, true, true);
  EXPECT_EQ(t.PictureMasks()->Strings(0), "naziv\t&*?\tF\tT");
  SetFieldMask(&t, "Opomba", "#", true, false, true, true, true);
  EXPECT_EQ(t.PictureMasks()->Strings(3), "Opomba\t#\tT\tF");
  // Passing an empty mask with its choice set removes a field's line. For a field that has no
  // line, like Nic here, nothing changes.
  SetFieldMask(&t, "Nic", "", true, true, true, true, true);
  EXPECT_EQ(t.PictureMasks()->Count(), 4) << "an empty mask adds no line";
  SetFieldMask(&t, "SIFRA", "", true, true, true, true, true);
  EXPECT_EQ(t.PictureMasks()->Count(), 3);
  EXPECT_EQ(t.PictureMasks()->IndexOf("Sifra\t!#"), -1);

  // A data set that publishes no such list.
  TTable plain(nullptr);
  // TTable publishes no PictureMasks list, so the helper returns null.
  EXPECT_EQ(GetPictureMasks(&plain), nullptr);
  std::string mask = "?";
  bool f1 = false, f2 = false;
  GetFieldMask(&plain, "Naziv", true, mask, f1, f2);
  EXPECT_EQ(mask, "");
  // Without a list the answer matches a field that has no line, like Kolicina above: an empty mask
  // and both flags true.
  EXPECT_TRUE(f1 && f2);
  SetFieldMask(&plain, "Naziv", "#", true, true, true, true, true);  // nothing to write to
}

TEST_F(MaskFixture, ValidateMasksBeforePost) {
  TStringList lines{"Sifra\t&####\tT\tT", "Naziv\t#"};
  t.SetPictureMasks(&lines);
  t.Open();
  TField* sifra = t.FieldByName("Sifra");
  sifra->SetDisplayLabel("Šifra artikla");
  TDataSource source(nullptr);
  source.SetDataSet(&t);
  // FocusLink records which field the data set asked to be focused, and how often.
  FocusLink link;
  link.SetDataSource(&source);
  std::vector<TField*> invalid;
  t.OnInvalidValue = [&](TDataSet* ds, TField* f) {
    EXPECT_EQ(ds, &t);
    invalid.push_back(f);
  };
  t.Append();
  sifra->SetAsString("ab12");
  try {
    t.Post();
    FAIL() << "posted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.ClassName(), "EDatabaseError");
    // The message names the field by its display label, not by its field name.
    EXPECT_EQ(e.Message(), "Invalid characters. Field : Šifra artikla");
  }
  // Only Sifra is reported. The empty Naziv passes its "#" mask.
  EXPECT_EQ(invalid, std::vector<TField*>{sifra});
  // A refused post leaves the record in insert state with its values, and nothing is written.
  EXPECT_EQ(t.State(), dsInsert);
  EXPECT_EQ(link.Focused, sifra);
  EXPECT_EQ(link.Count, 1);
  EXPECT_EQ(t.RecordCount(), 0);

  sifra->SetAsString("A1234");
  // A read-only field that breaks its mask is passed over.
  t.FieldByName("Naziv")->SetAsString("abc");
  t.FieldByName("Naziv")->SetReadOnly(true);
  // An empty value passes every mask; the table picture of Cena is checked too.
  t.FieldByName("Cena")->SetAsFloat(1.5);
  // Cena has no line in PictureMasks, yet its table picture refuses 1.5 while 1.25 passes below.
  EXPECT_THROW(t.Post(), EDatabaseError);
  EXPECT_EQ(link.Focused, t.FieldByName("Cena"));
  t.FieldByName("Cena")->SetAsFloat(1.25);
  t.Post();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.RecordCount(), 1);
  // The two reports are Sifra and Cena. The read-only Naziv never reaches the handler.
  EXPECT_EQ(invalid.size(), 2u);
  // Without ValidateWithMask nothing is checked.
  t.SetValidateWithMask(false);
  t.Append();
  sifra->SetAsString("ab12");
  t.Post();
  EXPECT_EQ(t.RecordCount(), 2);

  // Sample values: an empty value passes. "#,##" takes "1" but refuses "1,25", which "#;,##"
  // takes. A mask of only "{" refuses "x", and "*?" takes non-ASCII letters.
  for (const auto& [mask, value, ok] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"&####", "", true}, {"&####", "a1234", true}, {"&####", "A123", false}, {"#;,##", "1,25", true}, {"#,##", "1", true}, {"#,##", "1,25", false},
           {"{", "x", false}, {"*?", "Čšž", true}})
    EXPECT_EQ(MaskAccepts(mask, value), ok) << mask << " " << value;
}

// An OnInvalidValue handler that closes its table is refused (the post fails with that error and
// nothing is written); one that frees it ends the post with EFreedByHandler.
TEST_F(MaskFixture, AnInvalidValueHandlerMayCloseOrFreeItsTable) {
  for (const bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "frees" : "closes");
    // The table is made with new because the handler in the second pass deletes it.
    auto* table = new TdaTable(nullptr);
    // The alive reference turns false once the table is deleted, so the freeing case can be
    // checked without touching the table.
    TComponentRef<TdaTable> alive(table);
    table->SetTableName("c:\\Data\\Maske.db");
    TStringList lines{"Sifra\t&####\tT\tT"};
    table->SetPictureMasks(&lines);
    table->OnInvalidValue = [freed](TDataSet* ds, TField*) {
      if (freed)
        delete ds;
      else
        ds->Close();
    };
    table->Open();
    table->Append();
    table->FieldByName("Sifra")->SetAsString("ab12");
    if (freed) {
      EXPECT_THROW(table->Post(), EFreedByHandler);
      EXPECT_FALSE(alive);
    } else {
      try {
        table->Post();
        FAIL() << "posted";
      } catch (const EDatabaseError& e) {
        // The Close inside the handler throws. That error ends the post in place of the mask
        // error.
        EXPECT_EQ(e.Message(), "Close not allowed while Post runs");
      }
      EXPECT_EQ(table->State(), dsInsert);
      // Here the handler did not free the table, so it is deleted by hand before the next pass.
      delete table;
    }
  }
  // Neither pass wrote a record to the file.
  EXPECT_EQ(TEngineTable(File("Maske.db")).RecordCount(), 0);
}

namespace {

// Master table Dobave.db with four calculated fields, which the lookup lines fill from other
// tables.
struct LookupFixture : ArticleTables {
  TdaTable m{nullptr};
  TField *ime = nullptr, *opomba = nullptr, *imeZnova = nullptr, *opombaZnova = nullptr;
  void SetUp() override {
    ArticleTables::SetUp();
    m.SetTableName("c:\\Data\\Dobave.db");
    CreatePersistentFields(m);
    ime = AddCalcField(m, "ImeSkupine");
    opomba = AddCalcField(m, "Opomba", 40);
    imeZnova = AddCalcField(m, "ImeZnova");
    opombaZnova = AddCalcField(m, "OpombaZnova", 40);
  }
  // Lookup lines read field; folder; table; result field. Link lines read master field;
  // lookup-table field. Lines pair by index. f and l die on return, so m must keep its own lines.
  void SetLines(std::initializer_list<std::string> Fields, std::initializer_list<std::string> Links) {
    TStringList f(Fields), l(Links);
    m.SetLookupFields(&f);
    m.SetLookupLinks(&l);
  }
  // Each hourglass cursor in the UI log stands for one slow search.
  static int HourGlasses(const std::vector<TCursor>& Cursors) {
    return int(std::count(Cursors.begin(), Cursors.end(), crHourGlass));
  }
};

}  // namespace

TEST_F(LookupFixture, IndexedAndUnindexedLookupsSharedBetweenLines) {
  SetLines({"ImeSkupine;c:\\Data;Skupine.db;Ime;", "Opomba;c:\\Data;Opisi.db;Opomba",
            "ImeZnova;c:\\Data;Skupine.db;Ime;", "OpombaZnova;c:\\Data;Opisi.db;Opomba"},
           {"Skupina;Skupina", "Artikel;Naziv", "Skupina;Skupina", "Artikel;Naziv"});
  m.Open();
  // Without an index, "čebula" finds "Čebula".
  EXPECT_EQ(ime->AsString(), "Zelenjava");
  EXPECT_EQ(opomba->AsString(), "Hrani na suhem");
  EXPECT_EQ(imeZnova->AsString(), "Zelenjava");
  EXPECT_EQ(opombaZnova->AsString(), "Hrani na suhem");
  // Four lines but two tables: lines naming the same file share one lookup table.
  ASSERT_EQ(m.LookupTables().size(), 2u);
  const int components = m.ComponentCount();
  m.Next();
  EXPECT_EQ(ime->AsString(), "Železnina");  // by the index, a Slovenian name
  EXPECT_EQ(opomba->AsString(), "Kisa se");
  // Nothing found: one search of the unindexed table for both of its lines.
  ui.Cursors.clear();
  m.Next();
  EXPECT_EQ(ime->AsString(), "");
  EXPECT_EQ(opomba->AsString(), "");
  EXPECT_EQ(opombaZnova->AsString(), "");
  // Exactly one hourglass, so the searches of Skupine.db add none.
  EXPECT_EQ(HourGlasses(ui.Cursors), 1);
  // Lookup tables are read-only and owned by m. After a search the visited flag stays set and the
  // active flag is cleared.
  for (TdaTable* t : m.LookupTables()) {
    EXPECT_TRUE(t->ReadOnly());
    EXPECT_TRUE(t->LookupVisited());
    EXPECT_FALSE(t->LookupSearchActive());
    EXPECT_EQ(t->Owner(), &m);
  }
  EXPECT_EQ(m.ComponentCount(), components);
  m.Close();
  EXPECT_TRUE(m.LookupTables().empty());
  // Closing m frees both lookup tables, so its component count drops by two.
  EXPECT_EQ(m.ComponentCount(), components - 2);
}

// A master value longer than the lookup table's key field finds no record: not the one whose
// key is its beginning.
TEST_F(LookupFixture, AValueLongerThanTheLookupKeyFindsNothing) {
  TEngineTable(File("Artikli.db")).InsertRecord({std::string("C123456789"), std::string("Repa"), 1.0, int64_t(1),
                                                 TEngineValue(), TEngineValue(), int64_t(1)});
  TEngineTable dobave(File("Dobave.db"));
  // Record 4 has an article code one character longer than record 5's, which equals the code
  // inserted into Artikli.
  dobave.InsertRecord({int64_t(4), std::string("C1234567890"), int64_t(1)});
  dobave.InsertRecord({int64_t(5), std::string("C123456789"), int64_t(1)});
  SetLines({"ImeSkupine;c:\\Data;Artikli.db;Naziv;"}, {"Artikel;Sifra"});
  m.Open();
  std::vector<std::string> names;
  for (m.First(); !m.Eof(); m.Next()) names.push_back(ime->AsString());
  // Five records in order: record 4, the fourth name, stays empty, and only record 5 finds Repa.
  EXPECT_EQ(names, (std::vector<std::string>{"", "", "", "", "Repa"}));
}

TEST_F(LookupFixture, ATableThatFailsToOpenIsTriedOnceAndLeaksNothing) {
  SetLines({"ImeSkupine;c:\\Data;Nima.db;Ime;", "Opomba;c:\\Data;Opisi.db;Opomba"},
           {"Skupina;Skupina", "Artikel;Naziv"});
  m.Open();
  const int components = m.ComponentCount();
  // Fifty moves, mixing First and Next, each asking for lookups again.
  for (int i = 0; i < 50; ++i) {
    if (i % 3 == 0) m.First();
    else m.Next();
    EXPECT_EQ(ime->AsString(), "");
  }
  EXPECT_EQ(m.ComponentCount(), components);
  // The missing table is tried once and remembered as failed. It adds no component, and no file is
  // created for it.
  EXPECT_EQ(m.FailedLookups().size(), 1u);
  EXPECT_EQ(m.LookupTables().size(), 1u);
  EXPECT_FALSE(FileExists(File("Nima.db")));
  m.First();
  EXPECT_EQ(opomba->AsString(), "Hrani na suhem") << "the other line is filled";
  // Tried again after the cursor was closed.
  m.Close();
  // Close forgets the failure, so the next open tries that table again.
  EXPECT_TRUE(m.FailedLookups().empty());
}

TEST_F(LookupFixture, AMissingLinkFieldHidesTheLookupField) {
  // The link names Manjka, a field m does not have, so its lookup field is hidden and left empty.
  SetLines({"ImeSkupine;c:\\Data;Skupine.db;Ime;"}, {"Manjka;Skupina"});
  m.Open();
  EXPECT_FALSE(ime->Visible());
  EXPECT_TRUE(opomba->Visible());
  EXPECT_EQ(ime->AsString(), "");
}

TEST_F(LookupFixture, ASearchThatRaisesLeavesTheFlagsCleared) {
  SetLines({"ImeSkupine;c:\\Data;Skupine.db;Ime;"}, {"Skupina;Skupina"});
  m.Open();
  ASSERT_EQ(m.LookupTables().size(), 1u);
  TdaTable* skupine = m.LookupTables()[0];
  // The article's name as a group number: the key does not convert.
  m.LookupLinks()->SetStrings(0, "Artikel;Skupina");
  EXPECT_THROW(m.Next(), EConvertError);
  EXPECT_FALSE(skupine->LookupSearchActive());
  // Even after the exception both flags are clear, as after a search that ran to its end.
  EXPECT_FALSE(skupine->LookupVisited());
}

TEST_F(LookupFixture, PruningDropsLinesOfFieldsTheTableHasNot) {
  m.Open();
  TStringList fields{"Nepoznano;c:\\Data;Skupine.db;Ime;", "ImeSkupine;c:\\Data;Skupine.db;Ime;"};
  TStringList links{"Skupina;Skupina", "Skupina;Skupina"};
  TStringList types{"Artikel;Edit", "Nepoznano;Edit", "opomba;RichEdit"};
  // A lookup line is dropped with the link line at the same index when m lacks its field.
  // Control-type lines are kept or dropped by field name, ignoring case, so "opomba" stays.
  PruneLookupLists(&m, &fields, &links, &types);
  EXPECT_EQ(fields.Count(), 1);
  EXPECT_EQ(fields[0], "ImeSkupine;c:\\Data;Skupine.db;Ime;");
  EXPECT_EQ(links.Count(), 1);
  EXPECT_EQ(types.Count(), 2);  // names ignore case
  // A lookup line without its link line.
  TStringList lonely{"Nepoznano;x;y;z"}, none;
  // The link list is shorter than the lookup list, so reaching the missing link line throws
  // EListError.
  EXPECT_THROW(PruneLookupLists(&m, &lonely, &none, &types), EListError);
}

TEST_F(ArticleTables, ClassFieldAndOptionTests) {
  TdaTable t(nullptr);
  t.SetTableName("c:\\Data\\Artikli.db");
  CreatePersistentFields(t);
  TField* calc = AddCalcField(t, "Velika");
  t.Open();
  // HasField ignores case and sees calculated fields too. Given a field in place of a data set, it
  // answers false.
  EXPECT_TRUE(HasField(&t, "naziv"));
  EXPECT_TRUE(HasField(&t, "VELIKA"));
  EXPECT_FALSE(HasField(&t, "Nic"));
  EXPECT_FALSE(HasField(calc, "Naziv"));
  // The class name is matched up the inheritance chain, ignoring case. A null object matches
  // nothing.
  EXPECT_TRUE(InheritsFromName(&t, "tbdedataset"));
  EXPECT_TRUE(InheritsFromName(&t, "TdaTable"));
  EXPECT_FALSE(InheritsFromName(&t, "TCustomADODataSet"));
  EXPECT_FALSE(InheritsFromName(nullptr, "TObject"));
  // Calculated fields, and fields of a plain TDataSet, count as non-engine. Naziv, stored by the
  // engine, does not.
  EXPECT_TRUE(IsNonEngineField(calc));
  EXPECT_FALSE(IsNonEngineField(t.FieldByName("Naziv")));
  TDataSet other(nullptr);
  auto* foreign = new TStringField(&other);
  foreign->SetFieldName("X");
  foreign->SetDataSet(&other);
  EXPECT_TRUE(IsNonEngineField(foreign));

  // Rich text: by the control type without reading, or by the contents.
  TField* opis = t.FieldByName("Opis");
  ASSERT_TRUE(t.Locate("Sifra", Variant("A1"), {}));
  // The second argument allows reading the contents. Record A1's Opis holds no rich text, so
  // without a RichEdit mark the answer is false.
  EXPECT_FALSE(IsRichEditField(opis, true));
  EXPECT_FALSE(IsRichEditField(t.FieldByName("Naziv"), true));
  TStringList types{"Opis;richedit"};
  t.SetControlType(&types);
  EXPECT_FALSE(IsRichEditField(opis, true)) << "the mark is exact case";
  // Parts after the mark are allowed, and the mark alone answers true without reading.
  types.SetStrings(0, "Opis;RichEdit;more");
  t.SetControlType(&types);
  EXPECT_TRUE(IsRichEditField(opis, false));
  t.ControlType()->Clear();
  ASSERT_TRUE(t.Locate("Sifra", Variant("A2"), {}));
  EXPECT_TRUE(IsRichEditField(opis, true));
  // Record A2's contents are rich text, which is seen only when reading is allowed.
  EXPECT_FALSE(IsRichEditField(opis, false));

  // Query lines.
  EXPECT_FALSE(HasQueryLines(&t));
  EXPECT_FALSE(HasQueryLines(&other));
  TStringList none, two{"SELECT *", "FROM Artikli"};
  EXPECT_EQ(JoinQueryLines(none, true), "");
  // True joins the lines with spaces, false with CR LF. There is no trailing separator, and an
  // empty list gives an empty string.
  EXPECT_EQ(JoinQueryLines(two, true), "SELECT * FROM Artikli");
  EXPECT_EQ(JoinQueryLines(two, false), "SELECT *\r\nFROM Artikli");
  t.SetQuery(&two);
  EXPECT_TRUE(HasQueryLines(&t));

  // Filter options through the published property, and without it.
  EXPECT_EQ(GetFilterOptions(&t), (TdaOnFilterOptions{ofoEnabled, ofoShowHourGlass}));
  SetFilterEnabled(&t, false);
  EXPECT_EQ(t.OnFilterOptions(), TdaOnFilterOptions{ofoShowHourGlass});
  SetFilterEnabled(&t, true);
  EXPECT_EQ(t.OnFilterOptions(), (TdaOnFilterOptions{ofoEnabled, ofoShowHourGlass}));
  TTable plain(nullptr);
  // Without the property, ofoEnabled mirrors Filtered, and a null data set gives no options.
  EXPECT_EQ(GetFilterOptions(&plain), TdaOnFilterOptions{});
  plain.SetFiltered(true);
  EXPECT_EQ(GetFilterOptions(&plain), TdaOnFilterOptions{ofoEnabled});
  SetFilterEnabled(&plain, false);  // no such property: nothing happens
  EXPECT_TRUE(plain.Filtered());
  EXPECT_EQ(GetFilterOptions(nullptr), TdaOnFilterOptions{});

  // The Escape check takes only Escape.
  FakeKeyQueue keys;
  keys.Keys = {'a', 'b'};
  // Keys other than Escape neither count nor change the filter options.
  EXPECT_FALSE(EscapePressed(&t));
  EXPECT_EQ(t.OnFilterOptions(), (TdaOnFilterOptions{ofoEnabled, ofoShowHourGlass}));
  keys.Keys = {'a', 27, 'b', 27};
  EXPECT_TRUE(EscapePressed(&t));
  EXPECT_EQ(t.OnFilterOptions(), TdaOnFilterOptions{ofoShowHourGlass});
  // Only the first Escape is taken from the queue. The keys around it, and the later Escape, stay
  // in their order, and finding it clears ofoEnabled.
  EXPECT_EQ(keys.Keys, (std::deque<int>{'a', 'b', 27}));
}
