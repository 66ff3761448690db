/*
 * Exercises TIniFile against real files in a TestEnv scratch folder. Each test writes raw bytes
 * with WriteAll, reads or changes them through a TIniFile, then compares the file's exact bytes
 * through ReadAll or compares the values read back. The cases fix the lookup rules: trimmed names
 * that ignore case, the first match winning, and one pair of matching quotes stripped. They also
 * fix number parsing, in-place writes that leave every other line untouched, and the code page
 * handling. Further cases check that writes which fail or would change the file's structure are
 * refused, and that processes started with fork take turns on one file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <fstream>
#include <sstream>

#include "classes.h"
#include "dospath.h"
#include "filecontents.h"
#include "inifiles.h"
#include "testenv.h"

namespace {

// Binary mode returns CR LF pairs and non-ASCII bytes exactly as stored, so whole-file comparisons
// see every byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the caller opens a TIniFile on it.
  std::ofstream(path, std::ios::binary) << data;
}

// Copies the entries in order, so list results compare with EXPECT_EQ and print readably on
// failure.
std::vector<std::string> Items(const TStrings& s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.Count(); ++i) out.push_back(s[i]);
  return out;
}

// One edge case per line: a padded value, quoted values, an unmatched quote, a comment inside a
// section, two keys differing only in case, a non-ASCII key, and a second section whose name
// differs only in case. CR LF ends throughout let the write tests check that the ends are kept.
const char* kSample =
    "; settings\r\n"
    "[Program]\r\n"
    "SQLTrace = T \r\n"
    "Podjetje=\"  Carinska d.o.o. \"\r\n"
    "Quoted='single'\r\n"
    "Mixed=\"left'\r\n"
    "; keep me\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "Število=čšž\r\n"
    "\r\n"
    "[program]\r\n"
    "Later=hidden\r\n"
    "\r\n"
    "[Kolvar]\r\n"
    "StevPrenosaIzd=7\r\n";

}  // namespace

TEST(IniFile, ReadsLikeAPrivateProfile) {
  TestEnv env;
  std::string path = env.Path("a.ini");
  WriteAll(path, kSample);
  TIniFile ini(path);
  struct Case { const char* section; const char* key; const char* expected; };
  const Case cases[] = {
      {"Program", "SQLTrace", "T"},                 // trimmed
      {"PROGRAM", "sqltrace", "T"},                 // names ignore case
      {" Program ", " SQLTrace ", "T"},
      {"Program", "Podjetje", "  Carinska d.o.o. "},  // one pair of quotes removed, inside kept
      {"Program", "Quoted", "single"},
      {"Program", "Mixed", "\"left'"},              // unmatched quotes stay
      {"Program", "DUP", "first"},                  // first match wins
      {"Program", "Later", "<default>"},            // a second section of that name is not read
      {"Program", "število", "čšž"},                // non-ASCII names ignore case too
      {"Program", "Missing", "<default>"},
      {"Nowhere", "SQLTrace", "<default>"},
      {"Kolvar", "StevPrenosaIzd", "7"},
  };
  // Each failure prints its section and key, so the broken case is named.
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;

  EXPECT_EQ(ini.ReadInteger("Kolvar", "StevPrenosaIzd", 1), 7);
  // SQLTrace holds T, not a number, so the default 42 comes back.
  EXPECT_EQ(ini.ReadInteger("Program", "SQLTrace", 42), 42);
  EXPECT_TRUE(ini.SectionExists("KOLVAR"));
  EXPECT_FALSE(ini.SectionExists("None"));
  EXPECT_TRUE(ini.ValueExists("program", "dup"));
  // Later lies in the second [program] block, which lookups never reach, so ValueExists agrees
  // with ReadString.
  EXPECT_FALSE(ini.ValueExists("Program", "Later"));

  TStringList keys, sections, values;
  ini.ReadSection("Program", keys);
  // Dup and dup count once under the first spelling; the comment line and the second block's Later
  // are absent.
  EXPECT_EQ(Items(keys), (std::vector<std::string>{"SQLTrace", "Podjetje", "Quoted", "Mixed", "Dup", "Število"}));
  ini.ReadSections(sections);
  // The repeated [program] header does not add a third name.
  EXPECT_EQ(Items(sections), (std::vector<std::string>{"Program", "Kolvar"}));
  ini.ReadSectionValues("Kolvar", values);
  EXPECT_EQ(Items(values), (std::vector<std::string>{"StevPrenosaIzd=7"}));
}

TEST(IniFile, MissingFileGivesDefaults) {
  TestEnv env;
  TIniFile ini(env.Path("none.ini"));
  EXPECT_EQ(ini.ReadString("Program", "SQLTrace", "F"), "F");
  EXPECT_EQ(ini.ReadInteger("Kolvar", "StevPrenosaIzd", 1), 1);
  EXPECT_TRUE(ini.ReadBool("A", "B", true));
  EXPECT_FALSE(ini.SectionExists("Program"));
  TStringList s;
  s.Add("stale");
  // The list is cleared first, so the stale entry goes even though the file is missing.
  ini.ReadSections(s);
  EXPECT_EQ(s.Count(), 0);
  EXPECT_FALSE(FileExists(env.Path("none.ini")));  // reading creates nothing
}

TEST(IniFile, IntegersAndBooleans) {
  TestEnv env;
  std::string path = env.Path("n.ini");
  // Covers hex with 0x or $, both signs, trailing junk, an empty value and a number too large to
  // hold.
  WriteAll(path, "[N]\nhex=0x1F\ndollar=$10\nneg=-12\nplus=+3\nbad=12a\nempty=\nbig=99999999999999999999999\nyes=1\nno=0\n");
  TIniFile ini(path);
  struct Case { const char* key; long expected; };
  // -1 is the default, so every case expecting -1 is a rejected text: 12a is not whole, empty has
  // no digits, big overflows and none is absent. 0x1F gives 31 and $10 gives 16.
  for (auto c : {Case{"hex", 31}, Case{"dollar", 16}, Case{"neg", -12}, Case{"plus", 3}, Case{"bad", -1},
                 Case{"empty", -1}, Case{"big", -1}, Case{"none", -1}})
    EXPECT_EQ(ini.ReadInteger("N", c.key, -1), c.expected) << c.key;
  EXPECT_TRUE(ini.ReadBool("N", "yes", false));
  EXPECT_FALSE(ini.ReadBool("N", "no", true));
  // Writes store text: -5 is formatted in decimal and true is stored as 1, as the two ReadString
  // checks show.
  ini.WriteInteger("N", "w", -5);
  ini.WriteBool("N", "b", true);
  EXPECT_EQ(ini.ReadString("N", "w", ""), "-5");
  EXPECT_EQ(ini.ReadString("N", "b", ""), "1");
}

TEST(IniFile, WritesKeepEveryOtherLineByteForByte) {
  TestEnv env;
  std::string path = env.Path("a.ini");
  WriteAll(path, kSample);
  TIniFile ini(path);
  ini.WriteString("program", "sqltrace", "F");         // in place, key spelling and spacing kept
  ini.WriteString("Program", "New", "x");              // after the section's last non-blank line
  ini.WriteString("Kolvar", "StevPrenosaIzd", "9");
  ini.WriteString("Database", "DataSource", "SQLITE"); // new section at the end
  // Only the value part of the SQLTrace line changes. New lands before the blank line that closes
  // the first block, not in the later [program] one. The new section gets a blank line in front,
  // and every added line takes the file's CR LF ends.
  EXPECT_EQ(ReadAll(path),
            "; settings\r\n"
            "[Program]\r\n"
            "SQLTrace = F\r\n"
            "Podjetje=\"  Carinska d.o.o. \"\r\n"
            "Quoted='single'\r\n"
            "Mixed=\"left'\r\n"
            "; keep me\r\n"
            "Dup=first\r\n"
            "dup=second\r\n"
            "Število=čšž\r\n"
            "New=x\r\n"
            "\r\n"
            "[program]\r\n"
            "Later=hidden\r\n"
            "\r\n"
            "[Kolvar]\r\n"
            "StevPrenosaIzd=9\r\n"
            "\r\n"
            "[Database]\r\n"
            "DataSource=SQLITE\r\n");
  ini.WriteString("Program", "Dup", "changed");  // the first of two duplicates
  EXPECT_EQ(ini.ReadString("Program", "Dup", ""), "changed");
  // The second of the duplicates is left exactly as it was.
  EXPECT_NE(ReadAll(path).find("dup=second\r\n"), std::string::npos);
}

TEST(IniFile, WriteCreatesFileAndSectionWithLfLines) {
  TestEnv env;
  std::string path = env.Path("new.ini");
  TIniFile ini(path);
  // The first write creates the missing file, using LF ends and a blank line between sections.
  ini.WriteString("Kolvar", "KljucIzdOD", "00000000000");
  ini.WriteString("Kolvar", "FileNameIzd", "c:\\KolvarIzdaja");
  ini.WriteString("Program", "Podjetje", "Šped d.o.o.");
  EXPECT_EQ(ReadAll(path),
            "[Kolvar]\nKljucIzdOD=00000000000\nFileNameIzd=c:\\KolvarIzdaja\n\n[Program]\nPodjetje=Šped d.o.o.\n");
  EXPECT_EQ(ini.ReadString("kolvar", "filenameizd", ""), "c:\\KolvarIzdaja");
  // A new file gets the usual mode for the process's umask.
  for (mode_t mask : {022, 077}) {
    // umask applies to the whole process, so the old mask is put back after each round.
    mode_t old = umask(mask);
    std::string p = env.Path("m" + std::to_string(mask) + ".ini");
    TIniFile(p).WriteString("A", "b", "c");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The mode is 0666 less the mask: 022 gives 0644 and 077 gives 0600.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << mask;
    umask(old);
  }
}

TEST(IniFile, FileWithoutFinalLineEndAndBom) {
  TestEnv env;
  std::string path = env.Path("b.ini");
  // Starts with the byte order mark and has no line end after the last value.
  WriteAll(path, "\xEF\xBB\xBF[A]\nx=1");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
  ini.WriteString("A", "y", "2");
  // The mark stays at the front, x=1 gets a line end, and the new line follows with LF.
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF[A]\nx=1\ny=2\n");
}

TEST(IniFile, EraseSectionAndDeleteKey) {
  TestEnv env;
  std::string path = env.Path("a.ini");
  // Section A appears twice, as [A] and later [a], and its first block holds x under two
  // spellings.
  WriteAll(path, "[A]\nx=1\nX=2\ny=3\n\n[B]\nz=1\n[a]\nx=4\n");
  TIniFile ini(path);
  ini.DeleteKey("a", "x");  // every x of the section that reads see
  EXPECT_FALSE(ini.ValueExists("A", "x"));
  // x and X go from the first block, while the blank line before [B] and the x under [a] stay.
  EXPECT_EQ(ReadAll(path), "[A]\ny=3\n\n[B]\nz=1\n[a]\nx=4\n");
  ini.EraseSection("A");  // every section of that name
  EXPECT_FALSE(ini.SectionExists("A"));
  // Both blocks of A go, together with the blank line that followed the first one.
  EXPECT_EQ(ReadAll(path), "[B]\nz=1\n");
  ini.EraseSection("None");
  ini.DeleteKey("None", "x");
  // Erasing or deleting something absent leaves the file unchanged, byte for byte.
  EXPECT_EQ(ReadAll(path), "[B]\nz=1\n");
}

TEST(IniFile, BareNameLivesInTheWindowsFolder) {
  TestEnv env;
  // A bare name resolves inside the test root's Windows folder, while FileName still returns the
  // name as given.
  TIniFile ini("Zelkor.INI");
  EXPECT_EQ(ini.FileName(), "Zelkor.INI");
  ini.WriteString("Program", "SQLTrace", "T");
  // The file keeps the spelling it was first created with.
  EXPECT_EQ(ReadAll(env.Path("root/c/Windows/Zelkor.INI")), "[Program]\nSQLTrace=T\n");
  // Found again whatever the case of its name.
  EXPECT_EQ(TIniFile("ZELKOR.ini").ReadString("program", "sqltrace", ""), "T");
  // A drive path maps under the root.
  TIniFile drive("C:\\WINDOWS\\zelkor.ini");
  // Drive letter and folder names match existing entries without regard to case, so this lands on
  // the file written above.
  EXPECT_EQ(drive.MappedFileName(), env.Path("root/c/Windows/Zelkor.INI"));
}

TEST(IniFile, FailedWritesRaiseAndLoseNothing) {
  TestEnv env;
  {
    // The folder does not exist under the mapped root, so the file cannot be created.
    TIniFile ini("c:\\NoSuchFolder\\x.ini");
    try {
      ini.WriteString("A", "b", "c");
      // Reached only if WriteString returned instead of throwing.
      FAIL() << "no exception";
    } catch (const EIniFileException& e) {
      EXPECT_NE(e.Message().find("does not exist"), std::string::npos) << e.Message();
    }
  }
  if (geteuid() != 0) {  // root writes anyway
    std::string path = env.Path("ro.ini");
    WriteAll(path, "[A]\nb=1\n");
    // With the file read-only, both an in-place change and a section erase must throw rather than
    // do nothing quietly.
    chmod(path.c_str(), 0444);
    TIniFile ini(path);
    EXPECT_THROW(ini.WriteString("A", "b", "2"), EIniFileException);
    EXPECT_THROW(ini.EraseSection("A"), EIniFileException);
    chmod(path.c_str(), 0200);  // exists but cannot be read: a write must not replace it
    EXPECT_THROW(ini.WriteString("A", "c", "3"), EIniFileException);
    // Read access is restored only so that ReadAll can confirm the content is intact.
    chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadAll(path), "[A]\nb=1\n");
  }
  {
    // A name that cannot be read (here a folder) is never replaced.
    ASSERT_TRUE(ForceDirectories(env.Path("folder.ini")));
    TIniFile ini(env.Path("folder.ini"));
    // A folder reads like a missing file and yields the default.
    EXPECT_EQ(ini.ReadString("A", "b", "d"), "d");
    EXPECT_THROW(ini.WriteString("A", "b", "c"), EIniFileException);
    EXPECT_TRUE(DirectoryExists(env.Path("folder.ini")));
  }
  std::string path = env.Path("ok.ini");
  WriteAll(path, "[A]\nb=1\n");
  TIniFile ini(path);
  // Text that would change the file's structure is refused, not written.
  EXPECT_THROW(ini.WriteString("A", "b", "1\n[Evil]\nx=y"), EIniFileException);
  // A key containing = would split at a different place when read back.
  EXPECT_THROW(ini.WriteString("A", "k=v", "1"), EIniFileException);
  // An empty section name, or a key that trims to nothing, has no line form that reads back as
  // given.
  EXPECT_THROW(ini.WriteString("", "k", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("A", " ", "1"), EIniFileException);
  EXPECT_EQ(ReadAll(path), "[A]\nb=1\n");
}

TEST(IniFile, WriteKeepsPermissionsAndSymlinks) {
  TestEnv env;
  std::string real = env.Path("real.ini");
  WriteAll(real, "[A]\nb=1\n");
  chmod(real.c_str(), 0640);
  std::string link = env.Path("link.ini");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // The write goes through the link to its target.
  TIniFile(link).WriteString("A", "b", "2");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  // The link is still a link and has not been replaced by a regular file.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The target keeps its 0640 mode instead of taking a fresh file's mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadAll(real), "[A]\nb=2\n");
}

// A file carried over from the Windows program is in Windows-1250: it reads as text, and a write
// keeps every other line's bytes and adds its own in the same code page.
TEST(IniFile, WindowsCodePageFileStaysInItsCodePage) {
  TestEnv env;
  std::string path = env.Path("cp.ini");
  const std::string original =
      "; nastavitve za \x8Apedicijo\r\n"   // "Špedicijo"
      "[Kolvar]\r\n"
      "FileNameIzd=c:\\Izvoz\\ra\xE8un\r\n"  // "račun"
      "KljucIzdOD=00000000001\r\n"
      "\xC8rka=\x9E\r\n";                     // "Črka=ž"
  WriteAll(path, original);
  TIniFile ini(path);
  // Code page bytes come back as UTF-8 text.
  EXPECT_EQ(ini.ReadString("Kolvar", "FileNameIzd", ""), "c:\\Izvoz\\račun");
  EXPECT_EQ(ini.ReadString("kolvar", "črka", ""), "ž");  // names match as characters too

  ini.WriteString("Kolvar", "FileNameIzd", "c:\\Izvoz\\račun");  // as the window writes it back
  ini.WriteString("Kolvar", "KljucIzdOD", "00000000001");
  // Writing back the values already stored changes no byte, and the CR LF ends are kept.
  EXPECT_EQ(ReadAll(path), original);

  ini.WriteString("Kolvar", "FileNamePre", "c:\\Izvoz\\Šoštanj");
  ini.WriteString("Program", "Podjetje", "Čuk");
  // New text is converted into the code page, and the new lines take the file's CR LF ends.
  EXPECT_EQ(ReadAll(path), original + "FileNamePre=c:\\Izvoz\\\x8Ao\x9Atanj\r\n\r\n[Program]\r\nPodjetje=\xC8uk\r\n");
  EXPECT_EQ(ini.ReadString("Kolvar", "FileNamePre", ""), "c:\\Izvoz\\Šoštanj");

  // A character the code page has no form for is refused rather than written as "?".
  const std::string before = ReadAll(path);
  EXPECT_THROW(ini.WriteString("Kolvar", "FileNameIzd", "c:\\Izvoz\\→"), EIniFileException);
  EXPECT_THROW(ini.WriteString("Nova → sekcija", "x", "1"), EIniFileException);
  // Neither refused write touched the file.
  EXPECT_EQ(ReadAll(path), before);

  // A valid UTF-8 file stays UTF-8, whatever the letters.
  std::string utf8 = env.Path("u.ini");
  // The arrow refused above is accepted here and stored as UTF-8 with LF ends.
  WriteAll(utf8, "[Kolvar]\nFileNameIzd=c:\\račun\n");
  TIniFile u(utf8);
  u.WriteString("Kolvar", "FileNamePre", "c:\\Šoštanj →");
  EXPECT_EQ(ReadAll(utf8), "[Kolvar]\nFileNameIzd=c:\\račun\nFileNamePre=c:\\Šoštanj →\n");
}

namespace {

// Two programs that change one file at the same moment: each change is kept, none lost to the
// other's rewrite of what it had read.
TEST(IniFile, ChangesOfProgramsAtTheSameMomentAreAllKept) {
  TestEnv env;
  const std::string path = env.Path("hkrati.ini");
  WriteAll(path, "[Kolvar]\n");
  // Four children each write their own key forty times; a lost update would leave some key below
  // 39 or missing.
  constexpr int Programs = 4, Writes = 40;
  std::vector<pid_t> pids;
  for (int p = 0; p < Programs; ++p) {
    const pid_t pid = fork();
    // The child leaves through _exit, so gtest's teardown and the inherited buffered output do not
    // run twice in the forked copy.
    if (pid == 0) {
      TIniFile ini(path);
      for (int w = 0; w < Writes; ++w) ini.WriteInteger("Kolvar", "Program" + std::to_string(p), w);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that ended by an uncaught exception would not exit normally and fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TIniFile ini(path);
  for (int p = 0; p < Programs; ++p)
    EXPECT_EQ(ini.ReadInteger("Kolvar", "Program" + std::to_string(p), -1), Writes - 1) << p;
  // No .lock file remains beside the ini file once every writer has finished.
  EXPECT_FALSE(std::filesystem::exists(env.Path(".hkrati.ini.lock")));
}

TEST(IniFile, AChangeWaitsWhileAnotherProgramHoldsTheFile) {
  TestEnv env;
  const std::string path = env.Path("drzi.ini");
  int ready[2];
  // The pipe tells the parent when the child holds the lock, so timing starts only after that.
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    TFileLock lock(path);
    if (!lock.Lock(0)) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    // The lock is held for 300 ms before the child exits.
    usleep(300 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  TIniFile(path).WriteString("A", "b", "c");
  // The write can take 200 ms only by waiting for the child; the margin under 300 allows for time
  // that passed before read returned.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(TIniFile(path).ReadString("A", "b", ""), "c");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
