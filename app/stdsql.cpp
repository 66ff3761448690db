/*
 * Runs small queries through the data module's statements: the table index loads through
 * UpdateHstmt, while the row count and the text comparison share qQueryFind, each closing it
 * before setting its SQL and again after reading.
 */
#include "stdsql.h"

#include "fdatasif.h"
#include "fpublicvar.h"
#include "stdproc.h"
#include "text.h"

void sqlFillTableIndex() {
  // The new list replaces the old one before the query, so a failure leaves only the rows fetched
  // so far.
  TableIndex = std::make_unique<TStringList>();
  THstmt* stmt = DataSif ? DataSif->UpdateHstmt : nullptr;
  try {
    if (!stmt) throw EInvalidOperation("The data module is not created");
    stmt->Close();
    stmt->SetSQL("SELECT TableName, FieldsName FROM BrintelIndex");
    stmt->Execute();
    while (stmt->FetchNext()) TableIndex->SetValues(stmt->ColString(1), stmt->ColString(2));
    stmt->Close();
  } catch (Exception& E) {
    WriteErrorLog(&E, stmt, "sqlFillTableIndex");
  }
}

int GetQueryRecordCount(const std::string& From, const std::string& Where) {
  int result = 0;
  THstmt* stmt = DataSif ? DataSif->qQueryFind : nullptr;
  try {
    if (!stmt) throw EInvalidOperation("The data module is not created");
    stmt->Close();
    std::string sql = "SELECT COUNT(*) AS Stevilo FROM " + From;
    if (!Where.empty()) sql += " WHERE " + Where;
    stmt->SetSQL(sql);
    if (HstmtExecute(stmt, false) && stmt->FetchNext()) result = stmt->ColInteger(1);
    stmt->Close();
  } catch (Exception& E) {
    WriteErrorLog(&E, stmt, "GetQueryRecordCount");
    // Close can still fail after the count was read; the caller then gets 0.
    result = 0;
  }
  return result;
}

bool sqlTextGreater(const std::string& A, const std::string& B) {
  THstmt* stmt = DataSif ? DataSif->qQueryFind : nullptr;
  if (!stmt) throw EInvalidOperation("The data module is not created");
  stmt->Close();
  // Both texts are quoted literals, so the database compares them by its own collation, the one
  // the key-range condition applies.
  stmt->SetSQL("SELECT CASE WHEN " + QuotedStr(A) + " > " + QuotedStr(B) + " THEN 1 ELSE 0 END");
  stmt->Execute();
  // No row counts as not greater.
  const bool greater = stmt->FetchNext() && stmt->ColInteger(1) == 1;
  stmt->Close();
  return greater;
}
