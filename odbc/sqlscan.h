#pragma once
// The tokens of an SQL text with the depth of parentheses each stands at, so that a caller can
// read the statement's top level (depth 0) without being misled by quotes, comments or
// subqueries. Quoted names ("x", [x], `x`), string literals ('x', PostgreSQL's E'x' with
// backslash escapes and its dollar quoting $$x$$ / $tag$x$tag$), -- and /* */ comments are
// recognised as the dialect says; comments produce no token.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class TSqlTokenKind {
  Word,        // a keyword or a name as written (letters, digits, _, $, any byte above 127)
  QuotedName,  // Text: the name with its quotes taken off and doubled closing quotes undone
  String,      // Text: what stands between the quotes, a doubled quote as one (backslash escapes kept)
  Number,      // Text: as written
  Param,       // ? (Text "?")
  Punct,       // one character, or "::"
  Open,        // (
  Close        // )
};

struct TSqlToken {
  TSqlTokenKind Kind = TSqlTokenKind::Punct;
  size_t Begin = 0;  // the bytes of the text the token covers, quotes included
  size_t End = 0;
  // Parentheses around the token: 0 is the top level. A parenthesis stands at the depth of
  // what surrounds it.
  int Depth = 0;
  std::string Text;
  // A word equal to Keyword, ASCII letters compared without case.
  bool Is(std::string_view Keyword) const;
  bool IsPunct(char C) const { return Kind == TSqlTokenKind::Punct && Text.size() == 1 && Text[0] == C; }
};

// What the database reads as a quote or comment. The defaults recognise every form.
struct TSqlDialect {
  bool Brackets = true;        // [name]
  bool Backticks = true;       // `name`
  bool NestedComments = true;  // /* a /* b */ c */ is one comment
  bool DollarQuotes = true;    // $$..$$ and $tag$..$tag$
  bool EscapeStrings = true;   // E'..' in which a backslash escapes the next character
  static TSqlDialect PostgreSQL();
  static TSqlDialect SQLite();
};

struct TSqlScan {
  std::vector<TSqlToken> Tokens;
  // False when a quote or a comment is not closed or the parentheses do not pair up: the
  // tokens then tell nothing certain about the statement.
  bool Complete = true;
};

TSqlScan ScanSql(std::string_view Sql, const TSqlDialect& Dialect = {});
