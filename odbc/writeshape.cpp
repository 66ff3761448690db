/*
 * Decides which result columns of a query can be written back to one table, and by which key.
 * ReadSelectText scans the SQL with ScanSql, and TTextReader reads the top-level select list and
 * FROM items, or leaves a reason in Why. TDecider matches each described result column to a select
 * item and a FROM item. It then picks a target table: the only table, the one TargetTable names,
 * or the one whose whole key the result holds. It fills Writable, Names, Keys and KeyForms, or
 * TableWhy and KeyWhy. DecideWriteShape derives FieldReadOnly from that decision, and
 * RouteRowOperation chooses driver or generated statements from separate facts.
 */
#include "writeshape.h"

#include <algorithm>

#include "oclerror.h"
#include "text.h"

namespace {

// The refusal texts start with these and append the reason after.
const char* const kNoTable = "Unable to determine table name:  set TargetTable property.";
const char* const kNoKey = "Unable to determine primary columns:  set PrimaryCols property.";

using TTokens = std::vector<TSqlToken>;

bool IsName(const TSqlToken& T) { return T.Kind == TSqlTokenKind::Word || T.Kind == TSqlTokenKind::QuotedName; }

// Keeps whether the name was quoted so that the case rules of TNameRules can apply later.
TSqlName NameOf(const TSqlToken& T) { return TSqlName{T.Text, T.Kind == TSqlTokenKind::QuotedName}; }

bool AnyOf(const TSqlToken& T, std::initializer_list<const char*> Words) {
  return std::any_of(Words.begin(), Words.end(), [&](const char* w) { return T.Is(w); });
}

// Words that end a FROM item's alias or stand where a name would: never a name of ours unquoted.
bool Reserved(const TSqlToken& T) {
  // Callers test only unquoted words against this list, so a quoted "ON" is still a name.
  return AnyOf(T, {"WHERE", "GROUP", "HAVING", "WINDOW", "ORDER", "LIMIT", "OFFSET", "FETCH", "FOR", "UNION",
                   "INTERSECT", "EXCEPT", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "OUTER", "ON",
                   "USING", "AS", "LATERAL", "INDEXED", "NOT", "TABLESAMPLE", "INTO", "RETURNING", "SELECT", "FROM",
                   "DISTINCT", "ALL", "ONLY"});
}

// Words that read like a column but are values.
bool ValueWord(const TSqlToken& T) {
  // ReadItem uses this list so that an item such as SELECT NULL or CURRENT_DATE is not taken as a
  // column.
  return AnyOf(T, {"NULL", "TRUE", "FALSE", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "LOCALTIME",
                   "LOCALTIMESTAMP", "CURRENT_USER", "SESSION_USER", "USER", "CURRENT_ROLE", "CURRENT_CATALOG",
                   "CURRENT_SCHEMA", "DEFAULT"});
}

bool Aggregate(const TSqlToken& T) {
  // CheckWords refuses one of these names only when "(" follows it and no "." comes before it.
  return AnyOf(T, {"COUNT", "SUM", "AVG", "MIN", "MAX", "TOTAL", "GROUP_CONCAT", "STRING_AGG", "ARRAY_AGG",
                   "JSON_AGG", "JSONB_AGG", "JSON_OBJECT_AGG", "JSONB_OBJECT_AGG", "JSON_GROUP_ARRAY",
                   "JSON_GROUP_OBJECT", "BOOL_AND", "BOOL_OR", "EVERY", "BIT_AND", "BIT_OR", "BIT_XOR", "XMLAGG",
                   "STDDEV", "STDDEV_POP", "STDDEV_SAMP", "VARIANCE", "VAR_POP", "VAR_SAMP", "CORR", "COVAR_POP",
                   "COVAR_SAMP", "REGR_AVGX", "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE",
                   "REGR_SXX", "REGR_SXY", "REGR_SYY", "MODE", "PERCENTILE_CONT", "PERCENTILE_DISC", "RANGE_AGG",
                   "RANGE_INTERSECT_AGG", "ANY_VALUE"});
}

// The index of the parenthesis that closes the one at I.
size_t Closing(const TTokens& T, size_t I) {
  for (size_t j = I + 1; j < T.size(); ++j)
    if (T[j].Kind == TSqlTokenKind::Close && T[j].Depth == T[I].Depth) return j;
  return T.size();
}

// Reads a dotted name at I (at most Max parts); false when none starts there.
bool ReadName(const TTokens& T, size_t End, size_t& I, size_t Max, TSqlNameParts& Out) {
  Out.clear();
  size_t j = I;
  while (j < End && IsName(T[j]) && !(T[j].Kind == TSqlTokenKind::Word && Reserved(T[j]))) {
    Out.push_back(NameOf(T[j]));
    ++j;
    if (j + 1 < End && T[j].IsPunct('.') && IsName(T[j + 1])) {
      ++j;
      continue;
    }
    break;
  }
  if (Out.empty() || Out.size() > Max) return false;
  I = j;
  return true;
}

// Fail keeps only the first reason and always returns false, so a step can end with return
// Fail(...).
struct TTextReader {
  const TTokens& T;
  TSelectText& R;

  bool Fail(const std::string& Why) {
    if (R.Why.empty()) R.Why = Why;
    return false;
  }

  // The words of the whole text that a write cannot go through, outside subqueries.
  bool CheckWords() {
    // A parenthesis followed by SELECT, WITH or VALUES opens a subquery, and inSub counts those
    // still open. Words inside subqueries are skipped, while the contents of other parentheses,
    // such as function arguments, are still checked.
    std::vector<bool> sub;  // per open parenthesis: it starts a subquery
    int inSub = 0;
    for (size_t i = 0; i < T.size(); ++i) {
      const TSqlToken& t = T[i];
      if (t.Kind == TSqlTokenKind::Open) {
        const bool s = i + 1 < T.size() && AnyOf(T[i + 1], {"SELECT", "WITH", "VALUES"});
        sub.push_back(s);
        inSub += s ? 1 : 0;
        continue;
      }
      if (t.Kind == TSqlTokenKind::Close) {
        if (!sub.empty()) {
          inSub -= sub.back() ? 1 : 0;
          sub.pop_back();
        }
        continue;
      }
      if (inSub > 0 || t.Kind != TSqlTokenKind::Word) continue;
      if (t.Depth == 0 && AnyOf(t, {"UNION", "INTERSECT", "EXCEPT"}))
        return Fail("combines SELECTs with " + UpperCase(t.Text));
      if (t.Depth == 0 && AnyOf(t, {"GROUP", "HAVING"})) return Fail("groups rows (" + UpperCase(t.Text) + ")");
      // OVER is refused at any depth outside subqueries, since a window call can stand inside
      // parentheses.
      if (t.Is("OVER") || (t.Depth == 0 && t.Is("WINDOW"))) return Fail("holds a window function");
      if (t.Depth == 0 && t.Is("INTO")) return Fail("selects INTO a table");
      // Example: SELECT count(*) FROM t is refused, while s.max(x) is not, because a dot comes
      // before max.
      if (Aggregate(t) && i + 1 < T.size() && T[i + 1].Kind == TSqlTokenKind::Open && (i == 0 || !T[i - 1].IsPunct('.')))
        return Fail("holds an aggregate function (" + t.Text + ")");
    }
    return true;
  }

  // Tokens B up to E (exclusive) form one item, and each call pushes exactly one item. An item
  // that is neither a star nor a plain column keeps the default kind.
  void ReadItem(size_t B, size_t E) {
    TSelectItem item;
    if (E == B + 1 && T[B].IsPunct('*')) {
      item.Kind = TItemKind::Star;
    } else {
      size_t i = B;
      TSqlNameParts parts;
      if (ReadName(T, E, i, 4, parts)) {
        // Example: t.* reads the name t, and then "." and "*" fill the rest of the item. The
        // qualifier may have up to three parts.
        if (i + 2 == E && T[i].IsPunct('.') && T[i + 1].IsPunct('*') && parts.size() <= 3) {
          item.Kind = TItemKind::Star;
          item.Qualifier = parts;
        } else if (!(parts.size() == 1 && !parts[0].Quoted && ValueWord(T[B]))) {
          // Only an optional AS and one label may follow the name. Anything more, as in a+1 or
          // a::int, leaves i short of E, and the item is not a column. Example: t.a AS x gives
          // Column a, Qualifier [t] and Labelled.
          if (i < E && T[i].Is("AS")) ++i;
          bool labelled = false;
          if (i < E && IsName(T[i])) {
            ++i;
            labelled = true;
          }
          if (i == E) {
            item.Kind = TItemKind::Column;
            item.Column = parts.back();
            parts.pop_back();
            item.Qualifier = parts;
            item.Labelled = labelled;
          }
        }
      }
    }
    R.Items.push_back(item);
  }

  // An optional alias and column list after a FROM item.
  void ReadAlias(size_t E, size_t& I, TFromItem& Item) {
    if (I < E && T[I].Is("AS")) ++I;
    // An unquoted reserved word is not an alias, so in FROM a JOIN b the word JOIN does not rename
    // a.
    if (I < E && IsName(T[I]) && !(T[I].Kind == TSqlTokenKind::Word && Reserved(T[I]))) Item.Alias = NameOf(T[I++]);
    if (I < E && T[I].Kind == TSqlTokenKind::Open) {
      // Its columns renamed: x.a is not the table's a.
      Item.Table = false;
      I = Closing(T, I) + 1;
    }
  }

  // Only a plain name, not followed by "(", sets Table. Subqueries and table functions are still
  // pushed, so that qualifiers and stars can count them.
  bool ReadPrimary(size_t E, size_t& I) {
    TFromItem item;
    if (I < E && T[I].Is("LATERAL")) ++I;
    if (I >= E) return Fail("has a FROM clause that could not be read");
    if (T[I].Kind == TSqlTokenKind::Open) {
      // A parenthesised subquery is accepted; a parenthesised join is refused.
      if (!(I + 1 < E && AnyOf(T[I + 1], {"SELECT", "WITH", "VALUES"})))
        return Fail("nests tables in parentheses in its FROM clause");
      I = Closing(T, I) + 1;
    } else {
      if (!ReadName(T, E, I, 3, item.Name)) return Fail("has a FROM clause that could not be read");
      if (I < E && T[I].Kind == TSqlTokenKind::Open) {
        // A function's rows.
        item.Name.clear();
        I = Closing(T, I) + 1;
      } else {
        item.Table = true;
      }
    }
    ReadAlias(E, I, item);
    // SQLite's index hints change no row.
    if (I + 1 < E && T[I].Is("INDEXED") && T[I + 1].Is("BY")) {
      I += 2;
      if (I < E && IsName(T[I])) ++I;
    } else if (I + 1 < E && T[I].Is("NOT") && T[I + 1].Is("INDEXED")) {
      I += 2;
    }
    R.From.push_back(item);
    return true;
  }

  // A join operator at I; I moves past JOIN.
  bool JoinOp(size_t E, size_t& I) {
    size_t j = I;
    if (j < E && T[j].Is("NATURAL")) ++j;
    if (j < E && AnyOf(T[j], {"INNER", "CROSS"})) {
      ++j;
    } else if (j < E && AnyOf(T[j], {"LEFT", "RIGHT", "FULL"})) {
      ++j;
      if (j < E && T[j].Is("OUTER")) ++j;
    }
    if (j < E && T[j].Is("JOIN") && T[j].Depth == 0) {
      I = j + 1;
      return true;
    }
    return false;
  }

  // Marks where an ON condition ends: at a top-level comma or a top-level join word that is not a
  // function call.
  bool JoinStart(size_t I, size_t E) {
    if (T[I].Depth != 0) return false;
    if (T[I].IsPunct(',')) return true;
    if (!AnyOf(T[I], {"NATURAL", "INNER", "CROSS", "LEFT", "RIGHT", "FULL", "JOIN"})) return false;
    // LEFT(x, 1) is a function.
    return !(I + 1 < E && T[I + 1].Kind == TSqlTokenKind::Open);
  }

  // FROM items are joined by commas or join operators. A USING list is skipped whole, and an ON
  // condition is skipped up to the next join start without being read.
  bool ReadFrom(size_t B, size_t E) {
    size_t i = B;
    if (!ReadPrimary(E, i)) return false;
    while (i < E) {
      if (T[i].IsPunct(',')) {
        ++i;
        if (!ReadPrimary(E, i)) return false;
        continue;
      }
      if (!JoinOp(E, i)) return Fail("has a FROM clause that could not be read");
      if (!ReadPrimary(E, i)) return false;
      if (i < E && T[i].Is("USING")) {
        ++i;
        if (i >= E || T[i].Kind != TSqlTokenKind::Open) return Fail("has a FROM clause that could not be read");
        i = Closing(T, i) + 1;
      } else if (i < E && T[i].Is("ON")) {
        ++i;
        while (i < E && !JoinStart(i, E)) ++i;
      }
    }
    return true;
  }

  void Read() {
    size_t n = T.size();
    // One trailing top-level ";" is dropped; any other top-level ";" means several statements.
    if (n > 0 && T[n - 1].IsPunct(';') && T[n - 1].Depth == 0) --n;
    for (size_t i = 0; i < n; ++i)
      if (T[i].Depth == 0 && T[i].IsPunct(';')) {
        Fail("holds more than one statement");
        return;
      }
    if (n == 0 || !T[0].Is("SELECT")) {
      Fail(n > 0 && T[0].Is("WITH") ? "starts with WITH" : "is no SELECT");
      return;
    }
    if (!CheckWords()) return;
    size_t i = 1;
    if (i < n && (T[i].Is("DISTINCT") || T[i].Is("TOP"))) {
      Fail("selects " + UpperCase(T[i].Text) + " rows");
      return;
    }
    if (i < n && T[i].Is("ALL")) ++i;
    size_t from = i;
    while (from < n && !(T[from].Depth == 0 && T[from].Is("FROM"))) ++from;
    size_t b = i;
    // The loop runs to j == from inclusive, so the last item, which ends at FROM or at the end, is
    // read too. An empty item such as SELECT , a fails. Example: SELECT a, b FROM t reads items
    // [1,2) and [3,4).
    for (size_t j = i; j <= from; ++j) {
      if (j < from && !(T[j].Depth == 0 && T[j].IsPunct(','))) continue;
      if (j == b) {
        Fail("has a select list that could not be read");
        return;
      }
      ReadItem(b, j);
      b = j + 1;
    }
    if (from >= n) return;  // no table: the caller says so
    size_t end = from + 1;
    // The FROM clause ends at the first top-level WHERE, ORDER, LIMIT, OFFSET, FETCH or FOR. GROUP
    // and HAVING were refused earlier.
    while (end < n && !(T[end].Depth == 0 && AnyOf(T[end], {"WHERE", "ORDER", "LIMIT", "OFFSET", "FETCH", "FOR"})))
      ++end;
    // A failure here is reported through Why, which Fail has already set.
    ReadFrom(from + 1, end);
  }
};

bool EqualCaseless(std::string_view A, std::string_view B) { return SameText(A, B); }

}  // namespace

// A text that does not scan to its end gets a reason. With any reason, Items and From are cleared,
// so callers see either the whole reading or none of it.
TSelectText ReadSelectText(std::string_view Sql, const TSqlDialect& Dialect) {
  TSelectText r;
  const TSqlScan scan = ScanSql(Sql, Dialect);
  if (!scan.Complete) {
    r.Why = "could not be read to its end";
    return r;
  }
  TTextReader{scan.Tokens, r}.Read();
  if (!r.Why.empty()) {
    r.Items.clear();
    r.From.clear();
  }
  return r;
}

// ---- names

std::string TNameRules::Stored(const TSqlName& W) const {
  // The name as the database stores it: a quoted name as written, and an unquoted one folded as
  // Unquoted says.
  if (W.Quoted) return W.Text;
  switch (Unquoted) {
    case Upper: return UpperCase(W.Text);
    case Lower: return LowerCase(W.Text);
    default: return W.Text;
  }
}

// Example, with Unquoted set to Upper and case-sensitive rules: unquoted abc names ABC but not
// abc.
bool TNameRules::Names(const TSqlName& W, const std::string& D) const {
  if (W.Quoted ? QuotedCaseless : UnquotedCaseless) return EqualCaseless(W.Text, D);
  return Stored(W) == D;
}

bool TNameRules::Same(const std::string& A, const std::string& B) const {
  // Both names are stored forms, so they are compared under the quoted-name rule.
  return QuotedCaseless ? EqualCaseless(A, B) : A == B;
}

bool TNameRules::SameWritten(const TSqlName& A, const TSqlName& B) const {
  // The comparison ignores case when the rule for either side's quoting does.
  const bool caseless = (A.Quoted ? QuotedCaseless : UnquotedCaseless) || (B.Quoted ? QuotedCaseless : UnquotedCaseless);
  return caseless ? EqualCaseless(Stored(A), Stored(B)) : Stored(A) == Stored(B);
}

std::string TNameRules::QuoteName(const std::string& Name) const {
  // A Quote of 0 means no identifier can be quoted, so every generated statement fails here.
  if (Quote == 0) throw EODBCLibrary("The driver names no quote character for identifiers: no statement can be generated.");
  std::string s(1, Quote);
  for (char c : Name) {
    // A quote character inside the name is doubled. Example: a"b with Quote " becomes "a""b".
    s += c;
    if (c == Quote) s += c;
  }
  s += Quote;
  return s;
}

char SqliteAffinity(std::string_view Type) {
  const std::string t = UpperCase(Type);
  // The order of the tests matters: INT is checked first, so FLOATING POINT gets I. An empty type
  // gives B. The letters stand for integer, text, blob, real and numeric, as FindKeys spells them
  // out.
  if (t.find("INT") != std::string::npos) return 'I';
  if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos || t.find("TEXT") != std::string::npos)
    return 'T';
  if (t.empty() || t.find("BLOB") != std::string::npos) return 'B';
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos || t.find("DOUB") != std::string::npos)
    return 'R';
  return 'N';
}

// ---- the decision

namespace {

// Decide fills S. In Inst, -2 marks an unqualified column while MapColumns runs, and Decide later
// resolves it to a FROM item or to -1.
struct TDecider {
  explicit TDecider(const TShapeInput& Input) : In(Input) {}
  const TShapeInput& In;
  TWriteShape S;
  size_t N = 0;
  std::vector<int> Inst;            // per column: its FROM item, -1 none
  std::vector<const TSelectItem*> Item;  // per column: its select item (nullptr: of a star)
  std::vector<TTableName> Named;    // per FROM item: the table as the driver names it
  std::vector<char> Described;      // per FROM item: Named comes from the driver

  // A refusal clears every Writable flag and keeps the reason in TableWhy.
  bool Refuse(const std::string& Why) {
    S.TableWhy = Why;
    std::fill(S.Writable.begin(), S.Writable.end(), 0);
    return false;
  }

  std::string TableText(const TTableName& T) const {
    // Schema is preferred over catalog as the qualifier. Example: catalog c, no schema, table t
    // gives c.t.
    return (T.Schema.empty() ? (T.Catalog.empty() ? "" : T.Catalog + ".") : T.Schema + ".") + T.Table;
  }

  // The FROM item a qualifier names (by its alias, else by the end of its name); -1 none or several.
  int ByQualifier(const TSqlNameParts& Q) const {
    int found = -1;
    for (size_t k = 0; k < In.Text.From.size(); ++k) {
      const TFromItem& f = In.Text.From[k];
      bool match;
      if (!f.Alias.Text.empty()) {
        match = Q.size() == 1 && In.Rules.SameWritten(Q[0], f.Alias);
      } else {
        match = !f.Name.empty() && Q.size() <= f.Name.size();
        for (size_t p = 0; match && p < Q.size(); ++p)
          match = In.Rules.SameWritten(Q[Q.size() - 1 - p], f.Name[f.Name.size() - 1 - p]);
      }
      if (!match) continue;
      if (found >= 0) return -1;
      found = int(k);
    }
    return found;
  }

  // The driver's description of column I names the table of FROM item K.
  bool TableAgrees(size_t I, size_t K) const {
    const TFromItem& f = In.Text.From[K];
    const TColumnDesc& d = In.Cols[I];
    // The last name part must name the driver's table. A second-to-last part is checked against
    // the schema, or the catalog when the driver gives no schema. A three-part name needs both
    // schema and catalog.
    if (!f.Table || d.Table.empty() || !In.Rules.Names(f.Name.back(), d.Table)) return false;
    if (f.Name.size() >= 2) {
      const std::string& q = d.Schema.empty() ? d.Catalog : d.Schema;
      if (!In.Rules.Names(f.Name[f.Name.size() - 2], q)) return false;
    }
    if (f.Name.size() == 3 && (d.Schema.empty() || !In.Rules.Names(f.Name[0], d.Catalog))) return false;
    return true;
  }

  // Each result column's select item and FROM item. False when the list cannot be matched.
  bool MapColumns() {
    const auto& items = In.Text.Items;
    const auto& from = In.Text.From;
    // What each star stands for: FROM items, in order.
    std::vector<std::vector<int>> starItems(items.size());
    size_t plain = 0, stars = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      if (items[k].Kind != TItemKind::Star) {
        ++plain;
        continue;
      }
      if (items[k].Qualifier.empty()) {
        for (size_t f = 0; f < from.size(); ++f) starItems[k].push_back(int(f));
      } else {
        const int f = ByQualifier(items[k].Qualifier);
        if (f < 0) return false;
        starItems[k].push_back(f);
      }
      stars += starItems[k].size();
    }
    if (plain > N) return false;
    size_t rest = N - plain;  // the columns the stars stand for
    if (stars == 0 && rest != 0) return false;
    size_t col = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      if (items[k].Kind != TItemKind::Star) {
        Item[col] = &items[k];
        if (items[k].Kind == TItemKind::Column)
          Inst[col] = items[k].Qualifier.empty() ? -2 : ByQualifier(items[k].Qualifier);
        ++col;
        continue;
      }
      for (size_t s = 0; s < starItems[k].size(); ++s) {
        const int f = starItems[k][s];
        size_t count;
        // With one star covered, it takes all the remaining columns. Otherwise each FROM item
        // takes the run of columns the driver ascribes to its table.
        if (stars == 1) {
          count = rest;
        } else {
          // Several stars: a table's columns run while the driver names that table; where
          // neighbours are one table, they share the run evenly.
          if (!from[size_t(f)].Table) return false;
          size_t run = 0;
          while (col + run < N && TableAgrees(col + run, size_t(f))) ++run;
          // Neighbouring FROM items with the same name split the run. Example: * FROM t x, t y
          // with three columns in t: the first run is 6 with same 2, giving 3; the second run is 3
          // with same 1.
          size_t same = 1;
          for (size_t t = s + 1; t < starItems[k].size() && from[size_t(starItems[k][t])].Table &&
                                 from[size_t(starItems[k][t])].Name.size() == from[size_t(f)].Name.size();
               ++t) {
            bool one = true;
            for (size_t p = 0; one && p < from[size_t(f)].Name.size(); ++p)
              one = In.Rules.SameWritten(from[size_t(f)].Name[p], from[size_t(starItems[k][t])].Name[p]);
            if (!one) break;
            ++same;
          }
          if (run % same != 0) return false;
          count = run / same;
          if (count == 0) return false;
        }
        if (col + count > N) return false;
        for (size_t c = 0; c < count; ++c, ++col) Inst[col] = f;
      }
    }
    // Succeeds only if every column was assigned.
    return col == N;
  }

  // Column I is a plain column of FROM item K as both sources describe it; Name gets its name.
  bool ColumnAgrees(size_t I, size_t K, bool TextOnly, std::string& Name) const {
    const TColumnDesc& d = In.Cols[I];
    const TSelectItem* item = Item[I];
    // When the driver names no table for any column, the text alone gives the name, and a star's
    // columns cannot be named.
    if (TextOnly) {
      if (item == nullptr) return false;
      Name = In.Rules.Stored(item->Column);
      return true;
    }
    if (!TableAgrees(I, K) || d.Column.empty()) return false;
    if (item == nullptr) {
      Name = d.Column;
      return true;
    }
    if (In.Rules.Names(item->Column, d.Column)) {
      Name = d.Column;
      return true;
    }
    // SQLite's driver gives a label as the base name: the text says which column it is.
    if (item->Labelled && d.Column == d.Label) {
      Name = In.Rules.Stored(item->Column);
      return true;
    }
    return false;
  }

  // TargetTable names FROM item K.
  bool TargetNames(const TSqlNameParts& P, size_t K) const {
    const TFromItem& f = In.Text.From[K];
    if (!f.Table) return false;
    // A table the driver never described is matched part by part against the FROM text, with the
    // same number of parts.
    if (!Described[K]) {
      if (P.size() != f.Name.size()) return false;
      for (size_t p = 0; p < P.size(); ++p)
        if (!In.Rules.SameWritten(P[p], f.Name[p])) return false;
      return true;
    }
    const TTableName& t = Named[K];
    if (!In.Rules.Names(P.back(), t.Table)) return false;
    // An unqualified name is the table the database finds for it, as the text's unqualified one.
    if (P.size() == 1) return f.Name.size() == 1;
    if (!In.Rules.Names(P[P.size() - 2], t.Schema.empty() ? t.Catalog : t.Schema)) return false;
    return P.size() == 2 || (!t.Schema.empty() && In.Rules.Names(P[0], t.Catalog));
  }

  void Decide() {
    // Every per-column vector is sized to the result before any refusal, so Writable and Names
    // always have N entries.
    N = In.Cols.size();
    S.Writable.assign(N, 0);
    S.Names.assign(N, std::string());
    Inst.assign(N, -1);
    Item.assign(N, nullptr);
    const auto& from = In.Text.From;
    if (!In.Text.Why.empty()) {
      Refuse(std::string(kNoTable) + " A write needs one SELECT of a table, and this text " + In.Text.Why + ".");
      return;
    }
    size_t tables = 0;
    for (const TFromItem& f : from) tables += f.Table ? 1 : 0;
    // Instances counts all FROM items, subqueries and functions included.
    S.Instances = int(from.size());
    if (tables == 0) {
      Refuse(kNoTable);
      return;
    }
    if (!MapColumns()) {
      Refuse(std::string(kNoTable) + " The select list could not be matched to the columns of the result.");
      return;
    }
    bool anyTable = false;
    for (const TColumnDesc& d : In.Cols) anyTable = anyTable || !d.Table.empty();
    const bool textOnly = !anyTable;
    // From the text alone, a FROM with several items cannot tell which one holds which column.
    if (textOnly && from.size() > 1) {
      Refuse("Unable to determine table name:  FROM clause holds more than one table; set TargetTable property.");
      return;
    }
    // Unqualified columns: the one table instance the driver's table agrees with.
    for (size_t i = 0; i < N; ++i) {
      // An unqualified column goes to the only FROM item, or to the one item whose table agrees.
      // With none or several it stays -1.
      if (Inst[i] != -2) continue;
      Inst[i] = -1;
      if (from.size() == 1) {
        Inst[i] = 0;
        continue;
      }
      for (size_t k = 0; k < from.size(); ++k) {
        if (!TableAgrees(i, k)) continue;
        if (Inst[i] != -1) {
          Inst[i] = -1;
          break;
        }
        Inst[i] = int(k);
      }
    }
    // The columns of each instance that both sources agree on, and its table as described.
    std::vector<char> agrees(N, 0);
    Named.assign(from.size(), TTableName{});
    Described.assign(from.size(), 0);
    // The first agreeing column of an instance gives that instance its table name as the driver
    // describes it.
    for (size_t i = 0; i < N; ++i) {
      if (Inst[i] < 0) continue;
      const size_t k = size_t(Inst[i]);
      std::string name;
      if (!ColumnAgrees(i, k, textOnly, name)) continue;
      agrees[i] = 1;
      S.Names[i] = name;
      if (!textOnly && !Described[k]) {
        Named[k] = TTableName{In.Cols[i].Catalog, In.Cols[i].Schema, In.Cols[i].Table};
        Described[k] = 1;
      }
    }
    // Tables with no described column take their names from the text, folded as stored.
    for (size_t k = 0; k < from.size(); ++k) {
      if (Described[k] || !from[k].Table) continue;
      const TSqlNameParts& p = from[k].Name;
      Named[k].Table = In.Rules.Stored(p.back());
      if (p.size() >= 2) Named[k].Schema = In.Rules.Stored(p[p.size() - 2]);
      if (p.size() == 3) Named[k].Catalog = In.Rules.Stored(p[0]);
    }
    // The instances TargetTable may name.
    std::vector<size_t> candidates;
    if (!In.TargetTable.empty()) {
      // TargetTable is read as a FROM item so that its dots and quotes parse like the query's. An
      // alias or anything beyond one table name leaves no candidate.
      const TSelectText t = ReadSelectText("SELECT 1 FROM " + In.TargetTable, TSqlDialect{});
      const bool oneName = t.Why.empty() && t.From.size() == 1 && t.From[0].Table && t.From[0].Alias.Text.empty();
      for (size_t k = 0; oneName && k < from.size(); ++k)
        if (TargetNames(t.From[0].Name, k)) candidates.push_back(k);
      if (candidates.empty()) {
        Refuse(std::string(kNoTable) + " TargetTable " + In.TargetTable + " names no table of the FROM clause.");
        return;
      }
    } else {
      for (size_t k = 0; k < from.size(); ++k)
        if (from[k].Table) candidates.push_back(k);
    }
    // The target: the only table, else the one whose whole key the result holds as plain columns.
    int target = -1;
    std::vector<std::string> keyNames;
    // A single FROM item is the target without a key check, but it must have a described column
    // unless the text alone decides.
    if (from.size() == 1) {
      target = 0;
      if (!textOnly && !Described[0]) {
        Refuse(std::string(kNoTable) + " The driver describes no column of the result in " +
               TableText(Named[0]) + " (a view of SQLite's, or a name the driver resolves elsewhere).");
        return;
      }
    } else {
      int found = 0;
      // Only described candidates are tried, and exactly one must hold its whole key.
      for (size_t k : candidates) {
        if (!Described[k]) continue;
        std::vector<std::string> keys;
        if (KeyedBy(k, keys)) {
          ++found;
          target = int(k);
          keyNames = keys;
        }
      }
      if (found != 1) {
        Refuse(std::string(kNoTable) +
               (found == 0 ? " No table of the FROM clause has its whole key among the columns as plain columns; "
                             "select it, or set PrimaryCols property."
                           : " Several tables of the FROM clause have their whole key among the columns; set "
                             "TargetTable property to the one to write."));
        return;
      }
    }
    S.Target = Named[size_t(target)];
    // Only agreeing columns of the target instance are writable, and every other column loses its
    // name.
    for (size_t i = 0; i < N; ++i) S.Writable[i] = agrees[i] && Inst[i] == target;
    for (size_t i = 0; i < N; ++i)
      if (!S.Writable[i]) S.Names[i].clear();
    FindKeys(size_t(target), keyNames);
  }

  // The key of FROM item K is among its plain columns: by the caller's key columns, else by the
  // table's own key.
  bool KeyedBy(size_t K, std::vector<std::string>& Keys) {
    // Given key columns are 1-based column numbers. Each must belong to K with a name; Keys is
    // then left unchanged.
    if (!In.KeyGiven.empty()) {
      for (int c : In.KeyGiven)
        if (c < 1 || size_t(c) > N || Inst[size_t(c) - 1] != int(K) || S.Names[size_t(c) - 1].empty()) return false;
      return true;
    }
    Keys = In.KeysOf ? In.KeysOf(Named[K]) : std::vector<std::string>{};
    if (Keys.empty()) return false;
    for (const std::string& key : Keys) {
      bool found = false;
      // At this point Names holds agreeing columns of every instance, so a key column of another
      // table does not count for K.
      for (size_t i = 0; i < N && !found; ++i) found = Inst[i] == int(K) && !S.Names[i].empty() && In.Rules.Same(S.Names[i], key);
      if (!found) return false;
    }
    return true;
  }

  void FindKeys(size_t K, std::vector<std::string> KeyNames) {
    std::vector<int> keys;
    if (!In.KeyGiven.empty()) {
      for (int c : In.KeyGiven) {
        if (c < 1 || size_t(c) > N || !S.Writable[size_t(c) - 1]) {
          S.KeyWhy = std::string(kNoKey) + " Key column " + (c >= 1 && size_t(c) <= N ? In.Cols[size_t(c) - 1].Label : "?") +
                     " is no column of table " + TableText(S.Target) + ".";
          return;
        }
        keys.push_back(c);
      }
    } else {
      // For the only table, KeyedBy never ran, so its key is asked for here.
      if (KeyNames.empty() && In.KeysOf) KeyNames = In.KeysOf(S.Target);
      if (KeyNames.empty()) {
        S.KeyWhy = kNoKey;
        return;
      }
      for (const std::string& key : KeyNames) {
        int found = 0;
        for (size_t i = 0; i < N && found == 0; ++i)
          if (S.Writable[i] && In.Rules.Same(S.Names[i], key)) found = int(i) + 1;
        if (found == 0) {
          S.KeyWhy = "Identifier " + key + " not found in result set.";
          return;
        }
        keys.push_back(found);
      }
    }
    // Keys are 1-based column numbers, sorted and without duplicates. Example: key names b and a
    // found at columns 3 and 1 give Keys {1, 3}.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<TKeyForm> forms;
    S.Keys = keys;
    for (int c : keys) {
      const TColumnDesc& d = In.Cols[size_t(c) - 1];
      if (!In.SqliteKeys) {
        // Outside SQLite, a column read as a double is compared as one; the others are compared
        // for equality.
        forms.push_back(d.ReadAsDouble ? TKeyForm::AsDouble : TKeyForm::Equal);
        continue;
      }
      const char a = SqliteAffinity(d.TypeName);
      if (a != 'I' && a != 'T') {
        const char* const affinity = a == 'R' ? "REAL" : a == 'N' ? "NUMERIC" : "no";
        S.KeyWhy = "key column " + d.Label + " cannot be kept exactly: its type " +
                   (d.TypeName.empty() ? std::string("(none)") : d.TypeName) + " has " + affinity +
                   " affinity in SQLite, under which a value read may differ from the one stored; a key of integer "
                   "or text type can be kept.";
        // The first key column without integer or text affinity sets KeyWhy and stops the loop.
        break;
      }
      forms.push_back(TKeyForm::SqliteExact);
    }
    // KeyForms is padded with Equal, so it always has as many entries as Keys, even when KeyWhy is
    // set.
    forms.resize(keys.size(), TKeyForm::Equal);
    S.KeyForms = forms;
  }
};

}  // namespace

TWriteShape DecideWriteShape(const TShapeInput& In) {
  TDecider d(In);
  d.Decide();
  TWriteShape& s = d.S;
  const size_t n = In.Cols.size();
  s.FieldReadOnly.assign(n, 0);
  // Columns can be judged writable only when a table was decided.
  const std::vector<char>* writable = s.TableWhy.empty() ? &s.Writable : nullptr;
  // A TargetTable that names no table leaves the other tables' columns as they are.
  TWriteShape withoutTarget;
  // When only TargetTable failed, a decision without it still marks which columns of other tables
  // are read-only. TableWhy of the result stays as the refusal.
  if (writable == nullptr && !In.TargetTable.empty() && In.Text.Why.empty()) {
    TShapeInput in = In;
    in.TargetTable.clear();
    TDecider e(in);
    e.Decide();
    if (e.S.TableWhy.empty()) {
      withoutTarget = e.S;
      writable = &withoutTarget.Writable;
    }
  }
  // Else a join without one target is read-only whole; otherwise a column of no table is.
  const bool join = In.Text.Why.empty() && In.Text.From.size() > 1;
  for (size_t i = 0; i < n; ++i)
    s.FieldReadOnly[i] = writable != nullptr ? !(*writable)[i] : join || In.Cols[i].Table.empty();
  return s;
}

// ---- routing

TRowRoute RouteRowOperation(const TRouteFacts& F) {
  // A driver not marked trusted or capable always gets generated statements. Any Op not listed
  // below also gets them.
  if (!F.DriverTrusted || !F.Capable) return TRowRoute::Generated;
  // A refresh only reads: any cursor that sees other users' changes answers it.
  if (F.Op == 4) return F.LiveCursor && F.CursorRow ? TRowRoute::Driver : TRowRoute::Generated;
  // The driver writes the one table of its cursor, on a cursor that can write.
  if (!F.CursorWritable || !F.OneTable || F.DriverReadOnly) return TRowRoute::Generated;
  switch (F.Op) {
    case 8:  // a bulk add writes every row of the set; a row the driver added with long values it cannot read back
      // The driver adds rows only for a row set of one, with no long columns, every column
      // bindable and none left out.
      return F.RowSetOfOne && !F.LongColumns && !F.Unbindable && !F.LeavesOut ? TRowRoute::Driver : TRowRoute::Generated;
    case 1:  // the driver leaves out a bound column marked so, nothing else
      // Left-out columns are allowed only when all of them are plain ones.
      return F.CursorRow && !F.Unbindable && (!F.LeavesOut || F.LeavesOutOnlyPlain) ? TRowRoute::Driver
                                                                                    : TRowRoute::Generated;
    case 2:  // after its own delete the driver shows the deleted row's long values on the next
      return F.CursorRow && !F.LongColumns ? TRowRoute::Driver : TRowRoute::Generated;
    default: return TRowRoute::Generated;
  }
}
