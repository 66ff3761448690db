#pragma once
// SQL helpers over the data module's statements.
#include <string>

// Rebuilds TableIndex from the table "BrintelIndex" (table name = field list) through
// DataSif->UpdateHstmt. A failure is logged under "sqlFillTableIndex"; the lines loaded so far stay.
void sqlFillTableIndex();

// Rows of "SELECT COUNT(*) AS Stevilo FROM " + From [+ " WHERE " + Where] through
// DataSif->qQueryFind; 0 on any failure (logged under "GetQueryRecordCount").
int GetQueryRecordCount(const std::string& From, const std::string& Where);

// True when the database orders text A after text B: the comparison that a condition such as
// "P.Kljuc >= A AND P.Kljuc <= B" makes. Asked through DataSif->qQueryFind; a failure raises.
bool sqlTextGreater(const std::string& A, const std::string& B);
