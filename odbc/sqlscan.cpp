/*
 * ScanSql walks the text once, byte by byte, and picks the token kind from the byte or two at each
 * position. Quoted runs are read by QuotedEnd and dollar quotes by DollarTag. Each token keeps its
 * byte span, its unquoted text and the parenthesis depth it stands at. Whitespace and comments
 * produce no token. A quote or comment that is not closed sets Complete to false and ends the scan
 * at once, and unpaired parentheses also clear Complete. The dialect flags switch off the bracket,
 * backtick, nested-comment, dollar and E'' forms.
 */
#include "sqlscan.h"

namespace {

// Any byte from 0x80 up starts a word, so the bytes of a multi-byte UTF-8 name stay in one Word
// token.
bool WordStart(unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C >= 0x80; }
bool WordChar(unsigned char C) { return WordStart(C) || (C >= '0' && C <= '9') || C == '$'; }
bool Digit(unsigned char C) { return C >= '0' && C <= '9'; }

// Folds ASCII letters only; bytes above 127 are compared as they are.
char Upper(char C) { return C >= 'a' && C <= 'z' ? char(C - 'a' + 'A') : C; }

// The end of a quoted run that starts at From (just past the opening quote) and is closed by
// Close, a doubled Close standing for one; npos when it is not closed. Out gets the content.
size_t QuotedEnd(std::string_view S, size_t From, char Close, bool Backslash, std::string& Out) {
  // Returns the index just past the closing quote. Example: for 'it''s' read from just after the
  // opening quote, the doubled quote puts one ' into Out and the next ' closes, so Out is it's.
  for (size_t i = From; i < S.size(); ++i) {
    const char c = S[i];
    // Both the backslash and the escaped byte go into Out unchanged. A backslash as the last byte
    // is read as an ordinary character.
    if (Backslash && c == '\\' && i + 1 < S.size()) {
      Out += c;
      Out += S[++i];
      continue;
    }
    if (c != Close) {
      Out += c;
      continue;
    }
    if (i + 1 < S.size() && S[i + 1] == Close) {
      Out += c;
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// The length of a dollar-quote delimiter ($$ or $tag$) at I, 0 when none starts there.
size_t DollarTag(std::string_view S, size_t I) {
  if (S[I] != '$') return 0;
  size_t j = I + 1;
  if (j < S.size() && WordStart(static_cast<unsigned char>(S[j])))
    while (j < S.size() && WordChar(static_cast<unsigned char>(S[j])) && S[j] != '$') ++j;
  return j < S.size() && S[j] == '$' ? j + 1 - I : 0;
}

}  // namespace

bool TSqlToken::Is(std::string_view Keyword) const {
  // Only Word tokens can match, so a quoted name such as "SELECT" is never read as a keyword.
  if (Kind != TSqlTokenKind::Word || Text.size() != Keyword.size()) return false;
  for (size_t i = 0; i < Text.size(); ++i)
    if (Upper(Text[i]) != Upper(Keyword[i])) return false;
  return true;
}

// Keeps nested comments, dollar quotes and E'' strings, and turns off [name] and `name`.
TSqlDialect TSqlDialect::PostgreSQL() {
  TSqlDialect d;
  d.Brackets = false;
  d.Backticks = false;
  return d;
}

TSqlDialect TSqlDialect::SQLite() {
  TSqlDialect d;
  d.NestedComments = false;
  d.DollarQuotes = false;
  d.EscapeStrings = false;
  return d;
}

TSqlScan ScanSql(std::string_view S, const TSqlDialect& D) {
  TSqlScan scan;
  int depth = 0;
  size_t i = 0;
  const auto add = [&](TSqlTokenKind Kind, size_t Begin, size_t End, int Depth, std::string Text) {
    TSqlToken t;
    t.Kind = Kind;
    t.Begin = Begin;
    t.End = End;
    t.Depth = Depth;
    t.Text = std::move(Text);
    scan.Tokens.push_back(std::move(t));
  };
  // Jumps i to the end so the main loop stops, and adds no token for the partial run.
  const auto unclosed = [&] {
    scan.Complete = false;
    i = S.size();
  };
  while (i < S.size()) {
    const unsigned char c = static_cast<unsigned char>(S[i]);
    const size_t b = i;
    // Every byte up to the space character, control bytes included, counts as whitespace.
    if (c <= ' ') {
      ++i;
    } else if (c == '-' && i + 1 < S.size() && S[i + 1] == '-') {
      // A line comment with no newline runs to the end of the text and still counts as closed.
      const size_t e = S.find('\n', i);
      i = e == std::string_view::npos ? S.size() : e + 1;
    } else if (c == '/' && i + 1 < S.size() && S[i + 1] == '*') {
      int level = 1;
      i += 2;
      while (i < S.size() && level > 0) {
        if (S[i] == '*' && i + 1 < S.size() && S[i + 1] == '/') {
          --level;
          i += 2;
        } else if (D.NestedComments && S[i] == '/' && i + 1 < S.size() && S[i + 1] == '*') {
          ++level;
          i += 2;
        } else {
          ++i;
        }
      }
      if (level > 0) unclosed();
    } else if (c == '\'' || ((c == 'E' || c == 'e') && D.EscapeStrings && i + 1 < S.size() && S[i + 1] == '\'')) {
      // With the E prefix the content starts two bytes on, and backslashes escape.
      const bool escapes = c != '\'';
      std::string text;
      const size_t e = QuotedEnd(S, i + (escapes ? 2 : 1), '\'', escapes, text);
      if (e == std::string_view::npos) {
        unclosed();
      } else {
        i = e;
        add(TSqlTokenKind::String, b, e, depth, std::move(text));
      }
    } else if (c == '"' || (c == '[' && D.Brackets) || (c == '`' && D.Backticks)) {
      std::string text;
      // A bracket is closed by ], the other quotes by themselves; none takes backslash escapes.
      const size_t e = QuotedEnd(S, i + 1, c == '[' ? ']' : char(c), false, text);
      if (e == std::string_view::npos) {
        unclosed();
      } else {
        i = e;
        add(TSqlTokenKind::QuotedName, b, e, depth, std::move(text));
      }
    } else if (c == '$' && D.DollarQuotes && DollarTag(S, i) > 0) {
      const size_t n = DollarTag(S, i);
      const std::string_view tag = S.substr(i, n);
      // The closing delimiter is the first later match of the same tag. Text is the raw bytes
      // between the tags, with nothing undone.
      const size_t close = S.find(tag, i + n);
      if (close == std::string_view::npos) {
        unclosed();
      } else {
        i = close + n;
        add(TSqlTokenKind::String, b, i, depth, std::string(S.substr(b + n, close - b - n)));
      }
    } else if (WordStart(c)) {
      while (i < S.size() && WordChar(static_cast<unsigned char>(S[i]))) ++i;
      add(TSqlTokenKind::Word, b, i, depth, std::string(S.substr(b, i - b)));
    } else if (Digit(c) || (c == '.' && i + 1 < S.size() && Digit(static_cast<unsigned char>(S[i + 1])))) {
      while (i < S.size()) {
        const unsigned char d = static_cast<unsigned char>(S[i]);
        // A sign continues the number only right after e or E, and not in a 0x literal. So 1e-5 is
        // one token, while 0xE-1 splits at the minus. Letters and dots are taken in too, so 12abc
        // is one Number.
        if ((d == '+' || d == '-') && (S[i - 1] == 'e' || S[i - 1] == 'E') && !(S[b] == '0' && b + 1 < S.size() && (S[b + 1] == 'x' || S[b + 1] == 'X')))
          ++i;
        else if (Digit(d) || d == '.' || WordStart(d))
          ++i;
        else
          break;
      }
      add(TSqlTokenKind::Number, b, i, depth, std::string(S.substr(b, i - b)));
    } else if (c == '(') {
      // The parenthesis is recorded at the outer depth before depth rises. A matching ")" is
      // recorded after depth falls, so both parentheses share one depth.
      add(TSqlTokenKind::Open, b, ++i, depth++, "(");
    } else if (c == ')') {
      // A ")" with nothing open marks the scan incomplete, and depth stays at 0.
      if (depth == 0) scan.Complete = false;
      depth = depth > 0 ? depth - 1 : 0;
      add(TSqlTokenKind::Close, b, ++i, depth, ")");
    } else if (c == '?') {
      add(TSqlTokenKind::Param, b, ++i, depth, "?");
    } else if (c == ':' && i + 1 < S.size() && S[i + 1] == ':') {
      i += 2;
      add(TSqlTokenKind::Punct, b, i, depth, "::");
    } else {
      ++i;
      add(TSqlTokenKind::Punct, b, i, depth, std::string(1, char(c)));
    }
  }
  // Parentheses still open at the end make the scan incomplete.
  if (depth != 0) scan.Complete = false;
  return scan;
}
