// Searches through an index against the same searches by scanning the records: FindText (a
// whole value and a beginning), FindRecordByField and the lookup fields of the extended table.
// A text longer than the key field matches no record on any path; cut to the field's size it
// would find another ("Smithson" is no "Smith").
//
// Seeded: ZELKOR_SEARCHCMP_SEED runs that one seed (otherwise seeds 1 to 4), and
// ZELKOR_SEARCHCMP_TEXTS the texts a seed searches for (150). A difference prints the seed, the
// text, the path and the line that runs the seed again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "dasearch.h"
#include "datable.h"
#include "dialogs.h"
#include "dospath.h"
#include "testenv.h"
#include "text.h"

namespace {

struct SearchCompare : ::testing::Test {
  TestEnv env;
  TRecordingUiService ui;

  static std::string File(const std::string& Name) { return MapDosPath("c:\\Data\\" + Name); }

  // Codes of five characters at most; Opis tells codes equal but for case apart from no other.
  static void MakeCodes(const std::vector<std::string>& Codes) {
    using FT = TEngineFieldType;
    TEngineTable::Create(File("Kljuci.db"), {{"Kod", FT::String, 5}, {"Opis", FT::String, 12}},
                         {{"ixKodCI", "Kod", eioCaseInsensitive}, {"ixKodCS", "Kod", 0}}, true);
    TEngineTable t(File("Kljuci.db"));
    for (const std::string& c : Codes) t.InsertRecord({c, "o" + AnsiUpperCase(c)});
  }
  // A master table whose records link to the codes by the texts given.
  static void MakeMaster(const std::vector<std::string>& Texts) {
    using FT = TEngineFieldType;
    TEngineTable::Create(File("Glavna.db"), {{"Id", FT::Integer}, {"Koda", FT::String, 12}}, {}, true);
    TEngineTable t(File("Glavna.db"));
    for (size_t i = 0; i < Texts.size(); ++i) t.InsertRecord({int64_t(i), Texts[i]});
  }

  // The lookup of each master record's code, through the index named (or, with none, by
  // scanning the codes).
  static std::vector<std::string> Lookups(const std::string& Index) {
    TdaTable m(nullptr);
    m.SetTableName("c:\\Data\\Glavna.db");
    m.FieldDefs()->Update();
    for (int i = 0; i < m.FieldDefs()->Count(); ++i) m.FieldDefs()->Items(i)->CreateField(&m);
    auto* f = new TStringField(&m);
    f->SetFieldName("KodOpis");
    f->SetSize(12);
    f->SetFieldKind(fkCalculated);
    f->SetDataSet(&m);
    TStringList fields{"KodOpis;c:\\Data;Kljuci.db;Opis;" + Index}, links{"Koda;Kod"};
    m.SetLookupFields(&fields);
    m.SetLookupLinks(&links);
    m.Open();
    std::vector<std::string> out;
    for (m.First(); !m.Eof(); m.Next()) out.push_back(m.FieldByName("KodOpis")->AsString());
    return out;
  }

  struct TFound {
    bool Found;
    std::string Code;
  };
  // FindText from the first record in the order of Index ("" natural order: a scan).
  static TFound Find(TdaTable& T, const std::string& Index, bool CaseSensitive, int MatchType,
                     const std::string& Text) {
    T.SetIndexName(Index);
    T.First();
    const bool found = FindText(true, &T, "Kod", false, CaseSensitive, MatchType, Text);
    return {found, found ? T.FieldByName("Kod")->AsString() : std::string()};
  }
  static bool ByField(TdaTable& T, const std::string& Index, const std::string& Text) {
    T.SetIndexName(Index);
    T.First();
    return FindRecordByField(&T, Text, "Kod", false, 0);
  }
};

int EnvInt(const char* Name, int Fallback) {
  const char* v = std::getenv(Name);
  return v && *v ? std::atoi(v) : Fallback;
}

}  // namespace

// The cases that tell a cut text from a whole one, on each path.
TEST_F(SearchCompare, ATextLongerThanTheKeyFindsNothing) {
  MakeCodes({"Smith", "Jones", "ABCDE"});
  TdaTable t(nullptr);
  t.SetTableName("c:\\Data\\Kljuci.db");
  t.Open();
  struct Case {
    const char* Index;
    bool CaseSensitive;
    int MatchType;
    const char* Text;
    bool Found;
  };
  for (const Case& c : {Case{"ixKodCI", false, 0, "Smithson", false}, Case{"ixKodCI", false, 0, "SMITH", true},
                        Case{"ixKodCS", true, 0, "Jonesy", false}, Case{"ixKodCS", true, 0, "Jones", true},
                        Case{"ixKodCI", false, 1, "Smithson", false}, Case{"ixKodCI", false, 1, "smi", true},
                        Case{"", false, 0, "Smithson", false}, Case{"", true, 0, "Jonesy", false}}) {
    SCOPED_TRACE(std::string(c.Index) + " / " + c.Text);
    EXPECT_EQ(Find(t, c.Index, c.CaseSensitive, c.MatchType, c.Text).Found, c.Found);
  }
  EXPECT_FALSE(ByField(t, "ixKodCI", "Smithson"));
  EXPECT_FALSE(ByField(t, "", "Smithson"));
  EXPECT_TRUE(ByField(t, "ixKodCI", "jones"));
  t.Close();
  MakeMaster({"ABCDEF", "ABCDE", "Smithson", "smith"});
  for (const char* index : {"ixKodCI", ""}) {
    SCOPED_TRACE(*index ? "by the index" : "by scanning");
    EXPECT_EQ(Lookups(index), (std::vector<std::string>{"", "oABCDE", "", "oSMITH"}));
  }
}

// Random codes and texts: both paths give the same answer.
TEST_F(SearchCompare, IndexAndScanAgreeOnRandomTexts) {
  std::vector<std::uint32_t> seeds = {1, 2, 3, 4};
  if (const char* s = std::getenv("ZELKOR_SEARCHCMP_SEED"); s && *s) seeds = {std::uint32_t(std::stoul(s))};
  const int texts = EnvInt("ZELKOR_SEARCHCMP_TEXTS", 150);
  // Letters that differ by case, one of them not ASCII.
  const char* const letters[] = {"a", "A", "b", "B", "č", "Č"};
  for (std::uint32_t seed : seeds) {
    std::mt19937 rng(seed);
    const auto pick = [&](size_t n) { return size_t(rng() % n); };
    const auto word = [&](size_t Length) {
      std::string w;
      for (size_t i = 0; i < Length; ++i) w += letters[pick(std::size(letters))];
      return w;
    };
    std::vector<std::string> codes;
    for (int i = 0; i < 12; ++i) codes.push_back(word(1 + pick(5)));
    // Mostly near the codes: a code and more (past the field's size too), in the other case,
    // as it is; else anything up to eight characters, none too.
    std::vector<std::string> searched;
    for (int i = 0; i < texts; ++i) {
      const std::string& code = codes[pick(codes.size())];
      switch (pick(10)) {
        case 0: case 1: case 2: case 3: case 4: searched.push_back(code + word(1 + pick(3))); break;
        case 5: searched.push_back(AnsiUpperCase(code)); break;
        case 6: searched.push_back(AnsiLowerCase(code)); break;
        case 7: searched.push_back(code); break;
        default: searched.push_back(word(pick(9))); break;
      }
    }
    MakeCodes(codes);
    std::string codeList;
    for (const std::string& c : codes) codeList += " " + c;
    int failures = 0;
    const auto fail = [&](const std::string& What) {
      if (++failures > 10) return;
      ADD_FAILURE() << What << "\n  codes:" << codeList << "\n  reproduce: ZELKOR_SEARCHCMP_SEED=" << seed
                    << " ZELKOR_SEARCHCMP_TEXTS=" << texts
                    << " build/test/tests/dataaware/dataaware_tests --gtest_filter=SearchCompare.IndexAndScanAgreeOnRandomTexts";
    };
    {
      TdaTable t(nullptr);
      t.SetTableName("c:\\Data\\Kljuci.db");
      t.Open();
      for (const std::string& text : searched) {
        for (bool cs : {false, true})
          for (int type : {0, 1}) {
            // The index whose case rule is the search's: the only one FindText seeks in.
            const char* index = cs ? "ixKodCS" : "ixKodCI";
            const TFound byIndex = Find(t, index, cs, type, text);
            const TFound byScan = Find(t, "", cs, type, text);
            std::ostringstream what;
            what << "seed " << seed << ", FindText \"" << text << "\"" << (cs ? " case-sensitive" : "")
                 << (type ? " beginning" : " whole") << ": by " << index << " "
                 << (byIndex.Found ? "\"" + byIndex.Code + "\"" : "nothing") << ", by scanning "
                 << (byScan.Found ? "\"" + byScan.Code + "\"" : "nothing");
            const std::string wanted = cs ? text : AnsiUpperCase(text);
            if (byIndex.Found != byScan.Found || (byIndex.Found && !TextMatches(byIndex.Code, wanted, type, cs)) ||
                (byScan.Found && !TextMatches(byScan.Code, wanted, type, cs)))
              fail(what.str());
          }
        const bool byIndex = ByField(t, "ixKodCI", text), byScan = ByField(t, "", text);
        if (byIndex != byScan)
          fail("seed " + std::to_string(seed) + ", FindRecordByField \"" + text + "\": by ixKodCI " +
               (byIndex ? "found" : "nothing") + ", by scanning " + (byScan ? "found" : "nothing"));
      }
    }
    MakeMaster(searched);
    const std::vector<std::string> byIndex = Lookups("ixKodCI"), byScan = Lookups("");
    ASSERT_EQ(byIndex.size(), searched.size());
    ASSERT_EQ(byScan.size(), searched.size());
    for (size_t i = 0; i < searched.size(); ++i)
      if (byIndex[i] != byScan[i])
        fail("seed " + std::to_string(seed) + ", lookup of \"" + searched[i] + "\": by ixKodCI \"" + byIndex[i] +
             "\", by scanning \"" + byScan[i] + "\"");
    EXPECT_TRUE(ui.Messages.empty());
    if (failures > 0) return;
  }
}
