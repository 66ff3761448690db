// The statement component: positioned row operations. A row of the result is inserted,
// updated, deleted or re-read through the driver's SQLBulkOperations / SQLSetPos where the
// driver does that right, otherwise through a generated statement on one of the auxiliary
// statements. What a write may change is decided once per result (DecideWriteShape): the
// statement's text and the driver's description of each column must agree on one table, its
// columns and its key, or the result is written through by nobody.
//
// What the drivers here do (and why the choices below):
// - SQLite's driver writes columns marked SQL_COLUMN_IGNORE anyway, writes long values empty
//   and timestamps cut to the minute, and reports success with an untouched row status for a
//   row that is gone; its positioned refresh returns the stale snapshot of its static cursor.
//   It calls every column updatable, expressions included, but names no table for them. It
//   names a column's database as its catalog and no schema, gives a label as a column's base
//   name, names the underlying table for a view's, a derived table's or a CTE's column, and
//   reads 1.5 stored in an integer column as 1 (the text of the value says 1.5). It calls
//   names case-sensitive; SQLite compares them without case.
// - PostgreSQL's driver answers a changed or vanished row with SQLSTATE 01001 and changes
//   nothing; its positioned refresh loads the next row; on a read-only cursor its
//   SQLBulkOperations crashes. A long column bound without a buffer is left out of an update,
//   and so is a column marked SQL_COLUMN_IGNORE. It names the schema and the base column behind
//   a label, names a view as the table, and calls every column of a join read-only on a
//   scrolling cursor.
// So: SQLite's rows are changed by the generated statements only; PostgreSQL's driver writes
// only the one table of an updatable cursor, with no column left out (its update: none but a
// plain column) and no long column in an insert or delete; refreshes go through the generated
// SELECT unless the cursor is keyset-driven or dynamic; an untouched row status counts as "no
// row". Every name in a generated statement is quoted as the driver describes it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numbers.h"
#include "oclstmt.h"
#include "text.h"
#include "writeshape.h"

namespace {

// A value of no bytes still needs an address: a driver takes a null buffer for "not bound".
unsigned char EmptyValue[1] = {0};

// SQLColAttribute's text of a column; empty when the call fails.
std::string ColAttrText(SQLHSTMT H, int Col, SQLUSMALLINT Field) {
  char buf[1024] = {};
  SQLSMALLINT len = 0;
  const SQLRETURN rc =
      ODBCApi().SQLColAttribute(H, SQLUSMALLINT(Col), Field, buf, SQLSMALLINT(sizeof buf - 1), &len, nullptr);
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? Trim(buf) : std::string();
}

std::string Join(const std::vector<std::string>& Items, const char* Sep) {
  std::string s;
  for (const std::string& i : Items) {
    if (!s.empty()) s += Sep;
    s += i;
  }
  return s;
}

bool HasDiagState(SQLHSTMT H, const char* State) {
  for (SQLSMALLINT rec = 1; rec < 100; ++rec) {
    SQLCHAR state[16] = {}, msg[8];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    const SQLRETURN rc = ODBCApi().SQLGetDiagRec(SQL_HANDLE_STMT, H, rec, state, &native, msg, sizeof msg, &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
    if (std::strcmp(reinterpret_cast<char*>(state), State) == 0) return true;
  }
  return false;
}

const char* const kRowOneOnly = "Row operations change row 1 of the row set only.";
const char* const kNoKey = "Unable to determine primary columns:  set PrimaryCols property.";

// Key flags, kept per key column beside its value.
constexpr char kExact = 0;
constexpr char kInexact = 1;   // the value read is not the one stored: the row cannot be found by it
constexpr char kOwnValue = 2;  // a long value: the caller's copy of the row holds it
constexpr char kUnknown = 3;   // an inserted row whose stored key could not be learned
constexpr char kUnchecked = 4; // SQLite: an integer whose own text could not be asked for

// Runs Restore when the scope ends, also on an exception.
template <class F>
struct TAtExit {
  F Restore;
  ~TAtExit() { Restore(); }
};
template <class F>
TAtExit(F) -> TAtExit<F>;

// Closes an auxiliary read's cursor when the scope ends; a close that fails is no failure of what
// the read answered.
struct TCursorCloser {
  THstmt& Aux;
  ~TCursorCloser() {
    try {
      Aux.CloseCursor();
    } catch (...) {
    }
  }
};

bool IntegerCType(SQLSMALLINT T) {
  return T == SQL_C_SBIGINT || T == SQL_C_UBIGINT || T == SQL_C_SLONG || T == SQL_C_ULONG || T == SQL_C_SSHORT ||
         T == SQL_C_USHORT || T == SQL_C_STINYINT || T == SQL_C_UTINYINT;
}

// The decimal text of an integer element, as SQLite writes the value.
std::string IntegerText(const void* P, SQLSMALLINT CType) {
  switch (CType) {
    case SQL_C_UBIGINT: {
      uint64_t v;
      std::memcpy(&v, P, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_SBIGINT: {
      int64_t v;
      std::memcpy(&v, P, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_SLONG: {
      int32_t v;
      std::memcpy(&v, P, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_ULONG: {
      uint32_t v;
      std::memcpy(&v, P, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_SSHORT: {
      int16_t v;
      std::memcpy(&v, P, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_USHORT: {
      uint16_t v;
      std::memcpy(&v, P, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_STINYINT: return std::to_string(int(*static_cast<const signed char*>(P)));
    default: return std::to_string(unsigned(*static_cast<const unsigned char*>(P)));
  }
}

}  // namespace

struct THstmt::TRowOps {
  // Update, delete, refresh, insert, count, inserted key; created on first use, owned.
  std::unique_ptr<THstmt> Aux[6];
  // The generated text each prepared statement was built from (before OnStatement), and
  // whether OnStatement changed it.
  std::string AuxText[6];
  bool AuxRewritten[6] = {};
  // Runs the catalog functions of key detection.
  std::unique_ptr<THstmt> Catalog_;

  // What a write may change in this result, and the inputs it was decided with.
  bool Decided = false;
  std::string DecidedTarget;
  std::vector<int> DecidedKeys;
  TWriteShape Shape;
  TNameRules Rules;
  bool Postgres = false;
  std::vector<char> DriverReadOnly;  // the driver's own operations cannot write it
  std::string DisplayName, SqlName;  // the target as messages and as statements name it
  // SQLite: the table whose key column is its row id (an INTEGER PRIMARY KEY, which holds
  // integers only), as the catalog showed it; per column, that column of the target.
  TTableName AliasTable;
  std::string AliasColumn;
  std::vector<char> RowidAlias;

  // Row 1 as it was read: the values of the key of a generated statement.
  bool KeyValid = false;
  std::vector<std::vector<unsigned char>> KeyBytes;
  std::vector<SQLLEN> KeyInd;
  std::vector<char> KeyFlag;
  // The text of an integer key's value (SQLite's exact comparison), bound beside it.
  std::vector<std::string> KeyText;
  // The key columns of the keys kept beside the caller's rows (RowKeySize).
  std::vector<int> RowKeyCols;
  // Row 1's cells written since the fetch.
  std::vector<char> Written;
  // Row 1's buffers and the cursor's copy of the row agree. Not after an insert or a delete,
  // nor after a generated update or refresh, which the cursor does not see (PostgreSQL's driver
  // would call our own change a conflict): until the next fetch the row is changed by key. A
  // fetch brings the cursor's copy back, and with it the driver's check that it is current.
  bool CursorRow = true;
  // Row 1 is the fetched row as the driver gave it (no write since): its values can be asked
  // for again. Per column: 0 not asked, 1 asked (CursorText holds the answer), 2 the answer is
  // not to be had.
  bool FetchedRow = false;
  std::vector<char> CursorAsked;
  std::vector<std::string> CursorText;
  // The columns the next write leaves out, as its caller chose; the columns the last one sent.
  std::vector<char> LeaveOut;
  std::vector<char> Sent;
  // The statement that finds an inserted row by its row id (SQLite); empty: none can.
  bool KeyLookupBuilt = false;
  std::string KeyLookup;
  // Indicators set aside while the driver writes a row with columns left out.
  std::vector<std::pair<SQLLEN*, SQLLEN>> Applied;
};

void THstmt::TRowOpsDeleter::operator()(TRowOps* P) const { delete P; }

THstmt::TRowOps& THstmt::RowOps() {
  if (!FRowOps) FRowOps.reset(new TRowOps);
  return *FRowOps;
}

namespace {

int AuxIndex(uint16_t Op) {
  switch (Op) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 16: return 4;
    case 32: return 5;
    default: return 3;
  }
}

}  // namespace

// ---- state kept beside the column buffers

void THstmt::BeforeCellWrite(const TCell& Cell) {
  if (Cell.Row != 1) return;
  Cell.Col->Written = true;
  TRowOps& r = RowOps();
  if (!r.KeyValid) TakeKeyValues();
  if (r.Written.size() < FCols.size()) r.Written.resize(FCols.size(), 0);
  r.Written[Cell.Index] = 1;
  r.FetchedRow = false;
  // The value is the caller's now: a deferred read must not replace it.
  if (Cell.Col->IsLong) Cell.Col->Loaded = true;
}

void THstmt::ForgetKeyValues() {
  if (!FRowOps) return;
  TRowOps& r = *FRowOps;
  r.KeyValid = false;
  r.CursorRow = true;
  r.FetchedRow = true;
  std::fill(r.Written.begin(), r.Written.end(), 0);
  std::fill(r.CursorAsked.begin(), r.CursorAsked.end(), 0);
  std::fill(r.LeaveOut.begin(), r.LeaveOut.end(), 0);
}

bool THstmt::CursorValueText(size_t Index, std::string& Text) {
  TRowOps& r = RowOps();
  if (r.CursorAsked.size() < FCols.size()) {
    r.CursorAsked.resize(FCols.size(), 0);
    r.CursorText.resize(FCols.size());
  }
  if (r.CursorAsked[Index] == 0) {
    // The driver gives a column's value once per fetch: the answer is kept.
    r.CursorAsked[Index] = 2;
    char buf[128] = {};
    SQLLEN ind = 0;
    const SQLRETURN rc =
        ODBCApi().SQLGetData(FHandle, SQLUSMALLINT(Index + 1), SQL_C_CHAR, buf, SQLLEN(sizeof buf), &ind);
    if ((rc == SQL_SUCCESS || (rc == SQL_SUCCESS_WITH_INFO && ind >= 0 && ind < SQLLEN(sizeof buf))) && ind != SQL_NO_TOTAL) {
      r.CursorAsked[Index] = 1;
      r.CursorText[Index] = ind == SQL_NULL_DATA ? std::string() : std::string(buf, size_t(std::max<SQLLEN>(ind, 0)));
    }
  }
  Text = r.CursorText[Index];
  return r.CursorAsked[Index] == 1;
}

char THstmt::KeyCellFlag(size_t Index, int Row, const void* Value, SQLLEN Ind, bool FromCursor) {
  const TColRec& c = *FCols[Index];
  // A value read again in full does not fit the buffer the key is bound from.
  if (size_t(Row) <= c.HasFull.size() && c.HasFull[size_t(Row) - 1] != 0) return kInexact;
  if (Ind == SQL_NULL_DATA || !FLooseTypes || !IntegerCType(c.CType) || !FromCursor) return kExact;
  const TRowOps& r = RowOps();
  if (Index < r.RowidAlias.size() && r.RowidAlias[Index]) return kExact;
  // SQLite reads a number of another kind in an integer column as an integer (1.5 as 1): the
  // value's own text tells. Only the row under the cursor, as fetched, can be asked (in a row
  // set of several rows the driver answers for another).
  std::string text;
  if (Row != 1 || FRowArraySize != 1 || !r.FetchedRow || !CursorValueText(Index, text)) return kUnchecked;
  return text == IntegerText(Value, c.CType) ? kExact : kInexact;
}

void THstmt::TakeKeyValues() {
  TRowOps& r = RowOps();
  const size_t n = FCols.size();
  r.KeyBytes.resize(n);
  r.KeyInd.assign(n, SQL_NULL_DATA);
  r.KeyFlag.assign(n, kExact);
  for (size_t i = 0; i < n; ++i) {
    TColRec& c = *FCols[i];
    std::vector<unsigned char>& bytes = r.KeyBytes[i];
    bytes.clear();
    if (c.IsLong) {
      const SQLLEN ind = c.Ind[0];
      const auto* p = static_cast<const unsigned char*>(c.Stream->Memory());
      bytes.assign(p, p + (ind >= 0 && p != nullptr ? size_t(c.Stream->Size()) : 0));
      r.KeyInd[i] = ind < 0 ? ind : SQLLEN(bytes.size());
      // A deferred value not read: not known.
      if (!c.Loaded) r.KeyFlag[i] = kInexact;
      continue;
    }
    TCell cell;
    if (!FindCell(int(i) + 1, 1, cell) || cell.Value == nullptr) continue;
    const auto* p = static_cast<const unsigned char*>(cell.Value);
    bytes.assign(p, p + cell.Capacity);
    r.KeyInd[i] = *cell.Ind;
    // Right after the fetch the values are the driver's; after that, the caller's or ours.
    r.KeyFlag[i] = KeyCellFlag(i, 1, cell.Value, *cell.Ind, r.FetchedRow);
  }
  r.KeyValid = true;
}

// ---- keys kept beside a caller's copy of a row
//
// Per key column, in column order: the indicator, a flag byte, then the element's bytes (none
// for a long column, whose value the caller's copy of the row holds).

namespace {
constexpr size_t kKeyHead = 2 * sizeof(SQLLEN);
}

size_t THstmt::RowKeySize() {
  Trace(1, "THstmt.RowKeySize");
  DetectPrimaryCols();
  TRowOps& r = RowOps();
  r.RowKeyCols = KeyColumns();
  size_t n = 0;
  for (int k : r.RowKeyCols) n += kKeyHead + (FCols[size_t(k) - 1]->IsLong ? 0 : FCols[size_t(k) - 1]->ElemSize);
  return n;
}

void THstmt::TakeRowKey(int Row, void* Dest) {
  unsigned char* p = static_cast<unsigned char*>(Dest);
  for (int k : RowOps().RowKeyCols) {
    TColRec& c = *FCols[size_t(k) - 1];
    SQLLEN ind = SQL_NULL_DATA;
    char flag = c.IsLong ? kOwnValue : kInexact;
    TCell cell;
    if (!c.IsLong && FindCell(k, Row, cell) && cell.Value != nullptr) {
      ind = *cell.Ind;
      std::memcpy(p + kKeyHead, cell.Value, c.ElemSize);
      // Row 1 written since the fetch holds what a refresh read back by the exact key.
      flag = KeyCellFlag(size_t(k) - 1, Row, cell.Value, ind, Row != 1 || RowOps().FetchedRow);
    }
    std::memcpy(p, &ind, sizeof ind);
    p[sizeof(SQLLEN)] = static_cast<unsigned char>(flag);
    p += kKeyHead + (c.IsLong ? 0 : c.ElemSize);
  }
}

void THstmt::TakeWrittenKey(const void* Old, void* Dest) {
  TRowOps& r = RowOps();
  const auto* from = static_cast<const unsigned char*>(Old);
  auto* p = static_cast<unsigned char*>(Dest);
  for (int k : r.RowKeyCols) {
    const size_t i = size_t(k) - 1;
    TColRec& c = *FCols[i];
    const size_t size = kKeyHead + (c.IsLong ? 0 : c.ElemSize);
    if (from == nullptr) {
      // Inserted: the key the database stored, as learned after the insert.
      const SQLLEN ind = i < r.KeyInd.size() ? r.KeyInd[i] : SQL_NULL_DATA;
      char flag = i < r.KeyFlag.size() ? r.KeyFlag[i] : kUnknown;
      if (c.IsLong && flag == kExact) {
        // The caller's copy of the row holds the value sent: it is the key where the database
        // stored that.
        const auto* m = static_cast<const unsigned char*>(c.Stream->Memory());
        const size_t len = m != nullptr && c.Ind[0] >= 0 ? size_t(c.Stream->Size()) : 0;
        const bool same = ind == (c.Ind[0] < 0 ? c.Ind[0] : SQLLEN(len)) && r.KeyBytes[i].size() == len &&
                          (len == 0 || std::memcmp(m, r.KeyBytes[i].data(), len) == 0);
        flag = same ? kOwnValue : kUnknown;
      }
      std::memcpy(p, &ind, sizeof ind);
      p[sizeof(SQLLEN)] = static_cast<unsigned char>(flag);
      if (!c.IsLong) {
        std::memset(p + kKeyHead, 0, c.ElemSize);
        if (i < r.KeyBytes.size()) std::memcpy(p + kKeyHead, r.KeyBytes[i].data(), std::min(r.KeyBytes[i].size(), c.ElemSize));
      }
    } else if (i < r.Sent.size() && r.Sent[i] && !c.IsLong) {
      // The value sent is the row's value now.
      const SQLLEN ind = c.Ind[0];
      std::memcpy(p, &ind, sizeof ind);
      p[sizeof(SQLLEN)] = kExact;
      std::memcpy(p + kKeyHead, c.Buffer.get(), c.ElemSize);
    } else if (from != p) {
      std::memmove(p, from, size);
    }
    if (from != nullptr) from += size;
    p += size;
  }
}

void THstmt::UseRowKey(const void* Src) {
  TRowOps& r = RowOps();
  DetectPrimaryCols();
  if (KeyColumns() != r.RowKeyCols)
    throw EODBCLibrary("The key columns changed since the rows were read; open the data set again.");
  if (!r.KeyValid) TakeKeyValues();
  const auto* p = static_cast<const unsigned char*>(Src);
  for (int k : r.RowKeyCols) {
    const size_t i = size_t(k) - 1;
    TColRec& c = *FCols[i];
    SQLLEN ind = 0;
    std::memcpy(&ind, p, sizeof ind);
    const char flag = char(p[sizeof(SQLLEN)]);
    // A long value is the one the caller's copy of the row put into the stream.
    if (flag != kOwnValue) {
      r.KeyInd[i] = ind;
      r.KeyFlag[i] = flag;
      if (!c.IsLong) r.KeyBytes[i].assign(p + kKeyHead, p + kKeyHead + c.ElemSize);
    } else if (r.KeyFlag[i] == kInexact && c.Loaded) {
      r.KeyFlag[i] = kExact;
    }
    p += kKeyHead + (c.IsLong ? 0 : c.ElemSize);
  }
}

bool THstmt::DecimalReadAsDouble(const TColRec& C) const {
  return !FLooseTypes && (C.SQLType == SQL_NUMERIC || C.SQLType == SQL_DECIMAL) && C.CType == SQL_C_DOUBLE &&
         C.ColumnSize > 15;
}

void THstmt::KeepKeyValues() {
  Trace(1, "THstmt.KeepKeyValues");
  Init();
  BindCols();
  // The caller's values stand for the row: none is the cursor's to ask for again.
  RowOps().FetchedRow = false;
  TakeKeyValues();
  ForgetWritten();
}

void THstmt::ChangeByKey() { RowOps().CursorRow = false; }

bool THstmt::RowByCursor() const { return !FRowOps || FRowOps->CursorRow; }

void THstmt::ForgetLeaveOut() {
  if (FRowOps) std::fill(FRowOps->LeaveOut.begin(), FRowOps->LeaveOut.end(), 0);
}

void THstmt::NoteSent(const std::vector<int>& Cols) {
  TRowOps& r = RowOps();
  r.Sent.assign(FCols.size(), 0);
  for (int c : Cols) r.Sent[size_t(c) - 1] = 1;
}

void THstmt::LeaveOutOfWrite(int Col) {
  TRowOps& r = RowOps();
  if (Col < 1 || size_t(Col) > FCols.size()) return;
  if (r.LeaveOut.size() < FCols.size()) r.LeaveOut.resize(FCols.size(), 0);
  r.LeaveOut[size_t(Col) - 1] = 1;
}

void THstmt::ReleaseAuxStatements() {
  if (!FRowOps) return;
  TRowOps& r = *FRowOps;
  // Their parameters point into the column buffers about to be freed: dropped first.
  for (auto& aux : r.Aux) {
    if (!aux) continue;
    if (aux->Allocated()) {
      try {
        aux->Close();
      } catch (...) {
        ::TerminateSilently(aux.get());
      }
    }
    aux->SetPrepared(false);
  }
  r.Decided = false;
  r.Shape = TWriteShape{};
  r.AliasTable = TTableName{};
  r.AliasColumn.clear();
  r.RowidAlias.clear();
  r.DriverReadOnly.clear();
  r.KeyValid = false;
  r.KeyBytes.clear();
  r.KeyInd.clear();
  r.KeyFlag.clear();
  r.Written.clear();
  r.CursorAsked.clear();
  r.LeaveOut.clear();
  r.Sent.clear();
  r.KeyLookupBuilt = false;
  r.FetchedRow = false;
}

void THstmt::UnprepareAuxStatements() {
  Trace(1, "THstmt.UnprepareAuxStatements");
  if (!FRowOps) return;
  for (auto& aux : FRowOps->Aux)
    if (aux) aux->SetPrepared(false);
}

void THstmt::SetSkipByPosition(bool Value) {
  FSkipByPosition = Value;
  UnprepareAuxStatements();
}

void THstmt::SetSkipByCursor(bool Value) {
  FSkipByCursor = Value;
  UnprepareAuxStatements();
}

THstmt& THstmt::AuxStatement(TGenOp Op, std::string Text, const std::string& Suffix) {
  TRowOps& r = RowOps();
  const int idx = AuxIndex(Op);
  std::unique_ptr<THstmt>& aux = r.Aux[idx];
  if (!aux) {
    aux = std::make_unique<THstmt>(nullptr);
    // The generated text holds no parameter tokens; a quoted name may hold a colon.
    aux->SetSQLParsing(false);
  }
  if (aux->hDbc() != hDbc()) aux->SetHdbc(hDbc());
  aux->SetBlobSize(FBlobSize);
  // Kept prepared while the same text would be built (a rewrite by OnStatement stays).
  if (!aux->Prepared() || r.AuxText[idx] != Text) {
    r.AuxText[idx] = Text;
    std::string text = Text;
    if (OnStatement && Op != goCount && Op != goKeyLookup) CallHandler(this, OnStatement, this, uint16_t(Op), text);
    r.AuxRewritten[idx] = text != Text;
    // What the library adds after the handler is seen only on the text it built.
    if (!r.AuxRewritten[idx]) text += Suffix;
    aux->SetSQL(text);
    aux->Prepare();
  }
  return *aux;
}

void* THstmt::LongWriteBuffer(TColRec& C) {
  void* p = C.Stream->Memory();
  return p != nullptr ? p : EmptyValue;
}

// ---- small public parts

uint16_t* THstmt::RowFlags(int Row) {
  Trace(1, "THstmt.RowFlags");
  if (!FRowFlags || Row < 1 || size_t(Row) > FRowArraySize) return nullptr;
  return &FRowFlags[size_t(Row) - 1];
}

std::string THstmt::CursorName() {
  Trace(1, "THstmt.CursorName");
  Init();
  char buf[256] = {};
  SQLSMALLINT len = 0;
  Check(ODBCApi().SQLGetCursorName(FHandle, reinterpret_cast<SQLCHAR*>(buf), SQLSMALLINT(sizeof buf), &len));
  buf[sizeof buf - 1] = 0;
  return buf;
}

void THstmt::RunCatalog(const std::function<SQLRETURN(SQLHSTMT)>& Call) {
  Trace(1, "THstmt.RunCatalog");
  FResultLost = false;
  Close();
  Check(Call(FHandle));
  ODBCApi().SQLSetStmtAttr(FHandle, SQL_ATTR_ROWS_FETCHED_PTR, &FRowsFetched, 0);
  FExecuted = true;
}

void THstmt::SetColBytes(int Col, int Row, const void* Data, SQLLEN Length) {
  Trace(1, "THstmt.SetColBytes");
  TCell cell;
  if (!FindCell(Col, Row, cell)) return;
  TColRec& c = *cell.Col;
  if (Length < 0 && Length != SQL_NULL_DATA)
    throw EODBCLibrary("Invalid length " + std::to_string(Length) + " for column " + c.Name + ".");
  const size_t n = Length > 0 ? size_t(Length) : 0;
  if (!c.IsLong) {
    const bool text = c.CType == SQL_C_CHAR;
    const bool binary = c.CType == SQL_C_BINARY;
    const bool fits = c.Buffer && (text ? n + 1 <= c.ElemSize : binary ? n <= c.ElemSize : n == c.ElemSize);
    if (Length != SQL_NULL_DATA && !fits)
      throw EODBCLibrary("Value too long for column " + c.Name + ".");
    if (Length != SQL_NULL_DATA) CheckDateBytes(c, Data);
  }
  BeforeCellWrite(cell);
  PutCellBytes(c, Row, Data, Length);
}

// ---- dispatch

void THstmt::CheckRowOne(int Row) const {
  if (Row != 1) throw EODBCLibrary(kRowOneOnly);
}

void THstmt::Dispatch(TGenOp Op, const TConfirmEvent& Confirm, const char* Question) {
  CheckNotBusy("A row operation");
  CheckResultKept();
  Init();
  BindCols();
  // The confirm and statement events run in the middle of the operation (CheckNotBusy).
  const TLiveGuard alive(this);
  FBusyWith = "a row operation";
  TAtExit idle{[this, &alive] {
    if (!alive) return;
    FBusyWith = nullptr;
    // The columns a caller left out are this write's only, whatever becomes of it.
    ForgetLeaveOut();
  }};
  const bool rowSet = FRowSetSize > 1 && FRowsFetched >= 1;
  // The generated statements read row 1's buffers and a bulk add writes every row of the set:
  // a flag on another row would change the wrong row.
  if (rowSet)
    for (size_t r = 2; r <= FRowArraySize; ++r)
      if (RowOperation(int(r)) != 0) throw EODBCLibrary(kRowOneOnly);
  if (Confirm && !CallHandler(this, Confirm, this, std::string(Question))) return;
  CheckUsable("The row operation");
  if (rowSet && RowOperation(1) != Op) return;
  switch (Op) {
    case goInsert: InsertRow(); break;
    case goUpdate: UpdateRow(1); break;
    case goDelete: DeleteRow(1); break;
    case goRefresh: RefreshRow(1); break;
    case goCount:
    case goKeyLookup: break;  // no row operations of their own
  }
}

void THstmt::DoInsert() {
  Trace(1, "THstmt.DoInsert");
  Dispatch(goInsert, OnInsert, "Insert row(s)?");
}

void THstmt::DoUpdate() {
  Trace(1, "THstmt.DoUpdate");
  Dispatch(goUpdate, OnUpdate, "Update row(s)?");
}

void THstmt::DoDelete() {
  Trace(1, "THstmt.DoDelete");
  Dispatch(goDelete, OnDelete, "Delete row(s)?");
}

void THstmt::DoRefresh() {
  Trace(1, "THstmt.DoRefresh");
  Dispatch(goRefresh, OnRefresh, "Refresh row(s)?");
}

// ---- what a write may change

const TWriteShape& THstmt::WriteShape() {
  Init();
  BindCols();
  TRowOps& r = RowOps();
  const std::string target = Trim(FTargetTable);
  std::vector<int> given;
  for (size_t i = 0; i < FCols.size(); ++i)
    if (FCols[i]->IsPrimary) given.push_back(int(i) + 1);
  if (r.Decided && r.DecidedTarget == target && r.DecidedKeys == given) return r.Shape;

  const size_t n = FCols.size();
  THdbc* dbc = hDbc();
  r.Postgres = dbc != nullptr && UpperCase(dbc->GetInfoString(SQL_DBMS_NAME)).find("POSTGRES") != std::string::npos;
  TShapeInput in;
  in.Rules.Quote = 0;
  if (dbc != nullptr) {
    const std::string quote = Trim(dbc->GetInfoString(SQL_IDENTIFIER_QUOTE_CHAR));
    in.Rules.Quote = quote.size() == 1 ? quote[0] : 0;
  }
  if (FLooseTypes) {
    // SQLite compares names without case, quoted or not, whatever its driver says.
    in.Rules.UnquotedCaseless = in.Rules.QuotedCaseless = true;
  } else if (dbc != nullptr) {
    const auto rule = [&](SQLUSMALLINT Info, bool& Caseless) {
      SQLUSMALLINT v = 0;
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(ODBCApi().SQLGetInfo(dbc->Handle(), Info, &v, sizeof v, &len))) v = SQL_IC_SENSITIVE;
      Caseless = v == SQL_IC_MIXED;
      return v;
    };
    const SQLUSMALLINT unquoted = rule(SQL_IDENTIFIER_CASE, in.Rules.UnquotedCaseless);
    in.Rules.Unquoted = unquoted == SQL_IC_UPPER ? TNameRules::Upper : unquoted == SQL_IC_LOWER ? TNameRules::Lower : TNameRules::None;
    rule(SQL_QUOTED_IDENTIFIER_CASE, in.Rules.QuotedCaseless);
  }
  in.Text = ReadSelectText(FSQL, FLooseTypes ? TSqlDialect::SQLite() : r.Postgres ? TSqlDialect::PostgreSQL() : TSqlDialect{});
  in.TargetTable = target;
  in.KeyGiven = given;
  in.SqliteKeys = FLooseTypes;
  in.Cols.resize(n);
  r.DriverReadOnly.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const int col = int(i) + 1;
    TColumnDesc& d = in.Cols[i];
    d.Label = FCols[i]->Name;
    d.Table = ColAttrText(FHandle, col, SQL_DESC_BASE_TABLE_NAME);
    if (d.Table.empty()) d.Table = ColAttrText(FHandle, col, SQL_DESC_TABLE_NAME);
    if (!d.Table.empty()) {
      d.Schema = ColAttrText(FHandle, col, SQL_DESC_SCHEMA_NAME);
      d.Catalog = ColAttrText(FHandle, col, SQL_DESC_CATALOG_NAME);
    }
    d.Column = ColAttrText(FHandle, col, SQL_DESC_BASE_COLUMN_NAME);
    d.TypeName = ColAttrText(FHandle, col, SQL_DESC_TYPE_NAME);
    d.ReadAsDouble = DecimalReadAsDouble(*FCols[i]);
    SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
    if (!Judge(ODBCApi().SQLColAttribute(FHandle, SQLUSMALLINT(col), SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable)))
      updatable = SQL_ATTR_READWRITE_UNKNOWN;
    r.DriverReadOnly[i] = updatable == SQL_ATTR_READONLY;
  }
  in.KeysOf = [this](const TTableName& T) { return CatalogKey(T); };
  TWriteShape shape = DecideWriteShape(in);
  r.Rules = in.Rules;
  r.Shape = std::move(shape);
  const TTableName& t = r.Shape.Target;
  // The schema where there are schemas, else the database (SQLite's attached one).
  const std::string qualifier = !t.Schema.empty() ? t.Schema : t.Catalog;
  r.DisplayName = (qualifier.empty() ? "" : qualifier + ".") + t.Table;
  r.SqlName.clear();
  if (r.Shape.TableWhy.empty())
    r.SqlName = (qualifier.empty() ? "" : r.Rules.QuoteName(qualifier) + ".") + r.Rules.QuoteName(t.Table);
  r.RowidAlias.assign(n, 0);
  for (int k : r.Shape.Keys) {
    const size_t i = size_t(k) - 1;
    r.RowidAlias[i] = FLooseTypes && r.Shape.TableWhy.empty() && r.Shape.Keys.size() == 1 &&
                      SameText(in.Cols[i].TypeName, "INTEGER") && SameText(r.Shape.Names[i], r.AliasColumn) &&
                      SameText(t.Table, r.AliasTable.Table) && SameText(t.Catalog, r.AliasTable.Catalog);
  }
  r.Decided = true;
  r.DecidedTarget = target;
  r.DecidedKeys = given;
  return r.Shape;
}

std::vector<std::string> THstmt::CatalogKey(const TTableName& T) {
  TRowOps& r = RowOps();
  if (!r.Catalog_) r.Catalog_ = std::make_unique<THstmt>(nullptr);
  THstmt& cat = *r.Catalog_;
  if (cat.hDbc() != hDbc()) cat.SetHdbc(hDbc());
  const auto arg = [](const std::string& S) {
    return S.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
  };
  const auto len = [](const std::string& S) { return S.empty() ? SQLSMALLINT(0) : SQLSMALLINT(S.size()); };
  TAtExit release{[&cat] {
    try {
      cat.Close();
    } catch (...) {
      ::TerminateSilently(&cat);
    }
  }};
  std::vector<std::string> names;
  bool rowid = false;
  cat.RunCatalog([&](SQLHSTMT H) {
    return ODBCApi().SQLSpecialColumns(H, SQL_BEST_ROWID, arg(T.Catalog), len(T.Catalog), arg(T.Schema), len(T.Schema),
                                       arg(T.Table), len(T.Table), SQL_SCOPE_CURROW, SQL_NULLABLE);
  });
  while (cat.FetchNext()) {
    if (cat.ColSmallint(8) != SQL_PC_PSEUDO)
      names.push_back(cat.ColString(2));
    else
      rowid = true;
  }
  if (names.empty()) {
    cat.RunCatalog([&](SQLHSTMT H) {
      return ODBCApi().SQLPrimaryKeys(H, arg(T.Catalog), len(T.Catalog), arg(T.Schema), len(T.Schema), arg(T.Table),
                                      len(T.Table));
    });
    while (cat.FetchNext()) names.push_back(cat.ColString(4));
    // SQLite names its row id where the table has one; a primary key of one column beside it is
    // that row id when its type is INTEGER.
    if (FLooseTypes && rowid && names.size() == 1) {
      r.AliasTable = T;
      r.AliasColumn = names[0];
    }
  }
  return names;
}

void THstmt::CheckTarget() {
  const TWriteShape& s = WriteShape();
  if (!s.TableWhy.empty()) throw EODBCLibrary(s.TableWhy);
}

std::string THstmt::TargetTableName() {
  Trace(1, "THstmt.TargetTableName");
  Init();
  BindCols();
  const std::string given = Trim(FTargetTable);
  if (!given.empty()) return given;
  CheckTarget();
  return RowOps().DisplayName;
}

void THstmt::DetectPrimaryCols() {
  Trace(1, "THstmt.DetectPrimaryCols");
  Init();
  BindCols();
  for (const auto& c : FCols)
    if (c->IsPrimary) return;
  CheckTarget();
  const TWriteShape& s = WriteShape();
  // A key the driver names that the result does not hold is an error; none at all is not.
  if (s.Keys.empty() && s.KeyWhy != kNoKey) throw EODBCLibrary(s.KeyWhy);
  const std::vector<int> keys = s.Keys;
  for (int c : keys) FCols[size_t(c) - 1]->IsPrimary = true;
}

std::vector<int> THstmt::KeyColumns() {
  const TWriteShape& s = WriteShape();
  return s.TableWhy.empty() ? s.Keys : std::vector<int>{};
}

std::string THstmt::PrimaryWhere() {
  Trace(1, "THstmt.PrimaryWhere");
  DetectPrimaryCols();
  const TWriteShape& s = WriteShape();
  if (s.Keys.empty()) throw EODBCLibrary(s.KeyWhy.empty() ? std::string(kNoKey) : s.KeyWhy);
  const TRowOps& r = RowOps();
  std::vector<std::string> parts;
  for (size_t k = 0; k < s.Keys.size(); ++k) {
    const std::string name = r.Rules.QuoteName(s.Names[size_t(s.Keys[k]) - 1]);
    switch (s.KeyForms[k]) {
      case TKeyForm::AsDouble:
        // Read into a double, the decimal is found as the double it was read as; a second row
        // that reads the same is caught by the count of rows the statement changes.
        parts.push_back("CAST(" + name + " AS DOUBLE PRECISION) = ?");
        break;
      case TKeyForm::SqliteExact: parts.push_back(name + " = ? AND CAST(" + name + " AS TEXT) = ?"); break;
      case TKeyForm::Equal: parts.push_back(name + " = ?"); break;
    }
  }
  return Join(parts, " AND ");
}

std::string THstmt::PrimaryColNames() {
  Trace(1, "THstmt.PrimaryColNames");
  DetectPrimaryCols();
  std::string s;
  for (int c : KeyColumns()) s += FCols[size_t(c) - 1]->Name + ";";
  return s;
}

bool THstmt::ColReadOnly(int Col) {
  Init();
  BindCols();
  if (Col < 1 || size_t(Col) > FCols.size()) return true;
  return WriteShape().FieldReadOnly[size_t(Col) - 1] != 0;
}

std::string THstmt::ColBaseName(int Col) {
  try {
    if (Col < 1 || size_t(Col) > FCols.size()) return std::string();
    const TWriteShape& s = WriteShape();
    return s.TableWhy.empty() ? s.Names[size_t(Col) - 1] : std::string();
  } catch (const Exception&) {
    return std::string();
  }
}

// ---- the columns of one write

std::vector<int> THstmt::WriteColumns(TGenOp Op) {
  const TWriteShape& s = WriteShape();
  TRowOps& r = RowOps();
  const size_t n = FCols.size();
  if (r.Written.size() < n) r.Written.resize(n, 0);
  if (r.LeaveOut.size() < n) r.LeaveOut.resize(n, 0);
  std::vector<int> cols;
  if (Op != goInsert && Op != goUpdate) return cols;
  for (size_t i = 0; i < n; ++i) {
    const TColRec& c = *FCols[i];
    if (!c.IsLong && !c.Buffer) continue;  // a value the library cannot hold
    if (c.Ind[0] == SQL_COLUMN_IGNORE || r.LeaveOut[i]) continue;
    if (!s.Writable[i]) {
      // A value the caller gave a column that cannot be written is never dropped silently.
      if (r.Written[i] && !(Op == goInsert && c.Ind[0] == SQL_NULL_DATA))
        throw EODBCLibrary("Column " + c.Name + " cannot be written: it is not a column of table " + r.DisplayName + ".");
      continue;
    }
    // A long value not read for this row (deferred, or a larger row set) would be written
    // empty or stale.
    if (c.IsLong && !r.Written[i] && !(FRowArraySize == 1 && c.Loaded)) continue;
    // An update writes only what the caller wrote since the row was read: a value read
    // inexactly (a decimal beyond a double, a timestamp's microseconds) is never written back.
    if (Op == goUpdate && !c.Written) continue;
    cols.push_back(int(i) + 1);
  }
  // One column of the table is written once: result columns of it must agree.
  for (size_t a = 0; a < cols.size(); ++a) {
    const size_t i = size_t(cols[a]) - 1;
    for (size_t j = 0; j < n; ++j) {
      if (j == i || !s.Writable[j] || !r.Rules.Same(s.Names[i], s.Names[j])) continue;
      if (FCols[j]->Ind[0] == SQL_COLUMN_IGNORE && !r.LeaveOut[j]) continue;
      if (!SameCellValue(i, j))
        throw EODBCLibrary("Columns " + FCols[std::min(i, j)]->Name + " and " + FCols[std::max(i, j)]->Name +
                           " are one column of table " + r.DisplayName +
                           " and hold different values; give both the same value.");
    }
  }
  std::vector<int> once;
  for (int c : cols) {
    const bool seen = std::any_of(once.begin(), once.end(), [&](int o) { return r.Rules.Same(s.Names[size_t(o) - 1], s.Names[size_t(c) - 1]); });
    if (!seen) once.push_back(c);
  }
  return once;
}

bool THstmt::SameCellValue(size_t A, size_t B) {
  const TColRec& a = *FCols[A];
  const TColRec& b = *FCols[B];
  const SQLLEN ia = a.Ind[0], ib = b.Ind[0];
  if ((ia == SQL_NULL_DATA) != (ib == SQL_NULL_DATA)) return false;
  if (ia == SQL_NULL_DATA) return true;
  if (a.CType != b.CType || a.IsLong != b.IsLong) return false;
  const auto bytes = [](const TColRec& C, SQLLEN Ind) {
    if (C.IsLong) {
      const auto* p = static_cast<const char*>(C.Stream->Memory());
      return std::string(p != nullptr ? p : "", p != nullptr ? size_t(C.Stream->Size()) : 0);
    }
    const auto* p = reinterpret_cast<const char*>(C.Buffer.get());
    if (C.CType == SQL_C_CHAR) return std::string(p, strnlen(p, Ind >= 0 ? std::min(size_t(Ind), C.ElemSize) : C.ElemSize));
    if (C.CType == SQL_C_BINARY) return std::string(p, Ind >= 0 ? std::min(size_t(Ind), C.ElemSize) : 0);
    return std::string(p, C.ElemSize);
  };
  return bytes(a, ia) == bytes(b, ib);
}

// ---- which way a row goes

TRowRoute THstmt::Route(TGenOp Op, const std::vector<int>& Cols) {
  const TWriteShape& s = WriteShape();
  const TRowOps& r = RowOps();
  TRouteFacts f;
  f.Op = Op;
  // SQLite's own operations keep the old key after a key edit, find their row by the result's
  // values and answer success for a row that is gone.
  f.DriverTrusted = !FSetPosUnreliable;
  const SQLUINTEGER attrs = FSkipByPosition ? 0 : FCursorAttributes;
  const SQLUINTEGER need = Op == goInsert   ? SQL_CA1_BULK_ADD
                           : Op == goUpdate ? SQL_CA1_POS_UPDATE
                           : Op == goDelete ? SQL_CA1_POS_DELETE
                                            : SQL_CA1_POS_REFRESH;
  f.Capable = (attrs & need) != 0;
  f.CursorRow = r.CursorRow;
  f.CursorWritable = CursorWritable();
  f.LiveCursor = FEffectiveCursorType == SQL_CURSOR_KEYSET_DRIVEN || FEffectiveCursorType == SQL_CURSOR_DYNAMIC;
  f.OneTable = s.TableWhy.empty() && s.Instances == 1;
  f.RowSetOfOne = FRowArraySize == 1;
  f.LongColumns = FHasLongCols;
  std::vector<char> in(FCols.size(), 0);
  for (int c : Cols) in[size_t(c) - 1] = 1;
  f.LeavesOutOnlyPlain = true;
  for (size_t i = 0; i < FCols.size(); ++i) {
    const TColRec& c = *FCols[i];
    if (!c.IsLong && !c.Buffer) f.Unbindable = true;
    if (r.DriverReadOnly[i] && (Op == goDelete || in[i])) f.DriverReadOnly = true;
    if (in[i]) continue;
    f.LeavesOut = true;
    // A long column left out is left alone by a driver that is trusted with its own writes.
    if ((!c.IsLong && !c.Buffer) || !s.Writable[i]) f.LeavesOutOnlyPlain = false;
  }
  return RouteRowOperation(f);
}

bool THstmt::CursorWritable() {
  SQLULEN concurrency = FConcurrencyType;
  if (!Judge(ODBCApi().SQLGetStmtAttr(FHandle, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr)))
    concurrency = FConcurrencyType;
  return concurrency != SQL_CONCUR_READ_ONLY;
}

// ---- driver row operations

void THstmt::SendColumnData() {
  PutDataAtExec([this](SQLPOINTER Token, const void*& Data, SQLLEN& Length) {
    for (auto& c : FCols) {
      if (!c->IsLong || LongWriteBuffer(*c) != Token) continue;
      Data = Token;
      const SQLLEN ind = c->Ind[0];
      Length = ind <= SQL_LEN_DATA_AT_EXEC_OFFSET ? SQL_LEN_DATA_AT_EXEC_OFFSET - ind : 0;
      return true;
    }
    return false;
  });
}

void THstmt::RaiseNoData() {
  FRetCode = SQL_NO_DATA;
  GlobalEnv()->Error()->RaiseError(this, SQL_NO_DATA);
}

void THstmt::DriverResult(SQLRETURN RetCode, TNoRowsAffectedFlag Member, SQLUSMALLINT Expected,
                          SQLUSMALLINT Status) {
  FRetCode = RetCode;
  if (RetCode == SQL_NO_DATA) {
    if (FNoRowsAffected.Contains(Member)) RaiseNoData();
    return;
  }
  Check(RetCode);
  // Another user changed or removed the row first: nothing was written.
  if ((RetCode == SQL_SUCCESS_WITH_INFO && HasDiagState(FHandle, "01001")) ||
      (Expected != 0 && (Status == SQL_ROW_ERROR || Status == SQL_ROW_SUCCESS_WITH_INFO))) {
    GlobalEnv()->Error()->RaiseError(this, RetCode == SQL_SUCCESS ? SQL_ERROR : RetCode);
    return;
  }
  // A row status the driver left as it was: no row was changed.
  if (Expected != 0 && Status != Expected && FNoRowsAffected.Contains(Member)) RaiseNoData();
}

void THstmt::ForgetLeftOut() {
  if (FRowOps) FRowOps->Applied.clear();
}

void THstmt::DriverWrite(SQLUSMALLINT Operation, TNoRowsAffectedFlag Member, SQLUSMALLINT Expected,
                         const std::vector<int>& Cols) {
  const bool values = Operation != SQL_DELETE;
  // The columns of this write reach the driver as its buffers: the others marked left out
  // while it writes, their lengths given back after.
  TRowOps& r = RowOps();
  r.Applied.clear();
  if (values) {
    std::vector<char> in(FCols.size(), 0);
    for (int c : Cols) in[size_t(c) - 1] = 1;
    for (size_t i = 0; i < FCols.size(); ++i) {
      TColRec& c = *FCols[i];
      if (in[i] || c.Ind[0] == SQL_COLUMN_IGNORE) continue;
      r.Applied.emplace_back(&c.Ind[0], c.Ind[0]);
      c.Ind[0] = SQL_COLUMN_IGNORE;
    }
  }
  TAtExit giveBackLengths{[this] {
    if (!FRowOps) return;
    for (const auto& [cell, value] : FRowOps->Applied) *cell = value;
    FRowOps->Applied.clear();
  }};
  if (values) BindBlobCols(true);
  TAtExit unbind{[this, values] {
    try {
      if (values) BindBlobCols(false);
    } catch (...) {
    }
  }};
  // Row 1's status is set to "no row" first and given back when the driver leaves it alone.
  SQLUSMALLINT none = SQL_ROW_NOROW;
  SQLUSMALLINT* status = FRowStatus ? FRowStatus.get() : &none;
  const SQLUSMALLINT before = status[0];
  status[0] = SQL_ROW_NOROW;
  TAtExit giveBack{[status, before] {
    if (status[0] == SQL_ROW_NOROW) status[0] = before;
  }};
  SQLRETURN rc = Operation == SQL_ADD ? ODBCApi().SQLBulkOperations(FHandle, SQL_ADD)
                                      : ODBCApi().SQLSetPos(FHandle, 1, Operation, SQL_LOCK_NO_CHANGE);
  FRetCode = rc;
  if (rc == SQL_NEED_DATA) {
    SendColumnData();
    rc = FRetCode;
  }
  DriverResult(rc, Member, Expected, status[0]);
}

// ---- the four operations

void THstmt::InsertRow() {
  Trace(1, "THstmt.InsertRow");
  Init();
  BindCols();
  // OnStatement may free the statement on the way.
  const TLiveGuard alive(this);
  TAtExit forget{[this, &alive] {
    if (alive) ForgetLeaveOut();
  }};
  CheckTarget();
  TRowOps& r = RowOps();
  const std::vector<int> cols = WriteColumns(goInsert);
  NoteSent(cols);
  if (Route(goInsert, cols) == TRowRoute::Driver) {
    DriverWrite(SQL_ADD, nrByInsert, 0, cols);
    // The row the driver added is known by its values only: no later write of it goes by a key.
    NoInsertedKey();
  } else {
    GeneratedWrite(goInsert, cols);
  }
  r.CursorRow = false;
  r.FetchedRow = false;
}

void THstmt::UpdateRow(int Row) {
  Trace(1, "THstmt.UpdateRow");
  CheckRowOne(Row);
  Init();
  BindCols();
  // OnStatement may free the statement on the way.
  const TLiveGuard alive(this);
  TAtExit forget{[this, &alive] {
    if (alive) ForgetLeaveOut();
  }};
  CheckTarget();
  TRowOps& r = RowOps();
  const std::vector<int> cols = WriteColumns(goUpdate);
  NoteSent(cols);
  if (cols.empty()) {
    // Nothing to set: a no-op, whichever way the row would be written.
  } else if (Route(goUpdate, cols) == TRowRoute::Driver) {
    DriverWrite(SQL_UPDATE, nrByUpdate, SQL_ROW_UPDATED, cols);
  } else {
    GeneratedWrite(goUpdate, cols);
    r.CursorRow = false;
  }
  r.KeyValid = false;
  r.FetchedRow = false;
}

void THstmt::DeleteRow(int Row) {
  Trace(1, "THstmt.DeleteRow");
  CheckRowOne(Row);
  Init();
  BindCols();
  // OnStatement may free the statement on the way.
  const TLiveGuard alive(this);
  TAtExit forget{[this, &alive] {
    if (alive) ForgetLeaveOut();
  }};
  CheckTarget();
  TRowOps& r = RowOps();
  if (Route(goDelete, {}) == TRowRoute::Driver)
    DriverWrite(SQL_DELETE, nrByDelete, SQL_ROW_DELETED, {});
  else
    GeneratedWrite(goDelete, {});
  r.KeyValid = false;
  r.CursorRow = false;
  r.FetchedRow = false;
}

void THstmt::RefreshRow(int Row) {
  Trace(1, "THstmt.RefreshRow");
  CheckRowOne(Row);
  Init();
  BindCols();
  // OnStatement may free the statement on the way.
  const TLiveGuard alive(this);
  TAtExit forget{[this, &alive] {
    if (alive) ForgetLeaveOut();
  }};
  if (Route(goRefresh, {}) == TRowRoute::Driver) {
    const SQLRETURN rc = ODBCApi().SQLSetPos(FHandle, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
    FRetCode = rc;
    if (rc == SQL_NO_DATA) {
      if (FNoRowsAffected.Contains(nrByRefresh)) RaiseNoData();
      return;
    }
    Check(rc);
    // Long columns are not bound: read again.
    for (size_t i = 0; i < FCols.size(); ++i) {
      TColRec& c = *FCols[i];
      if (!c.IsLong) continue;
      c.Loaded = false;
      c.Ind[0] = FBlobDeferral ? SQL_NULL_DATA : ReadBlobCol(int(i) + 1, 1, c.Stream.get(), c.CType);
    }
    ForgetWritten();
  } else {
    CheckTarget();
    GeneratedRefresh();
    RowOps().CursorRow = false;
  }
  RowOps().KeyValid = false;
  RowOps().FetchedRow = false;
}

// ---- generated statements

std::string THstmt::WhereClause(TGenOp Op, bool& KeyParams) {
  const SQLUINTEGER attrs = FSkipByCursor ? 0 : FCursorAttributes;
  const SQLUINTEGER current =
      Op == goUpdate ? SQL_CA1_POSITIONED_UPDATE : Op == goDelete ? SQL_CA1_POSITIONED_DELETE : 0;
  KeyParams = current == 0 || (attrs & current) == 0;
  if (!KeyParams) return "WHERE CURRENT OF " + CursorName();
  return "WHERE " + PrimaryWhere();
}

namespace {

void BindOne(THstmt& Aux, int ParamNo, SQLSMALLINT CType, SQLSMALLINT SQLType, void* Value, SQLLEN Length) {
  const TStmtParamRec* rec = Aux.ParamRec(ParamNo);
  // Bound once while the text stays prepared; a buffer that moved is bound again.
  if (rec == nullptr || rec->Value != Value || rec->CType != CType || rec->SQLType != SQLType)
    Aux.BindParam(ParamNo, CType, SQLType, Value);
  Aux.SetParamSize(ParamNo, Length);
}

SQLSMALLINT LongSQLType(SQLSMALLINT CType) { return CType == SQL_C_BINARY ? SQL_LONGVARBINARY : SQL_LONGVARCHAR; }

}  // namespace

void THstmt::BindValues(THstmt& Aux, const std::vector<int>& Cols, int& ParamNo) {
  for (int col : Cols) {
    TColRec& c = *FCols[size_t(col) - 1];
    ++ParamNo;
    if (c.IsLong) {
      const SQLLEN ind = c.Ind[0];
      BindOne(Aux, ParamNo, c.CType, LongSQLType(c.CType), LongWriteBuffer(c),
              ind < 0 ? ind : SQLLEN(c.Stream->Size()));
      continue;
    }
    TCell cell;
    FindCell(col, 1, cell);
    SQLSMALLINT ctype = c.CType;
    void* value = cell.Value;
    SQLLEN length = *cell.Ind;
    ExactValue(c, ctype, value, length);
    BindOne(Aux, ParamNo, ctype, c.SQLType, value, length);
  }
}

void THstmt::CheckKeyValues(const std::vector<int>& Cols) {
  TRowOps& r = RowOps();
  if (Cols.empty()) return;
  // A key of a kind the database compares inexactly finds no row for certain.
  if (const std::string& why = WriteShape().KeyWhy; !why.empty()) throw EODBCLibrary(why);
  if (!r.KeyValid) TakeKeyValues();
  for (int k : Cols) {
    const size_t i = size_t(k) - 1;
    const TColRec& c = *FCols[i];
    const char flag = i < r.KeyFlag.size() ? r.KeyFlag[i] : kExact;
    if (flag == kUnknown)
      throw EODBCLibrary("The row inserted cannot be found again: the key the database stored for it is not known "
                         "(OnStatement changed the insert, or the database does not say); read it again.");
    // An integer of SQLite's whose text was not read is exact only in the row id, which holds
    // integers alone.
    if (flag == kInexact || (flag == kUnchecked && !(i < r.RowidAlias.size() && r.RowidAlias[i])))
      throw EODBCLibrary("key column " + c.Name + " holds a value that cannot be kept exactly; the row cannot be found by it");
    // A NULL equals nothing: the statement would find no row and change nothing.
    if (r.KeyInd[i] == SQL_NULL_DATA) throw EODBCLibrary("key column " + c.Name + " is NULL");
    if (!c.IsLong && !c.Buffer) throw EODBCLibrary("key column " + c.Name + " has a type the library cannot bind");
  }
}

void THstmt::BindKeys(THstmt& Aux, const std::vector<int>& Cols, int& ParamNo) {
  TRowOps& r = RowOps();
  const TWriteShape& s = WriteShape();
  if (r.KeyText.size() < FCols.size()) r.KeyText.resize(FCols.size());
  for (size_t k = 0; k < Cols.size(); ++k) {
    const size_t i = size_t(Cols[k]) - 1;
    TColRec& c = *FCols[i];
    SQLLEN ind = r.KeyInd[i];
    if (ind != SQL_NULL_DATA && ind < 0) ind = c.CType == SQL_C_CHAR ? SQL_NTS : 0;
    std::vector<unsigned char>& bytes = r.KeyBytes[i];
    void* value = bytes.empty() ? EmptyValue : bytes.data();
    const TKeyForm form = k < s.KeyForms.size() ? s.KeyForms[k] : TKeyForm::Equal;
    const SQLSMALLINT type = c.IsLong ? LongSQLType(c.CType) : form == TKeyForm::AsDouble ? SQLSMALLINT(SQL_DOUBLE) : c.SQLType;
    BindOne(Aux, ++ParamNo, c.CType, type, value, ind);
    if (form != TKeyForm::SqliteExact) continue;
    // The value's text: a stored value of another kind (1.5 beside 1, a blob beside a text)
    // never matches.
    if (IntegerCType(c.CType)) {
      r.KeyText[i] = IntegerText(value, c.CType);
      BindOne(Aux, ++ParamNo, SQL_C_CHAR, SQL_VARCHAR, r.KeyText[i].data(), SQLLEN(r.KeyText[i].size()));
    } else {
      BindOne(Aux, ++ParamNo, c.CType, type, value, ind);
    }
  }
}

void THstmt::GeneratedWrite(TGenOp Op, const std::vector<int>& Cols) {
  TRowOps& r = RowOps();
  const bool values = Op == goInsert || Op == goUpdate;
  if (values && Cols.empty()) {
    // Nothing to set is nothing to do; a row of no values cannot be inserted.
    if (Op == goInsert) throw EODBCLibrary("No column of the row can be inserted.");
    return;
  }
  const TWriteShape& s = WriteShape();
  bool keyParams = false;
  const std::string where = Op == goInsert ? std::string() : WhereClause(Op, keyParams);
  const std::vector<int> keys = keyParams ? KeyColumns() : std::vector<int>{};
  CheckKeyValues(keys);
  const std::string& table = r.SqlName;
  std::vector<std::string> names;
  for (int c : Cols) names.push_back(r.Rules.QuoteName(s.Names[size_t(c) - 1]));
  std::string text, suffix;
  switch (Op) {
    case goInsert:
      text = "INSERT INTO " + table + " (" + Join(names, ", ") + ") VALUES (" +
             Join(std::vector<std::string>(names.size(), "?"), ", ") + ")";
      suffix = InsertedKeySuffix();
      break;
    case goUpdate:
      for (std::string& n : names) n += " = ?";
      text = "UPDATE " + table + " SET " + Join(names, ", ") + " " + where;
      break;
    default: text = "DELETE FROM " + table + " " + where; break;
  }
  // The key must name one row, and the statement itself proves it: the count and the write see
  // the same rows, so a row of that key that another user adds meanwhile is never changed too.
  if (!keys.empty()) text += " AND (SELECT count(*) FROM " + table + " " + where + ") = 1";
  THstmt& aux = AuxStatement(Op, text, suffix);
  int n = 0;
  BindValues(aux, Cols, n);
  BindKeys(aux, keys, n);
  BindKeys(aux, keys, n);
  if (Op == goInsert) {
    const SQLLEN rows = ExecuteInsert(aux, !r.AuxRewritten[AuxIndex(goInsert)]);
    if (FNoRowsAffected.Contains(nrByInsert) && rows == 0) RaiseNoData();
    return;
  }
  const SQLLEN rows = ExecuteOneRow(aux);
  // Nothing changed: either no row has the key or several have; only the first is "no row".
  if (rows == 0 && !keys.empty()) CheckNoKeyRow(table, where, keys);
  const TNoRowsAffectedFlag member = Op == goUpdate ? nrByUpdate : nrByDelete;
  if (FNoRowsAffected.Contains(member) && rows == 0) RaiseNoData();
}

// ---- the key of an inserted row

std::string THstmt::InsertedKeySuffix() {
  const TWriteShape& s = WriteShape();
  const TRowOps& r = RowOps();
  if (!r.Postgres || s.Keys.empty()) return std::string();
  std::vector<std::string> names;
  for (int k : s.Keys) names.push_back(r.Rules.QuoteName(s.Names[size_t(k) - 1]));
  return " RETURNING " + Join(names, ", ");
}

void THstmt::NoInsertedKey() {
  TRowOps& r = RowOps();
  const size_t n = FCols.size();
  r.KeyBytes.assign(n, {});
  r.KeyInd.assign(n, SQL_NULL_DATA);
  r.KeyFlag.assign(n, kUnknown);
  r.KeyValid = true;
}

SQLLEN THstmt::ExecuteInsert(THstmt& Aux, bool Learn) {
  const TRowOps& r = RowOps();
  const bool returning = Learn && r.Postgres;
  Aux.Execute();
  const SQLLEN rows = Aux.NumRowsAffected();
  NoInsertedKey();
  TCursorCloser closeReturned{Aux};
  if (!Learn || WriteShape().Keys.empty() || rows != 1) return rows;
  // The row is found later by the key the database stored, whatever a trigger made of the
  // values sent: PostgreSQL returns it, SQLite finds it by the row id of the insert. A text that
  // OnStatement rewrote may have written elsewhere: its row is not looked for.
  try {
    if (returning) {
      if (Aux.FetchNext()) LearnKey(Aux, 0);
    } else if (FLooseTypes) {
      const std::string text = KeyLookupText();
      if (!text.empty()) {
        THstmt& lookup = AuxStatement(goKeyLookup, text);
        lookup.Execute();
        TCursorCloser close{lookup};
        if (lookup.FetchNext()) LearnKey(lookup, WriteShape().Keys.size());
      }
    }
  } catch (const Exception&) {
    // Not learned: later writes of the row raise.
    NoInsertedKey();
  }
  return rows;
}

std::string THstmt::KeyLookupText() {
  TRowOps& r = RowOps();
  if (r.KeyLookupBuilt) return r.KeyLookup;
  const TWriteShape& s = WriteShape();
  // The row id by a name no column of the table takes.
  std::vector<std::string> columns;
  {
    if (!r.Catalog_) r.Catalog_ = std::make_unique<THstmt>(nullptr);
    THstmt& cat = *r.Catalog_;
    if (cat.hDbc() != hDbc()) cat.SetHdbc(hDbc());
    TAtExit release{[&cat] {
      try {
        cat.Close();
      } catch (...) {
        ::TerminateSilently(&cat);
      }
    }};
    const TTableName& t = s.Target;
    const auto arg = [](const std::string& S) {
      return S.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
    };
    cat.RunCatalog([&](SQLHSTMT H) {
      return ODBCApi().SQLColumns(H, arg(t.Catalog), SQLSMALLINT(t.Catalog.size()), arg(t.Schema),
                                  SQLSMALLINT(t.Schema.size()), arg(t.Table), SQLSMALLINT(t.Table.size()), nullptr, 0);
    });
    while (cat.FetchNext()) columns.push_back(cat.ColString(4));
  }
  std::string rowid;
  for (const char* name : {"rowid", "_rowid_", "oid"})
    if (rowid.empty() && std::none_of(columns.begin(), columns.end(), [&](const std::string& c) { return SameText(c, name); }))
      rowid = name;
  std::vector<std::string> names, kinds;
  for (int k : s.Keys) {
    names.push_back(r.Rules.QuoteName(s.Names[size_t(k) - 1]));
    kinds.push_back("typeof(" + names.back() + ")");
  }
  r.KeyLookup = rowid.empty() || columns.empty() ? std::string()
                                                 : "SELECT " + Join(names, ", ") + ", " + Join(kinds, ", ") + " FROM " +
                                                       r.SqlName + " WHERE " + rowid + " = last_insert_rowid()";
  r.KeyLookupBuilt = true;
  return r.KeyLookup;
}

void THstmt::LearnKey(THstmt& Aux, size_t KindsAt) {
  TRowOps& r = RowOps();
  const TWriteShape& s = WriteShape();
  for (size_t j = 0; j < s.Keys.size(); ++j) {
    const size_t i = size_t(s.Keys[j]) - 1;
    const TColRec& c = *FCols[i];
    const int a = int(j) + 1;
    const SQLLEN ind = Aux.ColSize(a);
    std::vector<unsigned char>& bytes = r.KeyBytes[i];
    char flag = kExact;
    if (c.IsLong || Aux.ColIsBlob(a)) {
      TMemoryStream* m = Aux.ColIsBlob(a) ? Aux.ColStream(a) : nullptr;
      const auto* p = m != nullptr ? static_cast<const unsigned char*>(m->Memory()) : nullptr;
      if (c.IsLong && m != nullptr)
        bytes.assign(p, p + (ind > 0 && p != nullptr ? size_t(m->Size()) : 0));
      else
        flag = kUnknown;
    } else if (Aux.ColCType(a) != c.CType || ind > SQLLEN(c.ElemSize) - (c.CType == SQL_C_CHAR ? 1 : 0)) {
      flag = kUnknown;
    } else {
      const auto* p = static_cast<const unsigned char*>(Aux.ColValue(a));
      bytes.assign(c.ElemSize, 0);
      if (p != nullptr && ind != SQL_NULL_DATA) std::memcpy(bytes.data(), p, c.CType == SQL_C_CHAR ? size_t(ind) : c.ElemSize);
    }
    // SQLite: a value of the kind the column compares exactly.
    if (flag == kExact && KindsAt > 0) {
      const std::string kind = Aux.ColString(int(KindsAt + j) + 1);
      if (kind != (IntegerCType(c.CType) ? "integer" : "text")) flag = kUnknown;
    }
    r.KeyInd[i] = ind < 0 ? ind : c.IsLong ? SQLLEN(bytes.size()) : ind;
    r.KeyFlag[i] = flag;
  }
}

SQLLEN THstmt::ExecuteOneRow(THstmt& Aux) {
  // The generated text changes at most one row, in one statement that the database keeps or
  // undoes whole. (No transaction of the library's own: PostgreSQL's driver closes the
  // connection's cursors when one ends, and on SQLite a commit of its own that fails, the disk
  // full, leaves the connection unable to write while a cursor is open.) A text that OnStatement
  // rewrote may change several rows: that raises, and says where the change is.
  Aux.Execute();
  const SQLLEN rows = Aux.NumRowsAffected();
  if (rows > 1) {
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    if (!Judge(ODBCApi().SQLGetConnectAttr(hDbc()->Handle(), SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr)))
      autocommit = SQL_AUTOCOMMIT_ON;
    throw EODBCLibrary("The key of the row matched " + std::to_string(rows) + " rows of table " + RowOps().DisplayName +
                       (autocommit == SQL_AUTOCOMMIT_ON ? "; the change is kept." : "; the caller's transaction holds the change."));
  }
  return rows;
}

void THstmt::CheckNoKeyRow(const std::string& Table, const std::string& Where, const std::vector<int>& Keys) {
  THstmt& count = AuxStatement(goCount, "SELECT count(*) FROM " + Table + " " + Where);
  int n = 0;
  BindKeys(count, Keys, n);
  count.Execute();
  TCursorCloser closeCursor{count};
  const std::string& name = RowOps().DisplayName;
  if (!count.FetchNext()) throw EODBCLibrary("The rows of the key of the row of table " + name + " could not be counted.");
  const int64_t rows = count.ColInt64(1, 1);
  if (rows > 1)
    throw EODBCLibrary("The key of the row matched " + std::to_string(rows) + " rows of table " + name +
                       "; nothing was changed.");
  // One row now, none when the statement ran: another user changed the rows of that key between.
  if (rows == 1)
    throw EODBCLibrary("The rows of the key of the row of table " + name +
                       " changed while it was written; nothing was changed.");
}

void THstmt::GeneratedRefresh() {
  TRowOps& r = RowOps();
  const TWriteShape& s = WriteShape();
  std::vector<int> cols;
  std::vector<std::string> names;
  for (size_t i = 0; i < FCols.size(); ++i) {
    const TColRec& c = *FCols[i];
    if (!s.Writable[i] || (!c.IsLong && !c.Buffer)) continue;
    cols.push_back(int(i) + 1);
    names.push_back(r.Rules.QuoteName(s.Names[i]));
  }
  const std::string where = "WHERE " + PrimaryWhere();
  const std::vector<int> keys = KeyColumns();
  CheckKeyValues(keys);
  THstmt& aux = AuxStatement(goRefresh, "SELECT " + Join(names, ", ") + " FROM " + r.SqlName + " " + where);
  int n = 0;
  BindKeys(aux, keys, n);
  aux.Execute();
  TCursorCloser closeCursor{aux};
  if (!aux.FetchNext()) {
    if (FNoRowsAffected.Contains(nrByRefresh)) RaiseNoData();
    return;
  }

  // The values read back, checked against row 1's elements before any is copied.
  struct TValue {
    const void* Data;
    SQLLEN Length;
  };
  std::vector<TValue> got;
  for (size_t j = 0; j < cols.size(); ++j) {
    TColRec& c = *FCols[size_t(cols[j]) - 1];
    const int a = int(j) + 1;
    TValue v{nullptr, aux.ColSize(a)};
    const bool bytes = c.IsLong || c.CType == SQL_C_CHAR || c.CType == SQL_C_BINARY;
    if (aux.ColIsBlob(a)) {
      TMemoryStream* m = aux.ColStream(a);
      v.Data = m != nullptr ? m->Memory() : nullptr;
      if (!bytes) throw EODBCLibrary("Column " + c.Name + " was read back as another type.");
    } else {
      v.Data = aux.ColValue(a);
      if (!c.IsLong && aux.ColCType(a) != c.CType)
        throw EODBCLibrary("Column " + c.Name + " was read back as another type.");
    }
    if (v.Length < 0 && v.Length != SQL_NULL_DATA)
      throw EODBCLibrary("Value of column " + c.Name + " was read back without its length.");
    if (v.Length > 0 && v.Data == nullptr) throw EODBCLibrary("Value of column " + c.Name + " was not read back.");
    // Bounded by the element (the terminator of a text included): never read or written past.
    const SQLLEN room = c.CType == SQL_C_CHAR ? SQLLEN(c.ElemSize) - 1 : SQLLEN(c.ElemSize);
    if (!c.IsLong && bytes && v.Length > room)
      throw EODBCLibrary("Value of column " + c.Name + " is longer than its buffer.");
    got.push_back(v);
  }
  // Held before the next fetch, which shows whether the key found one row only.
  std::vector<std::vector<unsigned char>> held(got.size());
  for (size_t j = 0; j < got.size(); ++j) {
    const TColRec& c = *FCols[size_t(cols[j]) - 1];
    const bool bytes = c.IsLong || c.CType == SQL_C_CHAR || c.CType == SQL_C_BINARY;
    const size_t len = got[j].Length == SQL_NULL_DATA ? 0 : bytes ? size_t(std::max<SQLLEN>(got[j].Length, 0)) : c.ElemSize;
    if (len > 0 && got[j].Data != nullptr) {
      const auto* p = static_cast<const unsigned char*>(got[j].Data);
      held[j].assign(p, p + len);
    } else if (!bytes) {
      held[j].assign(c.ElemSize, 0);
    }
  }
  if (aux.FetchNext())
    throw EODBCLibrary("The key of the row matched more than one row of table " + r.DisplayName + ".");
  if (r.Written.size() < FCols.size()) r.Written.resize(FCols.size(), 0);
  for (size_t j = 0; j < cols.size(); ++j) {
    const size_t i = size_t(cols[j]) - 1;
    TColRec& c = *FCols[i];
    PutCellBytes(c, 1, held[j].empty() ? EmptyValue : held[j].data(), got[j].Length);
    if (c.IsLong) {
      c.Loaded = true;
      r.Written[i] = 1;  // the value is known for this row
    }
  }
  ForgetWritten();
}
