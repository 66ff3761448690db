#pragma once
// Which rows of a result a write may change, decided from two sources that must agree: the
// statement's own text, read at its top level, and the driver's description of each column.
// A shape not proven from both is no target of a write. And which way a row operation goes:
// the driver's own operation or a generated statement. Pure functions over what the statement
// gathers (THstmt, oclstmtpos.cpp), so that each decision is made in one place.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlscan.h"

// One part of a name as the text writes it.
struct TSqlName {
  std::string Text;  // quotes taken off
  bool Quoted = false;
};
using TSqlNameParts = std::vector<TSqlName>;

// One table instance of the outer FROM clause.
struct TFromItem {
  TSqlNameParts Name;  // the table as written; empty for a derived table, a function or VALUES
  TSqlName Alias;      // Text empty: none
  bool Table = false;  // a table (or view) whose columns keep their names
};

enum class TItemKind { Column, Star, Other };

// One item of the outer select list.
struct TSelectItem {
  TItemKind Kind = TItemKind::Other;
  // Column: what qualifies it (none, an alias or a table name); Star: the instance it stands for
  // (none: every one).
  TSqlNameParts Qualifier;
  TSqlName Column;         // Column
  bool Labelled = false;   // Column: given a label of its own
};

struct TSelectText {
  // Empty when the text is one SELECT whose shape a write may go through; else the rule it
  // breaks, as "combines SELECTs with UNION".
  std::string Why;
  std::vector<TSelectItem> Items;
  std::vector<TFromItem> From;
};

TSelectText ReadSelectText(std::string_view Sql, const TSqlDialect& Dialect);

// How the database compares names, and how a generated statement writes one.
struct TNameRules {
  enum TFold { None, Upper, Lower };
  TFold Unquoted = None;        // an unquoted name is folded so
  bool UnquotedCaseless = false;
  bool QuotedCaseless = false;
  char Quote = '"';             // 0: the driver names none
  // A name as written in the text names the one the driver describes.
  bool Names(const TSqlName& Written, const std::string& Described) const;
  // Two names that the driver describes are one.
  bool Same(const std::string& A, const std::string& B) const;
  // Two names as written are one.
  bool SameWritten(const TSqlName& A, const TSqlName& B) const;
  // The name as the database keeps it.
  std::string Stored(const TSqlName& Written) const;
  // The name in quotes, embedded quotes doubled (EODBCLibrary when the driver has no quote).
  std::string QuoteName(const std::string& Name) const;
};

// A result column as the driver describes it.
struct TColumnDesc {
  std::string Label, Table, Schema, Catalog, Column, TypeName;
  bool ReadAsDouble = false;  // a decimal of more digits than a double holds, read into one
};

struct TTableName {
  std::string Catalog, Schema, Table;
};

// How a generated statement finds a key column's value.
enum class TKeyForm {
  Equal,         // k = ?
  SqliteExact,   // k = ? AND CAST(k AS TEXT) = ?, with the value's text: a stored value of another
                 // kind never matches
  AsDouble       // CAST(k AS DOUBLE PRECISION) = ?: a decimal read into a double
};

struct TShapeInput {
  TSelectText Text;
  std::vector<TColumnDesc> Cols;
  TNameRules Rules;
  std::string TargetTable;     // as the caller set it, trimmed
  std::vector<int> KeyGiven;   // result columns (1-based) the caller made the key
  // The key columns of a table (the driver's best row identifier, else its primary key).
  std::function<std::vector<std::string>(const TTableName&)> KeysOf;
  // SQLite: the declared type decides how a stored key compares.
  bool SqliteKeys = false;
};

struct TWriteShape {
  // Empty when the target is proven; else the refusal, starting "Unable to determine table name:".
  std::string TableWhy;
  TTableName Target;
  int Instances = 0;             // table instances of the FROM clause
  std::vector<char> Writable;    // per column: a plain column of the target instance
  // Per column: a value given to it can never be written, whatever the target: a column of
  // another table or of none. Where the target is not proven: every column of a join, else a
  // column the driver names no table for.
  std::vector<char> FieldReadOnly;
  std::vector<std::string> Names;  // per writable column: its name in the table
  std::vector<int> Keys;         // the key columns in column order (1-based)
  std::vector<TKeyForm> KeyForms;  // per column of Keys
  std::string KeyWhy;            // empty when Keys is the target's whole key
};

TWriteShape DecideWriteShape(const TShapeInput& In);

// SQLite's affinity of a declared type: 'I'nteger, 'T'ext, 'B'lob (or none), 'R'eal, 'N'umeric.
char SqliteAffinity(std::string_view DeclaredType);

// ---- routing

enum class TRowRoute { Driver, Generated };

struct TRouteFacts {
  uint16_t Op = 0;               // 1 update, 2 delete, 4 refresh, 8 insert
  bool DriverTrusted = false;    // the driver's own row operations were seen to be right
  bool Capable = false;          // the cursor offers the operation (SkipByPosition not set)
  bool CursorRow = false;        // row 1's buffers are the cursor's copy of the row
  bool CursorWritable = false;   // the cursor's concurrency is not read-only
  bool LiveCursor = false;       // keyset-driven or dynamic: it sees other users' changes
  bool OneTable = false;         // the target is proven and the only table of the FROM clause
  bool RowSetOfOne = false;
  bool LongColumns = false;      // the result has long columns
  bool Unbindable = false;       // a column the library holds no value for
  // Insert and update: a column written that the driver calls read-only; delete: any such column.
  bool DriverReadOnly = false;
  bool LeavesOut = false;         // the write leaves a column out
  bool LeavesOutOnlyPlain = false;  // ... and each one left out is a column of the target the driver leaves alone when marked
};

TRowRoute RouteRowOperation(const TRouteFacts& F);
