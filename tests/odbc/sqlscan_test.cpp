// The scanner of SQL text: every quote and comment form, depths of parentheses, and keywords
// that stand inside quotes, comments or parentheses and so are not the statement's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlscan.h"

namespace {

// The tokens as "kind:text@depth", kinds W word, Q quoted name, S string, N number, P punct,
// ? parameter, ( and ).
std::vector<std::string> Tokens(const std::string& Sql, const TSqlDialect& Dialect = {}) {
  std::vector<std::string> out;
  for (const TSqlToken& t : ScanSql(Sql, Dialect).Tokens) {
    std::string k;
    switch (t.Kind) {
      case TSqlTokenKind::Word: k = "W"; break;
      case TSqlTokenKind::QuotedName: k = "Q"; break;
      case TSqlTokenKind::String: k = "S"; break;
      case TSqlTokenKind::Number: k = "N"; break;
      case TSqlTokenKind::Param: k = "?"; break;
      case TSqlTokenKind::Punct: k = "P"; break;
      case TSqlTokenKind::Open: k = "("; break;
      case TSqlTokenKind::Close: k = ")"; break;
    }
    out.push_back(k + ":" + t.Text + "@" + std::to_string(t.Depth));
  }
  return out;
}

// The words at the top level, upper-cased: what a reader of the statement's shape sees.
std::string TopWords(const std::string& Sql, const TSqlDialect& Dialect = {}) {
  std::string s;
  for (const TSqlToken& t : ScanSql(Sql, Dialect).Tokens) {
    if (t.Kind != TSqlTokenKind::Word || t.Depth != 0) continue;
    std::string w = t.Text;
    for (char& c : w) c = char(std::toupper(static_cast<unsigned char>(c)));
    s += (s.empty() ? "" : " ") + w;
  }
  return s;
}

using V = std::vector<std::string>;

}  // namespace

TEST(SqlScan, QuoteForms) {
  struct Case {
    const char* Sql;
    V Expected;
  };
  const Case cases[] = {
      {"'it''s'", {"S:it's@0"}},
      {"\"a \"\"b\"\" c\"", {"Q:a \"b\" c@0"}},
      {"[x]]y]", {"Q:x]y@0"}},
      {"`a``b`", {"Q:a`b@0"}},
      {"E'a\\'b' e'\\\\'", {"S:a\\'b@0", "S:\\\\@0"}},
      // E starting a longer word is no escape string.
      {"name'x'", {"W:name@0", "S:x@0"}},
      {"$$a ' \" $ b$$", {"S:a ' \" $ b@0"}},
      {"$fn$ x $$ y $fn$", {"S: x $$ y @0"}},
      // $1 is a parameter of PostgreSQL's, a $ inside a word belongs to the word.
      {"a$b $1", {"W:a$b@0", "P:$@0", "N:1@0"}},
      {"x'35' N'y'", {"W:x@0", "S:35@0", "W:N@0", "S:y@0"}},
      {"a.b::int", {"W:a@0", "P:.@0", "W:b@0", "P:::@0", "W:int@0"}},
      {"1.5e-3 .5 0x1F ?", {"N:1.5e-3@0", "N:.5@0", "N:0x1F@0", "?:?@0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.Sql), c.Expected) << c.Sql;
}

TEST(SqlScan, CommentsAndDepth) {
  EXPECT_EQ(Tokens("a -- b ( ' \n c /* d ) ' */ e"), (V{"W:a@0", "W:c@0", "W:e@0"}));
  EXPECT_EQ(Tokens("f(g(h), 'i)') j"),
            (V{"W:f@0", "(:(@0", "W:g@1", "(:(@1", "W:h@2", "):)@1", "P:,@1", "S:i)@1", "):)@0", "W:j@0"}));
  // PostgreSQL nests block comments, SQLite ends one at the first */.
  EXPECT_EQ(Tokens("a /* b /* c */ d */ e", TSqlDialect::PostgreSQL()), (V{"W:a@0", "W:e@0"}));
  EXPECT_EQ(Tokens("a /* b /* c */ d */ e", TSqlDialect::SQLite()), (V{"W:a@0", "W:d@0", "P:*@0", "P:/@0", "W:e@0"}));
  // A dialect without a form reads its characters as they are.
  EXPECT_EQ(Tokens("[a] `b` E'c\\\\'", TSqlDialect::PostgreSQL()),
            (V{"P:[@0", "W:a@0", "P:]@0", "P:`@0", "W:b@0", "P:`@0", "S:c\\\\@0"}));
  EXPECT_EQ(Tokens("$$a$$", TSqlDialect::SQLite()), (V{"P:$@0", "P:$@0", "W:a$$@0"}));
}

// A keyword in a quote, a comment or a subquery is not the statement's.
TEST(SqlScan, KeywordsOfTheTopLevelOnly) {
  struct Case {
    const char* Sql;
    const char* Words;
  };
  const Case cases[] = {
      {"SELECT 'UNION' AS u, \"GROUP\" FROM t", "SELECT AS U FROM T"},
      {"SELECT a FROM t -- UNION SELECT b\nWHERE x = 1", "SELECT A FROM T WHERE X"},
      {"SELECT a /* DISTINCT */ FROM t", "SELECT A FROM T"},
      {"SELECT (SELECT count(*) FROM u GROUP BY v) FROM t", "SELECT FROM T"},
      {"SELECT $q$ UNION $q$, E'\\' UNION' FROM t", "SELECT FROM T"},
      {"SELECT [a UNION b], `EXCEPT` FROM t", "SELECT FROM T"},
      {"SELECT a FROM t UNION SELECT a FROM u", "SELECT A FROM T UNION SELECT A FROM U"},
  };
  for (const Case& c : cases) EXPECT_EQ(TopWords(c.Sql), c.Words) << c.Sql;
}

// Something left open tells nothing certain: the scan says so.
TEST(SqlScan, UnclosedTextIsIncomplete) {
  for (const char* sql : {"SELECT 'a", "SELECT \"a", "SELECT [a", "SELECT `a", "SELECT /* a", "SELECT $$a$",
                          "SELECT (a", "SELECT a)", "SELECT E'a\\'"})
    EXPECT_FALSE(ScanSql(sql).Complete) << sql;
  EXPECT_TRUE(ScanSql("SELECT 'a' -- unclosed ' in a comment").Complete);
  const TSqlScan s = ScanSql("SELECT a, 'b' FROM t");
  ASSERT_EQ(s.Tokens.size(), 6u);
  EXPECT_EQ(s.Tokens[3].Begin, 10u);
  EXPECT_EQ(s.Tokens[3].End, 13u);
  EXPECT_TRUE(s.Tokens[0].Is("select"));
  EXPECT_TRUE(s.Tokens[2].IsPunct(','));
}
