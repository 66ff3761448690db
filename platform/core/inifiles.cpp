/*
 * Reads and changes INI files while keeping each line as its original bytes and line end, so that
 * a change rewrites only the lines it touches. Every call loads and parses the whole file again. A
 * file that is not valid UTF-8 is treated as Windows-1250: it is decoded for matching, and new
 * text is encoded back into it. A change takes a lock file, loads the file, edits the lines, and
 * saves through ReplaceFileContents. Reads and key writes use the first section of a given name;
 * EraseSection removes every one.
 */
#include "inifiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "cp1250.h"
#include "dospath.h"
#include "filecontents.h"
#include "text.h"

namespace {

struct TLine {
  std::string raw;   // the line's bytes as in the file, without the line end
  std::string text;  // the same as UTF-8
  std::string eol;   // "\r\n", "\n" or "" (last line without one)
  // Other covers blank lines, lines starting with ';', lines without '=' or with an empty key, and
  // '[' lines without ']'.
  enum Kind { Other, Section, Key } kind = Other;
  std::string name;   // section or key name, trimmed
  std::string value;  // raw text after '=' (keys)
};

struct TIniText {
  bool exists = false;
  bool cp1250 = false;  // a file that is not valid UTF-8: carried over from the Windows program
  // Set only for UTF-8 files; Serialize writes it back ahead of the first line.
  std::string bom;
  std::vector<TLine> lines;
  // The first line end found, so that added lines match the file's style. A file that is empty, or
  // has a single line without a line end, gets "\n".
  std::string NewLine() const {
    for (const auto& l : lines)
      if (!l.eol.empty()) return l.eol;
    return "\n";
  }
};

// Example: "  Width = 640 " becomes a Key named "Width" with the value " 640 ". "[ Main ] x"
// becomes a Section named "Main", and the text after ']' is ignored. The '=' is searched in the
// untrimmed text.
void Classify(TLine& l) {
  std::string t = Trim(l.text);
  l.kind = TLine::Other;
  if (t.empty() || t[0] == ';') return;
  if (t[0] == '[') {
    auto close = t.find(']');
    if (close != std::string::npos) {
      l.kind = TLine::Section;
      l.name = Trim(t.substr(1, close - 1));
    }
    return;
  }
  auto eq = l.text.find('=');
  if (eq == std::string::npos) return;
  std::string key = Trim(l.text.substr(0, eq));
  if (key.empty()) return;
  l.kind = TLine::Key;
  l.name = key;
  l.value = l.text.substr(eq + 1);
}

std::string CleanValue(const std::string& raw) {
  std::string v = Trim(raw);
  // Trims the value and then removes one pair of matching quotes: ` 'a b' ` gives "a b". A lone
  // `"` stays, because two characters are needed.
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

// Sets a line from the bytes it has in the file.
void SetRaw(const TIniText& ini, TLine& l, std::string raw) {
  l.raw = std::move(raw);
  // Matching uses text, while raw is what gets written back.
  l.text = ini.cp1250 ? Cp1250ToUtf8(l.raw) : l.raw;
  Classify(l);
}

TIniText Parse(const std::string& data) {
  TIniText ini;
  ini.exists = true;
  // The encoding is chosen once for the whole file; pure ASCII counts as UTF-8.
  ini.cp1250 = !IsValidUtf8(data);
  size_t i = 0;
  // A byte order mark is recognised only in a UTF-8 file. It is removed before the first line is
  // split off, so that line classifies normally.
  if (!ini.cp1250 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini.bom = data.substr(0, 3);
    i = 3;
  }
  // Empty data yields no lines. A final "\n" adds no empty line, because the loop ends when i
  // reaches the end.
  while (i < data.size()) {
    TLine l;
    std::string raw;
    auto nl = data.find('\n', i);
    if (nl == std::string::npos) {
      raw = data.substr(i);
      i = data.size();
    } else {
      size_t end = nl;
      // Only a "\r" directly before "\n" goes into eol; end > i guards an empty line. Example:
      // "a=1\r\nb" gives raw "a=1" with eol "\r\n", then raw "b" with eol "".
      if (end > i && data[end - 1] == '\r') --end;
      raw = data.substr(i, end - i);
      l.eol = data.substr(end, nl + 1 - end);
      i = nl + 1;
    }
    SetRaw(ini, l, std::move(raw));
    ini.lines.push_back(std::move(l));
  }
  return ini;
}

// Reads the file; nullopt when it exists but cannot be read (errno kept).
std::optional<TIniText> Load(const std::string& path) {
  std::string data;
  switch (ReadFileContents(path, data)) {
    case TFileRead::Missing: return TIniText{};
    case TFileRead::Failed: return std::nullopt;
    case TFileRead::Read: break;
  }
  return Parse(data);
}

std::string Serialize(const TIniText& ini) {
  std::string out = ini.bom;
  // Unchanged lines come back byte for byte as they were read.
  for (const auto& l : ini.lines) out += l.raw + l.eol;
  return out;
}

// [begin, end) line ranges of every section with that name, in file order.
std::vector<std::pair<size_t, size_t>> FindSections(const TIniText& ini, const std::string& section) {
  std::vector<std::pair<size_t, size_t>> out;
  std::string want = Trim(section);
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    // Each range runs from the header to the next header or to the file's end. For lines [A], x=1,
    // [B], [A] this gives {0,2} and {3,4}.
    if (ini.lines[i].kind != TLine::Section || !AnsiSameText(ini.lines[i].name, want)) continue;
    size_t j = i + 1;
    while (j < ini.lines.size() && ini.lines[j].kind != TLine::Section) ++j;
    out.push_back({i, j});
  }
  return out;
}

const TLine* FindKey(const TIniText& ini, const std::string& section, const std::string& ident) {
  auto secs = FindSections(ini, section);
  if (secs.empty()) return nullptr;
  std::string want = Trim(ident);
  // Searches only the first section with that name; the first matching key wins.
  for (size_t i = secs[0].first + 1; i < secs[0].second; ++i)
    if (ini.lines[i].kind == TLine::Key && AnsiSameText(ini.lines[i].name, want)) return &ini.lines[i];
  return nullptr;
}

std::string Describe(const std::string& name, const std::string& path) {
  return name == path ? "\"" + name + "\"" : "\"" + name + "\" (" + path + ")";
}

// A name without '\\', '/' or ':' counts as bare.
bool IsBareName(const std::string& name) { return name.find_first_of("\\/:") == std::string::npos; }

}  // namespace

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

std::string TIniFile::MappedFileName() const {
  // Bare names are placed in the Windows folder before MapDosPath maps the path.
  if (IsBareName(FFileName)) return MapDosPath("c:\\Windows\\" + FFileName);
  return MapDosPath(FFileName);
}

namespace {

TIniText LoadForRead(const std::string& path) {
  auto ini = Load(path);
  // An unreadable file reads like a missing one, so reads then return their defaults.
  return ini ? std::move(*ini) : TIniText{};
}

[[noreturn]] void WriteFailed(const std::string& name, const std::string& path, const std::string& why) {
  throw EIniFileException("Cannot write the INI file " + Describe(name, path) + ": " + why);
}

// Held from loading a file for a change to saving it, so that two programs changing the file at
// once cannot each write back what they read and lose the other's change. A lock file that
// cannot be made is no reason to refuse: saving then tells what is wrong with the folder.
class TWriteLock {
public:
  // The lock is taken on the followed path, so that links to one file share a lock. Only a timeout
  // against another holder raises; any other lock failure is ignored.
  TWriteLock(const std::string& name, const std::string& mapped) : FLock(FollowLinks(mapped)) {
    if (!FLock.Lock(10000) && errno == EWOULDBLOCK)
      WriteFailed(name, mapped, "another program keeps writing it");
  }

private:
  TFileLock FLock;
};

// Loads for a change: a file that exists but cannot be read must not be overwritten.
TIniText LoadForWrite(const std::string& name, const std::string& path) {
  auto ini = Load(path);
  // Refusing here keeps a save from replacing a file that could not be read.
  if (!ini) WriteFailed(name, path, std::string("it cannot be read (") + std::strerror(errno) + ")");
  return std::move(*ini);
}

void Save(const std::string& name, const std::string& mapped, const TIniText& ini) {
  // Write through a symbolic link to the file it names.
  const std::string path = FollowLinks(mapped);
  auto slash = path.find_last_of('/');
  // "/x.ini" gives "/" and "x.ini" gives "."; Save checks this folder before writing.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    WriteFailed(name, mapped, "the folder \"" + dir + "\" does not exist");
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) WriteFailed(name, mapped, "it is a folder");
    // These checks give a clear message before the replacement is tried; access checks with the
    // real user ID.
    if (access(path.c_str(), W_OK) != 0) WriteFailed(name, mapped, "the file is read-only");
  }
  // No mode is passed, so the replaced file keeps its own permission bits.
  const std::string failed = ReplaceFileContents(path, Serialize(ini));
  if (!failed.empty()) WriteFailed(name, mapped, failed);
}

void CheckName(const std::string& what, const std::string& s, bool key) {
  // The name must not be empty after trimming. CR or LF would split the line. In a key, '=' would
  // move the split point when the line is read back; in a section name, ']' would end the header
  // early.
  if (Trim(s).empty()) throw EIniFileException("The INI " + what + " name is empty");
  if (s.find_first_of("\r\n") != std::string::npos || (key && s.find('=') != std::string::npos) ||
      (!key && s.find(']') != std::string::npos))
    throw EIniFileException("The INI " + what + " name \"" + s + "\" contains a character that the file cannot hold");
}

}  // namespace

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const {
  TIniText ini = LoadForRead(MappedFileName());
  const TLine* l = FindKey(ini, Section, Ident);
  return l ? CleanValue(l->value) : Default;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  CheckName("section", Section, false);
  CheckName("key", Ident, true);
  if (Value.find_first_of("\r\n") != std::string::npos)
    throw EIniFileException("The value of INI key \"" + Ident + "\" contains a line break");
  // Creates the Windows folder for a bare name, so that the Save folder check can pass.
  if (IsBareName(FFileName)) ForceDirectories(WindowsDirectory());
  std::string path = MappedFileName();
  // The lock is taken before the load and held until Save, so that no other writer can change the
  // file in between.
  TWriteLock lock(FFileName, path);
  TIniText ini = LoadForWrite(FFileName, path);
  // Everything the write adds, in the file's own encoding, before anything changes.
  auto encode = [&](const std::string& text) {
    if (!ini.cp1250) return text;
    std::string raw;
    if (!TryUtf8ToCp1250(text, raw))
      WriteFailed(FFileName, path, "it is in Windows-1250, which has no form for a character of \"" + text + "\"");
    return raw;
  };
  std::string nl = ini.NewLine();
  std::string key = Trim(Ident);
  const std::string rawValue = encode(Value);
  const std::string rawKeyLine = encode(key + "=" + Value);
  auto newLine = [&](const std::string& raw) {
    TLine l;
    SetRaw(ini, l, raw);
    l.eol = nl;
    return l;
  };
  auto secs = FindSections(ini, Section);
  if (!secs.empty()) {
    auto [begin, end] = secs[0];
    for (size_t i = begin + 1; i < end; ++i) {
      TLine& l = ini.lines[i];
      if (l.kind == TLine::Key && AnsiSameText(l.name, key)) {
        // Keeps the raw key text, the '=' and the spaces or tabs after it, and replaces the rest.
        // "Width = 640" with Value "800" becomes "Width = 800".
        size_t keep = l.raw.find('=') + 1;
        while (keep < l.raw.size() && (l.raw[keep] == ' ' || l.raw[keep] == '\t')) ++keep;
        SetRaw(ini, l, l.raw.substr(0, keep) + rawValue);
        // Only the first matching key changes; later duplicates in the section stay as they were.
        Save(FFileName, path, ini);
        return;
      }
    }
    size_t at = end;
    while (at > begin + 1 && Trim(ini.lines[at - 1].text).empty()) --at;
    // A line that ended the file without a line end gets one before the new line follows it.
    if (ini.lines[at - 1].eol.empty()) ini.lines[at - 1].eol = nl;
    ini.lines.insert(ini.lines.begin() + static_cast<long>(at), newLine(rawKeyLine));
  } else {
    // A new section goes at the end of the file, after a blank line unless the last line is
    // already blank.
    const std::string rawSection = encode("[" + Trim(Section) + "]");
    if (!ini.lines.empty()) {
      if (ini.lines.back().eol.empty()) ini.lines.back().eol = nl;
      if (!Trim(ini.lines.back().text).empty()) ini.lines.push_back(newLine(""));
    }
    ini.lines.push_back(newLine(rawSection));
    ini.lines.push_back(newLine(rawKeyLine));
  }
  Save(FFileName, path, ini);
}

// Accepts an optional sign and then decimal digits, "0x" hex or "$" hex; anything else gives
// Default. "$FF" gives 255, "-0x10" gives -16, and "12abc" or a bare "0x" gives Default.
long TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, long Default) const {
  std::string s = ReadString(Section, Ident, "");
  if (s.empty()) return Default;
  int base = 10;
  std::string digits = s;
  bool neg = false;
  if (digits[0] == '-' || digits[0] == '+') {
    neg = digits[0] == '-';
    digits = digits.substr(1);
  }
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) base = 16, digits = digits.substr(2);
  else if (digits.size() > 1 && digits[0] == '$') base = 16, digits = digits.substr(1);
  if (digits.empty() || digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return Default;
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
  // ERANGE means the digits exceed unsigned long long.
  if (errno == ERANGE) return Default;
  if (base == 16 && !neg && v <= 0xFFFFFFFFull && v > static_cast<unsigned long long>(LONG_MAX)) return Default;
  if (neg) {
    if (v > static_cast<unsigned long long>(LONG_MAX) + 1) return Default;
    // LONG_MAX + 1 cannot be negated as a long, so it maps directly to LONG_MIN.
    return v == static_cast<unsigned long long>(LONG_MAX) + 1 ? LONG_MIN : -static_cast<long>(v);
  }
  if (v > static_cast<unsigned long long>(LONG_MAX)) return Default;
  return static_cast<long>(v);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, long Value) {
  WriteString(Section, Ident, std::to_string(Value));
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  // Any nonzero integer is true; text that does not parse, such as "yes", gives Default.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

namespace {

// The lines of one kind in [begin, end), each name once: the first line that has it.
std::vector<const TLine*> DistinctNames(const TIniText& ini, size_t begin, size_t end, TLine::Kind kind) {
  // Keeps the first spelling of each name: keys "A=1" and then "a=2" give only the line "A=1".
  std::vector<const TLine*> out;
  for (size_t i = begin; i < end; ++i) {
    const TLine& l = ini.lines[i];
    if (l.kind != kind) continue;
    bool seen = false;
    for (const TLine* o : out) seen = seen || AnsiSameText(o->name, l.name);
    if (!seen) out.push_back(&l);
  }
  return out;
}

// The keys of the first section of that name, each once.
std::vector<const TLine*> DistinctKeys(const TIniText& ini, const std::string& section) {
  auto secs = FindSections(ini, section);
  if (secs.empty()) return {};
  return DistinctNames(ini, secs[0].first + 1, secs[0].second, TLine::Key);
}

}  // namespace

void TIniFile::ReadSection(const std::string& Section, TStrings& Strings) const {
  // Cleared first, so a missing file or section leaves the list empty.
  Strings.Clear();
  const TIniText ini = LoadForRead(MappedFileName());
  for (const TLine* l : DistinctKeys(ini, Section)) Strings.Add(l->name);
}

void TIniFile::ReadSections(TStrings& Strings) const {
  Strings.Clear();
  const TIniText ini = LoadForRead(MappedFileName());
  for (const TLine* l : DistinctNames(ini, 0, ini.lines.size(), TLine::Section)) Strings.Add(l->name);
}

void TIniFile::ReadSectionValues(const std::string& Section, TStrings& Strings) const {
  Strings.Clear();
  const TIniText ini = LoadForRead(MappedFileName());
  for (const TLine* l : DistinctKeys(ini, Section)) Strings.Add(l->name + "=" + CleanValue(l->value));
}

void TIniFile::EraseSection(const std::string& Section) {
  std::string path = MappedFileName();
  TWriteLock lock(FFileName, path);
  TIniText ini = LoadForWrite(FFileName, path);
  auto secs = FindSections(ini, Section);
  // Nothing to remove means no save; the lock is released when lock goes out of scope.
  if (secs.empty()) return;
  for (auto it = secs.rbegin(); it != secs.rend(); ++it)
    ini.lines.erase(ini.lines.begin() + static_cast<long>(it->first), ini.lines.begin() + static_cast<long>(it->second));
  Save(FFileName, path, ini);
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  std::string path = MappedFileName();
  TWriteLock lock(FFileName, path);
  TIniText ini = LoadForWrite(FFileName, path);
  auto secs = FindSections(ini, Section);
  if (secs.empty()) return;
  std::string want = Trim(Ident);
  bool changed = false;
  // Walks the first section backwards from its last line down to the line after the header,
  // removing every duplicate of the key. Erasing does not shift lines not yet visited.
  for (size_t i = secs[0].second; i-- > secs[0].first + 1;) {
    if (ini.lines[i].kind == TLine::Key && AnsiSameText(ini.lines[i].name, want)) {
      ini.lines.erase(ini.lines.begin() + static_cast<long>(i));
      changed = true;
    }
  }
  // A file without the key is left untouched.
  if (changed) Save(FFileName, path, ini);
}

bool TIniFile::SectionExists(const std::string& Section) const {
  // An unreadable file answers false, as a missing one does.
  return !FindSections(LoadForRead(MappedFileName()), Section).empty();
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  return FindKey(LoadForRead(MappedFileName()), Section, Ident) != nullptr;
}
