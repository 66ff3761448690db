// The ODBC data set: opening and closing, the field definitions, the fetch primitives of both
// modes, the record cache and its old copies, and the record buffers' memory.
#include <algorithm>
#include <cstring>

#include "ovcl.h"
#include "text.h"

namespace {

constexpr int kMinBookmarkSize = 8;  // SQLite's driver reports 4 and hands out 8

// Rounds N up to the next multiple of 8, so each part of the record buffer starts 8-aligned: 13
// gives 16, 16 stays 16, 0 stays 0.
int AlignUp(int N) { return (N + 7) & ~7; }

// The length of P's first N bytes without their trailing zero bytes.
std::uint32_t TrimmedLength(const unsigned char* P, std::uint32_t N) {
  // Strips zeros eight bytes at a time from the end, then one byte at a time. For 20 bytes with
  // only the first 8 set: bytes 12..19 are all zero, so N becomes 12; bytes 4..11 are not, so the
  // word loop stops and the byte loop trims 11, 10, 9, 8 and returns 8.
  while (N >= 8) {
    std::uint64_t w;
    // memcpy reads the word without needing P + N - 8 to be aligned.
    std::memcpy(&w, P + N - 8, 8);
    if (w != 0) break;
    N -= 8;
  }
  while (N > 0 && P[N - 1] == 0) --N;
  return N;
}

// Never less than the byte count PutVarLength writes for N; PackRecord sizes each packed block by
// it.
int VarLengthSize(std::uint32_t N) { return N < 0x80 ? 1 : N < 0x4000 ? 2 : N < 0x200000 ? 3 : 5; }

// Writes N seven bits at a time, low bits first, with the high bit set on every byte but the last:
// 300 (0x12C) becomes 0xAC, 0x02. Returns the position after the last byte written.
unsigned char* PutVarLength(unsigned char* P, std::uint32_t N) {
  while (N >= 0x80) {
    *P++ = static_cast<unsigned char>(N | 0x80);
    N >>= 7;
  }
  *P++ = static_cast<unsigned char>(N);
  return P;
}

// Reverses PutVarLength: 0xAC, 0x02 gives 0x2C | (2 << 7) = 300. Returns the position after the
// length, where the value's bytes begin.
const unsigned char* GetVarLength(const unsigned char* P, std::uint32_t& N) {
  N = 0;
  for (int shift = 0;; shift += 7) {
    const unsigned char b = *P++;
    N |= std::uint32_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return P;
  }
}

// A packed slot's status and null bytes in one.
constexpr unsigned char kPackedHasValue = 0x80;

}  // namespace

// ---- opening and closing

void TCustomODDataSet::InternalInitFieldDefs() {
  Trace(2, "TCustomODDataSet.InternalInitFieldDefs");
  // The statement runs first: the loop below reads the column count, names, precision and scale
  // from it.
  ExecSQL();
  FieldDefs()->Clear();
  THstmt& s = Stmt();
  const int n = s.NumCols();
  // Columns count from 1, as ODBC numbers them, while ColNames counts from 0, hence the c - 1.
  for (int c = 1; c <= n; ++c) {
    const TFieldType type = ColumnFieldType(c);
    TFieldDef* def = FieldDefs()->AddFieldDef();
    def->SetName(s.ColNames()->Get(c - 1));
    def->SetDataType(type);
    const bool sized = type == ftString || type == ftBytes || type == ftVarBytes;
    // Only text and byte columns get a size, capped at 65535: a precision of 100000 gives 65535.
    // Every other type gets 0.
    def->SetSize(sized ? int(std::min<SQLULEN>(s.ColPrecision(c), 65535)) : 0);
    def->SetFieldNo(c);
    def->SetPrecision(s.ColScale(c));
  }
}

void TCustomODDataSet::InternalOpen() {
  Trace(2, "TCustomODDataSet.InternalOpen");
  SetParamsFromCursor();
  InternalInitFieldDefs();
  THstmt& s = Stmt();
  const int cols = s.NumCols();
  if (cols > 0) {
    hStmt()->CheckLongColumns();
    // Without a cache, a record is found again either by its row number or by a driver bookmark; a
    // cursor offering neither is refused at open instead of failing on the first return to a
    // record.
    if (!FCached && !s.StableRowNumbers() && (s.CursorAttributes() & SQL_CA1_BOOKMARK) == 0)
      throw EODBCLibrary("The cursor of this result has no bookmarks, which reading without a cache needs: set Cached.");
  }
  // Row numbers serve as bookmarks only in direct mode, and only when the statement reports them
  // stable; CurrentRowBookmark and FetchBookmark both switch on this flag.
  FRowNumbers = !FCached && cols > 0 && s.StableRowNumbers();
  FAllFetched = false;
  FCachePos = 0;
  FLastRecordId = 0;
  FPendingUpdates = 0;
  FRowsRead = 0;
  FReplayRow = false;
  FResultLost = false;
  FRowsLost = false;
  FStepBookmark.clear();
  FFillError = nullptr;
  FCacheSorted = true;
  FCacheMapValid = false;
  FCacheMap.clear();
  FCursorOpen = true;
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // BuildSlots sets FDataSize, which every offset computed below starts from, so it has to run
  // first.
  BuildSlots();
  // Any long-value slot makes the data set keep full buffers: PackRecord refuses them, and
  // CopyRecord and the buffer allocation switch to per-slot stream handling.
  FHasBlobs = std::any_of(FSlots.begin(), FSlots.end(), [](const TSlot& t) { return t.Blob; });
  // The buffer layout is the slots, padding, TRecInfo, the calc fields, padding, the bookmark,
  // padding, then the row key. With FDataSize 27 the record info starts at 32.
  FRecInfoOffset = AlignUp(FDataSize);
  FCalcFieldsOffset = FRecInfoOffset + int(sizeof(TRecInfo));
  // A cached record's bookmark is its 4-byte record id. In direct mode the driver's size is used,
  // raised to at least 8 so that a 64-bit row number fits.
  SetBookmarkSize(FCached ? 4 : std::max<int>(int(s.BookmarkSize()), kMinBookmarkSize));
  FBookmarkOffset = AlignUp(FCalcFieldsOffset + CalcFieldsSize());
  // Each record keeps its row's key as the driver gave it: its fields may hold it inexactly.
  FKeyOffset = AlignUp(FBookmarkOffset + BookmarkSize());
  // Stays 0 when the key columns cannot be set; RowToRecord, UnpackRecord and CopyRecord then skip
  // the key.
  FKeySize = 0;
  if (cols > 0 && Editable()) {
    try {
      for (int i = 0; i < hStmt()->Target()->PrimaryCols()->Count(); ++i)
        s.SetColPrimary(s.ColByName(hStmt()->Target()->PrimaryCols()->Get(i)), true);
      FKeySize = int(s.RowKeySize());
    } catch (const Exception&) {
      // No key to keep: a write raises why.
    }
    MarkUnwritableFields();
  }
  // The buffer ends with the key, so FBufferSize is known only now. The spare buffers allocated
  // next take this size.
  FBufferSize = FKeyOffset + FKeySize;
  AllocSpareBuffers();
  ClearOldCopies();
  ClearCache();
  ClearDeletedBookmarks();
  // A failed write on the connection ends a server cursor of PostgreSQL's driver silently.
  THdbc* dbc = s.hDbc();
  // The DBMS name is compared upper-cased, so any capitalisation of the name is caught.
  FServerCursor = dbc != nullptr && cols > 0 && UpperCase(dbc->GetInfoString(SQL_DBMS_NAME)).find("POSTGRES") != std::string::npos;
  // The connection's failure count at open: CheckCursorAlive treats any later change as the cursor
  // being gone.
  FOpenFailures = dbc != nullptr ? dbc->StatementFailures() : 0;
  // Recorded only when the driver reports that static cursors show the data set's own updates.
  FOwnUpdatesSeen = dbc != nullptr && cols > 0 && (dbc->GetInfoInteger(SQL_STATIC_SENSITIVITY) & SQL_SS_UPDATES) != 0;
}

void TCustomODDataSet::InternalClose() {
  Trace(2, "TCustomODDataSet.InternalClose");
  // FreeRecordBuffer nulls each pointer, so a later AllocSpareBuffers or another close finds
  // nothing to free twice.
  FreeSpareBuffers();
  ClearOldCopies();
  ClearCache();
  FOldValueSet = false;
  // An exception from CloseCursor is swallowed, so the rest of the close always runs.
  if (FHstmt && FHstmt->Allocated()) {
    try {
      FHstmt->CloseCursor();
    } catch (const Exception&) {
      // The cursor is gone either way (a connection torn down, say).
    }
  }
  FParams->ClearBindings();
  FParams->ClearDescriptions();
  // With the flag cleared, the next BindParams prepares, creates the parameters and binds the
  // buffers again.
  FParamsBound = false;
  FCursorOpen = false;
  if (DefaultFields()) DestroyFields();
}

// ---- fetching

bool TCustomODDataSet::ForwardOnly() const { return !FCached && Stmt().CursorType() == SQL_CURSOR_FORWARD_ONLY; }

void TCustomODDataSet::ForwardOnlyError() const {
  throw EODBCLibrary("A forward-only cursor cannot return to an earlier record: set Cached or use a scrollable cursor.");
}

// FRowsLost is checked before anything else and applies in both modes; the failure count is
// checked only for a server cursor.
void TCustomODDataSet::CheckCursorAlive() {
  if (FRowsLost)
    throw EODBCLibrary("The data set's statement was terminated with cached updates pending: apply or cancel them, "
                       "then open the data set again.");
  if (!FServerCursor) return;
  THdbc* dbc = Stmt().hDbc();
  if (dbc != nullptr && dbc->StatementFailures() != FOpenFailures)
    throw EODBCLibrary("A statement on this data set's connection failed while its result was being read, which "
                       "ends the server's cursor: open the data set again.");
}

bool TCustomODDataSet::DirectFetch(SQLSMALLINT Orientation, SQLLEN Offset) {
  if (FSlots.empty()) return false;  // a statement without a result
  CheckCursorAlive();
  const bool ok = Stmt().Fetch(Orientation, Offset);
  // FRowsRead counts only forward fetches that returned a row.
  if (ok && Orientation == SQL_FETCH_NEXT) ++FRowsRead;
  return ok;
}

bool TCustomODDataSet::FetchFirst() { return FCached ? FetchCache(SQL_FETCH_FIRST, 0) : DirectFetch(SQL_FETCH_FIRST, 0); }

bool TCustomODDataSet::FetchNext() {
  if (FCached) return FetchCache(SQL_FETCH_NEXT, 0);
  // The flag is cleared before returning, so only one call skips the fetch.
  if (FReplayRow) {
    // A forward-only cursor's first row, still in the statement's buffers.
    FReplayRow = false;
    return true;
  }
  return DirectFetch(SQL_FETCH_NEXT, 0);
}

bool TCustomODDataSet::FetchLast() { return FCached ? FetchCache(SQL_FETCH_LAST, 0) : DirectFetch(SQL_FETCH_LAST, 0); }

bool TCustomODDataSet::FetchPrev() { return FCached ? FetchCache(SQL_FETCH_PRIOR, 0) : DirectFetch(SQL_FETCH_PRIOR, 0); }

bool TCustomODDataSet::FetchAbsolute(int Row) {
  return FCached ? FetchCache(SQL_FETCH_ABSOLUTE, Row) : DirectFetch(SQL_FETCH_ABSOLUTE, Row);
}

// A bookmark takes one of three forms: a 4-byte record id when cached, an 8-byte row number when
// FRowNumbers is set, or the driver's own bytes, BookmarkSize of them, which CurrentRowBookmark
// pads with zeros.
bool TCustomODDataSet::FetchBookmark(const void* Bookmark) {
  if (FCached) {
    std::int32_t id;
    std::memcpy(&id, Bookmark, sizeof id);
    return FetchCache(SQL_FETCH_BOOKMARK, id);
  }
  CheckCursorAlive();
  if (FRowNumbers) {
    std::int64_t row;
    std::memcpy(&row, Bookmark, sizeof row);
    // A row number of 0 or less stands for no row: the result is false and nothing is fetched.
    return row > 0 && Stmt().FetchAbsolute(SQLLEN(row));
  }
  const auto* b = static_cast<const unsigned char*>(Bookmark);
  return Stmt().FetchBookmark(std::vector<unsigned char>(b, b + BookmarkSize()));
}

// Positions run from 0, before the first record, to size + 1, after the last. The result says
// whether the new position is on a record.
bool TCustomODDataSet::FetchCache(int16_t Orientation, int Value) {
  switch (Orientation) {
    case SQL_FETCH_NEXT: SetCachePosition(FCachePos + 1); break;
    case SQL_FETCH_FIRST: SetCachePosition(1); break;
    case SQL_FETCH_LAST: SetCachePosition(-1); break;
    case SQL_FETCH_PRIOR:
      if (FCachePos > 0) SetCachePosition(FCachePos - 1);
      break;
    case SQL_FETCH_ABSOLUTE: SetCachePosition(Value); break;
    case SQL_FETCH_RELATIVE: SetCachePosition(FCachePos + Value); break;
    case SQL_FETCH_BOOKMARK:
      if (!FindCacheBookmark(Value)) throw EODBCLibrary("Bookmark not found in cache.");
      break;
    // Any other orientation leaves the position alone and only reports whether it is on a record.
    default: break;
  }
  // PRIOR from position 1 moves to 0 and returns false; from 0 it stays at 0.
  return FCachePos >= 1 && FCachePos <= int(FCache.size());
}

void TCustomODDataSet::SetCachePosition(int N) {
  // A negative N counts from the end, so the whole result is read first.
  if (N < 0) {
    FillCache(-1);
    const int count = int(FCache.size());
    // With 10 records, -1 gives 10, -3 gives 8, and -11 gives 0, before the first.
    FCachePos = count >= -N ? N + count + 1 : 0;
    return;
  }
  // Rows are read only as far as N needs. N = 0 falls through and sets position 0.
  if (int(FCache.size()) < N) {
    FillCache(N);
    if (int(FCache.size()) < N) {
      // When the result runs out first, the position parks after the last record. With 7 rows in
      // all and N = 9, it becomes 8.
      FCachePos = int(FCache.size()) + 1;
      return;
    }
  }
  FCachePos = N;
}

void TCustomODDataSet::FillCache(int Limit) {
  if (FAllFetched) return;
  // A row that could not be read is not skipped by the next fill: its error comes again.
  if (FFillError) std::rethrow_exception(FFillError);
  THstmt& s = Stmt();
  const int cols = int(FSlots.size());
  if (cols == 0) {
    FAllFetched = true;
    return;
  }
  // The statement's fetch handlers may free the data set.
  const TLiveGuard alive(this);
  try {
    // A negative Limit reads to the end. One fetch can bring a rowset of several rows, and all are
    // kept, so the cache may pass Limit.
    while (Limit < 0 || int(FCache.size()) < Limit) {
      CheckCursorAlive();
      // The loop ends on a failed fetch or on an empty rowset.
      if (!s.FetchNext() || s.NumRowsFetched() == 0) break;
      const int rows = int(s.NumRowsFetched());
      for (int r = 1; r <= rows; ++r) {
        if (FHasBlobs) {
          // Long values live in the record's own streams: such rows stay record buffers.
          TRecordBuffer rec = NewCacheRecord();
          try {
            RowToRecord(r, rec);
          } catch (...) {
            FreeRecordBuffer(rec);
            throw;
          }
          FCache.push_back(rec);
        } else {
          // The buffer as NewCacheRecord makes one, then the row, then packed.
          TRecordBuffer image = FillBuffer();
          // Together the two memsets clear the whole scratch buffer. This path has no long-value
          // slot, so no stream pointer is overwritten.
          std::memset(image, 0, size_t(FRecInfoOffset));
          std::memset(image + FRecInfoOffset, 0, size_t(FBufferSize - FRecInfoOffset));
          ++FLastRecordId;
          std::memcpy(BookmarkOf(image), &FLastRecordId, sizeof FLastRecordId);
          TRecInfo* info = GetRecInfo(image);
          info->BookmarkFlag = bfInserted;
          info->FormerPos = -1;
          info->OrderKey = FLastRecordId;
          info->CopySlot = -1;
          RowToRecord(r, image);
          // The scratch buffer's contents live on in the packed copy. When a slot cannot be
          // packed, a full buffer is allocated and the image is copied into it whole.
          TRecordBuffer rec = PackRecord(image);
          if (rec == nullptr) {
            rec = AllocRecordBuffer();
            std::memcpy(rec, image, size_t(FBufferSize));
          }
          FCache.push_back(rec);
        }
        // Appending the newest id keeps the cache ordered by id, so FCacheSorted is left as it is;
        // only the map is stale.
        FCacheMapValid = false;
      }
    }
  } catch (const Exception&) {
    // The error is kept only while the data set still exists, and it is rethrown either way.
    // FAllFetched stays false.
    if (alive) FFillError = std::current_exception();
    throw;
  }
  // Falling short of Limit means the result is exhausted: a Limit of 50 that yields 37 sets the
  // flag. A cache that reached Limit leaves it false, and a later fill finds out.
  FAllFetched = Limit < 0 || int(FCache.size()) < Limit;
}

bool TCustomODDataSet::FindCacheBookmark(std::int32_t Id) {
  const int i = IndexOfCacheId(Id);
  if (i < 0) return false;
  // The index is turned into a position counted from 1.
  FCachePos = i + 1;
  return true;
}

void TCustomODDataSet::FetchAll() {
  if (FAllFetched) return;
  CheckNotBusy("FetchAll");
  CheckBrowseMode();
  // FetchLast reads to the end of the result; CursorPosChanged follows because the cursor moved.
  FetchLast();
  CursorPosChanged();
}

bool TCustomODDataSet::MoveAbsolute(int Row) {
  // An empty data set reports success without moving or running the scroll events.
  if (IsEmpty()) return true;
  CheckNotBusy("MoveAbsolute");
  CheckBrowseMode();
  TBusyScope busy(this, "MoveAbsolute");
  DoBeforeScroll();
  bool r = FetchAbsolute(Row);
  // A failed move falls back to the nearest record. In cached mode with 10 records, Row 15 leaves
  // the position at 11, and FetchPrev lands on 10; Row 0 leaves it at 0, and FetchNext lands on 1.
  if (!r) r = Row > 0 ? FetchPrev() : FetchNext();
  Resync({rmExact, rmCenter});
  // The busy scope ends before the after-scroll handler runs.
  busy.End();
  DoAfterScroll();
  return r;
}

// ---- the record cache

TRecordBuffer TCustomODDataSet::NewCacheRecord() {
  TRecordBuffer rec = AllocRecordBuffer();
  // Ids count from 1 after each open, since InternalOpen resets FLastRecordId. The order key
  // starts equal to the id.
  ++FLastRecordId;
  std::memcpy(BookmarkOf(rec), &FLastRecordId, sizeof FLastRecordId);
  TRecInfo* info = GetRecInfo(rec);
  info->BookmarkFlag = bfInserted;
  info->UpdateStatus = 0;
  info->FormerPos = -1;
  info->OrderKey = FLastRecordId;
  return rec;
}

TRecordBuffer TCustomODDataSet::CurrentCacheEntry() {
  if (FCachePos < 1 || FCachePos > int(FCache.size())) throw EODBCLibrary("Current record not found in cache.");
  return FCache[size_t(FCachePos) - 1];
}

TRecordBuffer TCustomODDataSet::CurrentCacheRecord() {
  // Validates the position, throwing when it is off the cache, before CacheRecord indexes the
  // vector.
  CurrentCacheEntry();
  return CacheRecord(FCachePos - 1);
}

TRecordBuffer TCustomODDataSet::CacheRecord(int Index) {
  TRecordBuffer& entry = FCache[size_t(Index)];
  // An unpacked entry is returned as it is. A packed one is replaced in the cache by a full buffer
  // for good, so pointers to the old packed entry become invalid.
  if (!IsPacked(entry)) return entry;
  TRecordBuffer full = AllocRecordBuffer();
  UnpackRecord(entry, full, true);
  // The whole tail: update status, former place, order key as well.
  std::memcpy(full + FRecInfoOffset, entry - 1, size_t(FBufferSize - FRecInfoOffset));
  FreeCacheEntry(entry);
  entry = full;
  return full;
}

TRecordBuffer TCustomODDataSet::FillBuffer() {
  // Allocated on first use. AllocSpareBuffers does not make it, but FreeSpareBuffers frees it.
  if (FFillBuffer == nullptr) FFillBuffer = AllocRecordBuffer();
  return FFillBuffer;
}

void TCustomODDataSet::FreeCacheEntry(TRecordBuffer& Entry) {
  if (IsPacked(Entry)) {
    // A packed entry points one byte into its block, so the block itself is what delete[] takes.
    delete[] (Entry - 1);
    Entry = nullptr;
  } else {
    FreeRecordBuffer(Entry);
  }
}

TRecordBuffer TCustomODDataSet::PackRecord(TRecordBuffer Full) {
  const size_t cols = FSlots.size();
  // A packed block is the full buffer's tail, then for each slot a flag byte, a length and the
  // value without its trailing zeros.
  const size_t tail = size_t(FBufferSize - FRecInfoOffset);
  FPackLengths.resize(cols);
  size_t size = tail;
  for (size_t c = 0; c < cols; ++c) {
    const TSlot& slot = FSlots[c];
    const auto* p = reinterpret_cast<const unsigned char*>(Full) + slot.Offset;
    // A record with a long value, a status byte using the high bit, or a null byte above 1 cannot
    // be packed: nullptr tells the caller to keep a full buffer.
    if (slot.Blob || p[slot.Width] >= kPackedHasValue || p[slot.Width + 1] > 1) return nullptr;
    // A 41-byte text slot holding "abc" packs to 3 bytes of value; with the flag and the length
    // that is 5 bytes instead of 43.
    const std::uint32_t n = TrimmedLength(p, std::uint32_t(slot.Width));
    FPackLengths[c] = n;
    size += 1 + size_t(VarLengthSize(n)) + n;
  }
  // The block size counts 1 + length size + value bytes for each slot, on top of the tail.
  auto* block = new char[size];
  std::memcpy(block, Full + FRecInfoOffset, tail);
  auto* to = reinterpret_cast<unsigned char*>(block) + tail;
  for (size_t c = 0; c < cols; ++c) {
    const TSlot& slot = FSlots[c];
    const auto* p = reinterpret_cast<const unsigned char*>(Full) + slot.Offset;
    *to++ = static_cast<unsigned char>(p[slot.Width] | (p[slot.Width + 1] != 0 ? kPackedHasValue : 0));
    // The flag byte written just before this holds the slot's status with the high bit set when
    // the null byte is nonzero.
    const std::uint32_t n = FPackLengths[c];
    to = PutVarLength(to, n);
    if (n > 0) std::memcpy(to, p, n);
    to += n;
  }
  // Callers get the block one byte in. GetRecInfo, UnpackRecord, CacheRecord and FreeCacheEntry
  // step back that byte to reach the block.
  return block + 1;
}

void TCustomODDataSet::UnpackRecord(TRecordBuffer Packed, TRecordBuffer Dest, bool WithBookmark) {
  const char* block = Packed - 1;
  // Packed slot data starts right after the copied tail.
  const auto* from = reinterpret_cast<const unsigned char*>(block) + (FBufferSize - FRecInfoOffset);
  for (const TSlot& slot : FSlots) {
    auto* p = reinterpret_cast<unsigned char*>(Dest) + slot.Offset;
    const unsigned char flags = *from++;
    std::uint32_t n = 0;
    from = GetVarLength(from, n);
    if (n > 0) std::memcpy(p, from, n);
    // The trimmed zeros are written back, so each slot comes back byte for byte as it was packed.
    std::memset(p + n, 0, size_t(slot.Width) - n);
    from += n;
    // Splits the flag byte back into the status byte and a null byte of 0 or 1.
    p[slot.Width] = static_cast<unsigned char>(flags & ~kPackedHasValue);
    p[slot.Width + 1] = (flags & kPackedHasValue) != 0 ? 1 : 0;
  }
  if (WithBookmark) {
    std::memcpy(BookmarkOf(Dest), BookmarkOf(Packed), size_t(BookmarkSize()));
    GetRecInfo(Dest)->BookmarkFlag = GetRecInfo(Packed)->BookmarkFlag;
  }
  // The calc fields and the key lie in the block at their offsets less FRecInfoOffset, since the
  // block begins where the record info began.
  if (CalcFieldsSize() > 0)
    std::memcpy(Dest + FCalcFieldsOffset, block + (FCalcFieldsOffset - FRecInfoOffset), size_t(CalcFieldsSize()));
  if (FKeySize > 0) std::memcpy(Dest + FKeyOffset, block + (FKeyOffset - FRecInfoOffset), size_t(FKeySize));
}

void TCustomODDataSet::InsertCacheRecord(int Index, TRecordBuffer Rec) {
  // Out-of-range indexes are clamped: negative ones insert first, large ones append.
  Index = std::clamp(Index, 0, int(FCache.size()));
  // Ids then stop increasing along the cache: inserting id 4 at index 1 of ids 1, 2, 3 gives 1, 4,
  // 2, 3, so lookups switch from binary search to the map.
  if (Index < int(FCache.size())) FCacheSorted = false;  // a new id ahead of older ones
  FCache.insert(FCache.begin() + Index, Rec);
  FCacheMapValid = false;
}

void TCustomODDataSet::DeleteCacheRecord(int Index) {
  // An index off the cache is ignored.
  if (Index < 0 || Index >= int(FCache.size())) return;
  TRecordBuffer rec = FCache[size_t(Index)];
  FCache.erase(FCache.begin() + Index);
  FreeCacheEntry(rec);
  FCacheMapValid = false;
  // A position past the shortened cache is pulled back onto its new last record.
  if (int(FCache.size()) < FCachePos) FCachePos = int(FCache.size());
}

void TCustomODDataSet::ClearCache() {
  for (TRecordBuffer& rec : FCache) FreeCacheEntry(rec);
  FCache.clear();
  FCacheMap.clear();
  FCacheMapValid = false;
  // An empty cache counts as sorted, so lookups go back to binary search.
  FCacheSorted = true;
}

std::int32_t TCustomODDataSet::RecordId(TRecordBuffer Buffer) const {
  std::int32_t id;
  // The id is the first 4 bytes of the bookmark.
  std::memcpy(&id, BookmarkOf(Buffer), sizeof id);
  return id;
}

int TCustomODDataSet::IndexOfCacheId(std::int32_t Id) {
  // Binary search relies on ids increasing along the cache, which holds while records are only
  // appended or removed.
  if (FCacheSorted) {
    auto it = std::lower_bound(FCache.begin(), FCache.end(), Id,
                               [this](TRecordBuffer r, std::int32_t v) { return RecordId(r) < v; });
    return it != FCache.end() && RecordId(*it) == Id ? int(it - FCache.begin()) : -1;
  }
  // The map is rebuilt only on a lookup after a change. For an id found twice, emplace keeps the
  // first index.
  if (!FCacheMapValid) {
    FCacheMap.clear();
    FCacheMap.reserve(FCache.size());
    for (size_t i = 0; i < FCache.size(); ++i) FCacheMap.emplace(RecordId(FCache[i]), int(i));
    FCacheMapValid = true;
  }
  auto it = FCacheMap.find(Id);
  return it != FCacheMap.end() ? it->second : -1;
}

std::string TCustomODDataSet::BookmarkKey(const void* Bookmark) const {
  // The key is BookmarkSize raw bytes; zero bytes inside count, so bookmarks differing only after
  // a zero stay distinct.
  return std::string(static_cast<const char*>(Bookmark), size_t(BookmarkSize()));
}

int TCustomODDataSet::IndexOfOldCopy(TRecordBuffer Rec) const {
  const TRecordBuffer entry = SavedCopyOf(Rec);
  // The old copy's own CopySlot is its place in FOldCopies, or -1 when there is none.
  return entry != nullptr ? GetRecInfo(entry)->CopySlot : -1;
}

TRecordBuffer TCustomODDataSet::SavedCopyOf(TRecordBuffer Rec) const {
  TRecordBuffer entry = nullptr;
  FindOldCopy(BookmarkOf(Rec), entry);
  return entry;
}

TRecordBuffer TCustomODDataSet::NewOldCopy(TRecordBuffer Rec) {
  // Old copies are full buffers, indexed both by place in FOldCopies (through CopySlot) and by
  // bookmark bytes in FOldCopyIndex.
  TRecordBuffer entry = AllocRecordBuffer();
  // Filed under the record's bookmark at once: the caller copies the record in afterwards.
  std::memcpy(BookmarkOf(entry), BookmarkOf(Rec), size_t(BookmarkSize()));
  GetRecInfo(entry)->CopySlot = int(FOldCopies.size());
  FOldCopies.push_back(entry);
  FOldCopyIndex.emplace(BookmarkKey(BookmarkOf(entry)), entry);
  return entry;
}

TRecordBuffer TCustomODDataSet::OldCopyOf(TRecordBuffer Rec) {
  // One old copy per bookmark: an existing one is reused, not replaced.
  if (TRecordBuffer entry = SavedCopyOf(Rec)) return entry;
  return NewOldCopy(Rec);
}

bool TCustomODDataSet::FindOldCopy(const void* Bookmark, TRecordBuffer& Rec) const {
  // An empty index answers without building a key.
  if (FOldCopyIndex.empty()) return false;
  const auto it = FOldCopyIndex.find(BookmarkKey(Bookmark));
  if (it == FOldCopyIndex.end()) return false;
  Rec = it->second;
  return true;
}

// The bookmark and its flag are copied too, so the old copy stays filed under the same key.
void TCustomODDataSet::SaveOldCopy(TRecordBuffer Rec) { CopyRecord(Rec, OldCopyOf(Rec), true); }

void TCustomODDataSet::DeleteOldCopy(int Index) {
  // Indexes off the list, and holes, are ignored.
  if (Index < 0 || Index >= int(FOldCopies.size()) || FOldCopies[size_t(Index)] == nullptr) return;
  DropOldCopy(FOldCopies[size_t(Index)]);
  CompactOldCopies();
}

void TCustomODDataSet::TakeOldCopy(TRecordBuffer Entry) {
  const int slot = GetRecInfo(Entry)->CopySlot;
  // An entry whose CopySlot does not point back at itself is not in the list and is left alone.
  // The buffer is not freed here.
  if (slot < 0 || slot >= int(FOldCopies.size()) || FOldCopies[size_t(slot)] != Entry) return;
  FOldCopyIndex.erase(BookmarkKey(BookmarkOf(Entry)));
  // A hole, closed by CompactOldCopies: removing entries one by one from the middle of a long
  // list would move the rest each time.
  FOldCopies[size_t(slot)] = nullptr;
  // The other entries keep their places until CompactOldCopies, so their CopySlot values stay
  // right.
  ++FOldCopyHoles;
}

void TCustomODDataSet::DropOldCopy(TRecordBuffer Entry) {
  TakeOldCopy(Entry);
  FreeRecordBuffer(Entry);
}

void TCustomODDataSet::CompactOldCopies() {
  if (FOldCopyHoles == 0) return;
  FOldCopies.erase(std::remove(FOldCopies.begin(), FOldCopies.end(), nullptr), FOldCopies.end());
  // Renumbers after the holes are removed: [A, hole, B] becomes [A, B], and B's CopySlot goes from
  // 2 to 1.
  for (size_t i = 0; i < FOldCopies.size(); ++i) GetRecInfo(FOldCopies[i])->CopySlot = int(i);
  FOldCopyHoles = 0;
}

void TCustomODDataSet::ClearOldCopies() {
  // Holes are null and FreeRecordBuffer skips them.
  for (TRecordBuffer& rec : FOldCopies) FreeRecordBuffer(rec);
  FOldCopies.clear();
  FOldCopyIndex.clear();
  FOldCopyHoles = 0;
}

void TCustomODDataSet::AllocSpareBuffers() {
  // Frees whatever an earlier open left, so opening again leaks nothing.
  FreeSpareBuffers();
  FFilterBuffer = AllocRecordBuffer();
  FOldValueBuffer = AllocRecordBuffer();
  FApplyBuffer = AllocRecordBuffer();
}

void TCustomODDataSet::FreeSpareBuffers() {
  FreeRecordBuffer(FFillBuffer);
  FreeRecordBuffer(FFilterBuffer);
  FreeRecordBuffer(FOldValueBuffer);
  FreeRecordBuffer(FApplyBuffer);
}

void TCustomODDataSet::CopyRecord(TRecordBuffer Source, TRecordBuffer Dest, bool WithBookmark) {
  // Copying a buffer onto itself does nothing. Both buffers must be full, not packed.
  if (Source == Dest) return;
  assert(!IsPacked(Source) && !IsPacked(Dest));
  // Without long values the slots are plain bytes, copied in one go. The record info is left as it
  // is.
  if (!FHasBlobs) {
    std::memcpy(Dest, Source, size_t(FDataSize));
  } else {
    for (size_t c = 1; c <= FSlots.size(); ++c) {
      const TSlot& slot = FSlots[c - 1];
      if (slot.Blob) {
        // Each buffer keeps its own stream: the contents are copied.
        TMemoryStream* to = SlotStream(Dest, int(c));
        // Each buffer owns its stream, so the contents are copied and the pointer stays put.
        // Clearing first makes an empty source leave an empty stream.
        to->Clear();
        TMemoryStream* from = SlotStream(Source, int(c));
        if (from->Size() > 0) to->WriteBuffer(from->Memory(), from->Size());
        // The two bytes after the value are the status and null bytes.
        std::memcpy(Slot(Dest, int(c)) + slot.Width, Slot(Source, int(c)) + slot.Width, 2);
      } else {
        std::memcpy(Slot(Dest, int(c)), Slot(Source, int(c)), size_t(slot.Width) + 2);
      }
    }
  }
  // Only the bookmark and its flag come across from the record info; the destination's update
  // status, former position and copy slot stay.
  if (WithBookmark) {
    std::memcpy(BookmarkOf(Dest), BookmarkOf(Source), size_t(BookmarkSize()));
    GetRecInfo(Dest)->BookmarkFlag = GetRecInfo(Source)->BookmarkFlag;
  }
  if (CalcFieldsSize() > 0)
    std::memcpy(Dest + FCalcFieldsOffset, Source + FCalcFieldsOffset, size_t(CalcFieldsSize()));
  if (FKeySize > 0) std::memcpy(Dest + FKeyOffset, Source + FKeyOffset, size_t(FKeySize));
}

void TCustomODDataSet::MarkUnwritableFields() {
  THstmt& s = Stmt();
  try {
    // Columns are marked until one throws; those marked before the exception stay read-only.
    for (int c = 1; c <= int(FSlots.size()); ++c) {
      if (s.ColWritable(c)) continue;
      // A column of another table or an expression: its field refuses a value.
      if (TField* f = FindField(s.ColNames()->Get(c - 1))) f->SetReadOnly(true);
    }
  } catch (const Exception&) {
    // The target cannot be proven: a write raises.
  }
}

// ---- record buffers

TRecordBuffer TCustomODDataSet::AllocRecordBuffer() {
  // The buffer is zero-filled and at least 1 byte long, even when FBufferSize is 0.
  auto* buffer = new char[size_t(std::max(FBufferSize, 1))]();
  // Each long-value slot holds a pointer to a stream that the buffer owns.
  if (FHasBlobs) {
    for (size_t c = 1; c <= FSlots.size(); ++c)
      if (FSlots[c - 1].Blob) {
        TMemoryStream* m = new TMemoryStream();
        std::memcpy(Slot(buffer, int(c)), &m, sizeof m);
      }
  }
  // -1 marks no former position and no old copy; zero would name the first place.
  GetRecInfo(buffer)->FormerPos = -1;
  GetRecInfo(buffer)->CopySlot = -1;
  InitRecord(buffer);
  return buffer;
}

void TCustomODDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  // The streams are detached before they are deleted.
  DetachBlobStreams(Buffer);
  if (FHasBlobs) {
    for (size_t c = 1; c <= FSlots.size(); ++c)
      if (FSlots[c - 1].Blob) delete SlotStream(Buffer, int(c));
  }
  // The caller's pointer is nulled through the reference, so freeing twice is harmless.
  delete[] Buffer;
  Buffer = nullptr;
}

void TCustomODDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  if (Buffer == nullptr) return;
  for (size_t c = 1; c <= FSlots.size(); ++c) {
    const TSlot& slot = FSlots[c - 1];
    if (slot.Blob) {
      // Long-value slots keep their stream and lose only its contents. A memset would wipe the
      // pointer.
      SlotStream(Buffer, int(c))->Clear();
      SlotStatus(Buffer, int(c)) = 0;
      SlotNull(Buffer, int(c)) = 0;
    } else {
      // A null byte of 0 makes the slot read as null.
      std::memset(Slot(Buffer, int(c)), 0, size_t(slot.Width) + 2);
    }
  }
}

void TCustomODDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (Buffer != nullptr && CalcFieldsSize() > 0) std::memset(Buffer + FCalcFieldsOffset, 0, size_t(CalcFieldsSize()));
}

TCustomODDataSet::TRecInfo* TCustomODDataSet::GetRecInfo(TRecordBuffer Buffer) const {
  // A packed entry's record info sits at the start of its block, one byte before the pointer.
  return reinterpret_cast<TRecInfo*>(IsPacked(Buffer) ? Buffer - 1 : Buffer + FRecInfoOffset);
}

// ---- deleted rows, bookmarks of the current position, deferred long values

bool TCustomODDataSet::IsDeletedBookmark(const void* Bookmark) {
  // No pointer, or no deleted rows, answers without building a key.
  if (Bookmark == nullptr || FDeletedIndex.empty()) return false;
  return FDeletedIndex.count(BookmarkKey(Bookmark)) != 0;
}

bool TCustomODDataSet::IsDeletedRow(const void* Bookmark, bool RowValid) {
  if (FCached) return false;
  // In direct mode a row the driver marks invalid counts as deleted; in cached mode no row does.
  if (!RowValid) return true;
  return IsDeletedBookmark(Bookmark);
}

void TCustomODDataSet::AddDeletedBookmark(const void* Bookmark) {
  // The bookmark is copied into one the data set owns, freed in ClearDeletedBookmarks.
  TBookmark b = AllocBookmark();
  std::memcpy(b, Bookmark, size_t(BookmarkSize()));
  FDeletedBookmarks.push_back(b);
  FDeletedIndex.insert(BookmarkKey(b));
}

void TCustomODDataSet::ClearDeletedBookmarks() {
  for (TBookmark& b : FDeletedBookmarks) FreeBookmark(b);
  FDeletedBookmarks.clear();
  FDeletedIndex.clear();
}

std::vector<unsigned char> TCustomODDataSet::CurrentRowBookmark() {
  std::vector<unsigned char> bm;
  CurrentRowBookmark(bm);
  return bm;
}

void TCustomODDataSet::CurrentRowBookmark(std::vector<unsigned char>& Bm) {
  // Row-number bookmarks are BookmarkSize bytes with the 64-bit row number first and zeros after
  // it.
  if (FRowNumbers) {
    THstmt& s = Stmt();
    const std::int64_t row = s.RowNumber();
    // Row 0, or a row the driver marks invalid, gives an empty bookmark: there is no record to
    // find again.
    if (row == 0 || !s.RowValid(1)) {
      Bm.clear();
      return;
    }
    // A negative row number is the statement's way of saying the place is unknown.
    if (row < 0)
      throw EODBCLibrary("The place of the current row in the result is not known, so its record could not be found "
                         "again: read the result with Cached set.");
    Bm.assign(size_t(BookmarkSize()), 0);
    std::memcpy(Bm.data(), &row, sizeof row);
    return;
  }
  Bm = Stmt().GetBookmark();
  if (Bm.empty()) return;
  // A driver bookmark longer than the size reported at open would not fit in the record, so it is
  // refused.
  if (int(Bm.size()) > BookmarkSize())
    throw EODBCLibrary("The driver's bookmark of " + std::to_string(Bm.size()) + " bytes is longer than the " +
                       std::to_string(BookmarkSize()) + " bytes it reported.");
  // A shorter one is padded with zeros: 4 bytes with a size of 8 gain 4 zero bytes.
  Bm.resize(size_t(BookmarkSize()), 0);
}

TBookmark TCustomODDataSet::GetCurrentBookmark() {
  // The caller owns the returned bookmark. In cached mode it is the record id, and it throws when
  // the position is off the cache.
  if (FCached) {
    TBookmark b = AllocBookmark();
    std::memcpy(b, BookmarkOf(CurrentCacheEntry()), size_t(BookmarkSize()));
    return b;
  }
  const std::vector<unsigned char> bm = CurrentRowBookmark();
  // No current row gives a null bookmark instead of an empty allocation.
  if (bm.empty()) return nullptr;
  TBookmark b = AllocBookmark();
  std::memcpy(b, bm.data(), bm.size());
  return b;
}

void TCustomODDataSet::LoadDeferredBlobs(TRecordBuffer Buffer) {
  // Only direct mode with deferred long values leaves slots unread, and only a record marked
  // current can be positioned onto.
  if (!FHasBlobs || FCached || !Stmt().BlobDeferral() || GetRecInfo(Buffer)->BookmarkFlag != bfCurrent) return;
  bool positioned = false;
  for (size_t c = 1; c <= FSlots.size(); ++c) {
    const int col = int(c);
    // Slots already loaded are skipped.
    if (!FSlots[c - 1].Blob || (SlotStatus(Buffer, col) & kLoaded) != 0) continue;
    // The cursor is moved to the record once, before the first slot that needs it, and not at all
    // when every slot is loaded.
    if (!positioned) {
      InternalSetToRecord(Buffer);
      CursorPosChanged();
      positioned = true;
    }
    // After positioning, the record's row is read from row 1 of the statement's buffers.
    LoadBlobSlot(Buffer, col, 1);
  }
}
