/*
 * Builds an isolated ODBC setup for each test: a temporary folder with its own odbcinst.ini and
 * odbc.ini, and environment variables that point the driver manager and the program at it. The
 * TestEnv constructor writes the driver list and the SQLITE data source, plus PG when a server is
 * configured. AddDsn rewrites odbc.ini from the in-memory map. PgDatabase creates a per-process
 * PostgreSQL database on first use, and the destructor drops it and deletes the folder. RawOdbc is
 * a bare ODBC connection used for admin statements and for reading results back as strings.
 */
#include "testenv.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

const char kNoServer[] =
    "no PostgreSQL server: run the tests through ./test.sh, which starts one and sets "
    "ZELKOR_PG_SOCKET, ZELKOR_PG_PORT and ZELKOR_PG_USER (or: source tools/pgserver.sh && pg_start)";

// Returns def only when the variable is unset; a variable set to an empty string yields the empty
// string.
std::string EnvOr(const char* name, const char* def = "") {
  const char* v = getenv(name);
  return v ? v : def;
}

// Reads diagnostic records from number 1 upward until SQLGetDiagRec stops returning SQL_SUCCESS.
// Each record becomes one "SQLSTATE: message" line, and state holds the five-character SQLSTATE
// plus its terminator.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  SQLCHAR state[6], msg[1024];
  SQLINTEGER native;
  SQLSMALLINT len;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i)
    out += std::string((char*)state) + ": " + (char*)msg + "\n";
  return out;
}

// SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so warnings do not throw.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(std::string(what) + " failed: " + Diagnostics(type, h));
}

// Names the driver library directly rather than a data source, and sends an empty password.
std::string AdminConnectString(const std::string& db) {
  return "DRIVER=" + TestEnv::PgDriverLib() + ";SERVERNAME=" + EnvOr("ZELKOR_PG_SOCKET") +
         ";PORT=" + EnvOr("ZELKOR_PG_PORT") + ";DATABASE=" + db + ";UID=" + EnvOr("ZELKOR_PG_USER", "postgres") + ";PWD=;";
}

}  // namespace

std::string TestEnv::SqliteDriverLib() { return ZELKOR_SQLITE_ODBC_DRIVER; }
std::string TestEnv::PgDriverLib() { return ZELKOR_PG_ODBC_DRIVER; }

// A server counts as configured only when both the socket and the port variables are non-empty.
bool TestEnv::HasServer() { return !EnvOr("ZELKOR_PG_SOCKET").empty() && !EnvOr("ZELKOR_PG_PORT").empty(); }

TestEnv::TestEnv() {
  // A Server* test without a server fails here with a clear message, before its fixture can
  // skip it or stumble over a data source that is not there.
  if (!HasServer()) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr && std::string_view(test->test_suite_name()).starts_with("Server"))
      throw std::runtime_error(kNoServer);
  }
  // Keep the driver libraries mapped after the driver manager unloads them, so that the leak
  // checker can name (and suppress) what they keep for the process's life.
  static const bool pinned = [] {
    // The static initializer runs this once per process, and the returned handles are never
    // closed.
    dlopen(ZELKOR_SQLITE_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
    dlopen(ZELKOR_PG_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
    return true;
  }();
  (void)pinned;
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "zelkor-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  FDir = tmpl;
  fs::create_directories(Path("root"));
  setenv("ZELKOR_ROOT", Path("root").c_str(), 1);
  setenv("ZELKOR_REGISTRY", Path("registry.ini").c_str(), 1);
  setenv("ODBCSYSINI", FDir.c_str(), 1);
  // A bare file name, which the driver manager looks up next to ODBCSYSINI above.
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", Path("odbc.ini").c_str(), 1);
  setenv("HOME", FDir.c_str(), 1);  // keeps ~/.odbc.ini out of the picture

  std::ofstream inst(Path("odbcinst.ini"));
  // The SQL Server entry is registered with the PostgreSQL driver library.
  inst << "[ODBC]\nPooling=No\n\n"
       << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" << SqliteDriverLib() << "\nThreading=2\n\n"
       << "[PostgreSQL]\nDescription=PostgreSQL ODBC driver (ANSI)\nDriver=" << PgDriverLib() << "\n\n"
       << "[SQL Server]\nDescription=PostgreSQL ODBC driver (ANSI)\nDriver=" << PgDriverLib() << "\n";
  inst.close();

  FDsns["SQLITE"] = {{"Driver", "SQLite3"}, {"Database", SqliteFile()}, {"Timeout", "10000"}};
  static std::atomic<int> counter{0};
  // The counter separates several environments in one process; for process 4242 the names are
  // zt_4242_0, zt_4242_1, and so on.
  FPgDb = "zt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  if (HasServer())
    FDsns["PG"] = {{"Driver", "PostgreSQL"}, {"Servername", PgSocketDir()}, {"Port", PgPort()},
                   {"Database", FPgDb}, {"Username", EnvOr("ZELKOR_PG_USER", "postgres")},
                   {"UseDeclareFetch", "1"}, {"Fetch", "1000"}};
  WriteOdbcIni();
}

TestEnv::~TestEnv() {
  // Only a database this object created is dropped. Errors are swallowed so that the destructor
  // never throws.
  if (FPgCreated) {
    try {
      PgAdmin("DROP DATABASE IF EXISTS " + FPgDb + " WITH (FORCE)");
    } catch (...) {
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove_all(FDir, ec);
}

std::string TestEnv::PgSocketDir() const { return EnvOr("ZELKOR_PG_SOCKET"); }
std::string TestEnv::PgPort() const { return EnvOr("ZELKOR_PG_PORT"); }

const std::string& TestEnv::PgDatabase() {
  if (!HasServer()) throw std::runtime_error(kNoServer);
  if (!FPgCreated) {
    // A database of this name is a leftover of a test process that aborted (a sanitizer
    // report, say) under the same process id.
    PgAdmin("DROP DATABASE IF EXISTS " + FPgDb + " WITH (FORCE)");
    // template0 allows an encoding that differs from template1's.
    PgAdmin("CREATE DATABASE " + FPgDb + " ENCODING 'UTF8' TEMPLATE template0");
    FPgCreated = true;
  }
  return FPgDb;
}

void TestEnv::PgAdmin(const std::string& sql) {
  if (!HasServer()) throw std::runtime_error(kNoServer);
  // Each call opens a fresh connection to the postgres database, so the statement never runs
  // inside the database it drops or creates.
  RawOdbc c(AdminConnectString("postgres"));
  c.Exec(sql);
}

void TestEnv::AddDsn(const std::string& name, const std::map<std::string, std::string>& attrs) {
  FDsns[name] = attrs;
  WriteOdbcIni();
}

void TestEnv::WriteOdbcIni() {
  // Truncates and rewrites every entry, in the std::map's sorted name order.
  std::ofstream ini(Path("odbc.ini"), std::ios::trunc);
  for (auto& [name, attrs] : FDsns) {
    ini << "[" << name << "]\n";
    for (auto& [k, v] : attrs) ini << k << "=" << v << "\n";
    ini << "\n";
  }
}

RawOdbc::RawOdbc(const std::string& cs) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // On failure both handles are freed and nulled so the destructor skips them.
  if (!SQL_SUCCEEDED(rc)) {
    std::string d = Diagnostics(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    dbc = env = nullptr;
    throw std::runtime_error("connect failed: " + d);
  }
}

RawOdbc::~RawOdbc() {
  if (dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void RawOdbc::Exec(const std::string& sql) {
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
  // SQL_NO_DATA counts as success, for example an UPDATE that matches no rows. Diagnostics are
  // read before the statement handle is freed.
  std::string d = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : Diagnostics(SQL_HANDLE_STMT, st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  if (!d.empty()) throw std::runtime_error("'" + sql + "' failed: " + d);
}

// Returns every row as strings, with SQL NULL shown as "<NULL>".
std::vector<std::vector<std::string>> RawOdbc::Query(const std::string& sql) {
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  std::vector<std::vector<std::string>> rows;
  try {
    Check(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st, sql.c_str());
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    while (true) {
      SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      Check(rc, SQL_HANDLE_STMT, st, "SQLFetch");
      std::vector<std::string> row;
      for (SQLSMALLINT c = 1; c <= cols; ++c) {
        std::string value;
        char buf[4096];
        SQLLEN ind = 0;
        bool isNull = false;
        while (true) {
          // A long value arrives in pieces: SQL_SUCCESS_WITH_INFO means more remains, and
          // SQL_NO_DATA means all of it has been read.
          rc = SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind);
          if (rc == SQL_NO_DATA) break;
          Check(rc, SQL_HANDLE_STMT, st, "SQLGetData");
          if (ind == SQL_NULL_DATA) { isNull = true; break; }
          // A truncated piece fills the buffer minus its terminator. A 10000-byte value arrives as
          // 4095, 4095, then 1810 bytes, with ind=1810 and SQL_SUCCESS on the last piece.
          size_t got = (ind == SQL_NO_TOTAL || ind >= (SQLLEN)sizeof buf) ? sizeof buf - 1 : (size_t)ind;
          value.append(buf, got);
          if (rc == SQL_SUCCESS) break;
        }
        row.push_back(isNull ? "<NULL>" : value);
      }
      rows.push_back(std::move(row));
    }
  } catch (...) {
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    throw;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return rows;
}
