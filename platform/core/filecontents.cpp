/*
 * Writes, locks and reads whole files with POSIX calls. TFileReplacement writes new contents to a
 * hidden temporary file in the target's folder, syncs it, and renames it over the target, so the
 * target changes in one step or not at all. The calls must come in the order Create, Write,
 * Commit, with Discard removing a temporary file that was never committed. TFileLock serialises
 * programs through a lock file beside the target that exists only while it is held.
 * ReadFileContents tells a missing file apart from an unreadable one.
 */
#include "filecontents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

// Read without changing it: setting it to read it would race with other threads creating files.
mode_t CurrentUmask() {
  // Parses the "Umask:" line of /proc/self/status as octal. Falls back to 022 when the file cannot
  // be read or has no such line.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

// Fails the step with the error it had (EIO where it left none).
bool Failed(int err) {
  // Returns false so that callers can write "return Failed(err)" and still leave errno set for
  // their own caller.
  errno = err ? err : EIO;
  return false;
}

}  // namespace

TFileReplacement::TFileReplacement(std::string Path, std::optional<mode_t> Mode)
    : FPath(std::move(Path)), FMode(Mode) {}

bool TFileReplacement::Create() {
  // Drops any earlier temporary file and descriptor, so that calling Create again does not leak
  // them.
  Discard();
  mode_t mode;
  struct stat st;
  // The mode comes from the explicit one first, then from the permission bits of the existing
  // target, and only then from 0666 less the umask. For example, umask 022 gives 0644.
  if (FMode) mode = *FMode;
  else if (stat(FPath.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else mode = 0666 & ~CurrentUmask();
  const auto slash = FPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : FPath.substr(0, slash + 1);
  // For "/etc/app.ini" this gives "/etc/.app.ini.XXXXXX"; a path without a slash gives
  // ".app.ini.XXXXXX" in the current folder. Keeping the file in the same folder keeps the rename
  // on one file system.
  std::string tmp = folder + "." + FPath.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  // mkostemp fills in the Xs of tmp in place and creates the file with mode 0600, which is why
  // fchmod follows.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Both are stored before fchmod, so that Discard can close and unlink the file if fchmod fails.
  FFd = fd;
  FTemp = std::move(tmp);
  if (fchmod(fd, mode) != 0) {
    // errno is saved first because close and unlink inside Discard may overwrite it.
    const int err = errno;
    Discard();
    return Failed(err);
  }
  return true;
}

bool TFileReplacement::Write(const char* Data, size_t Size) {
  size_t done = 0;
  while (done < Size) {
    const ssize_t n = write(FFd, Data + done, Size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes has no errno, so it fails as EIO.
    if (n <= 0) return Failed(n < 0 ? errno : 0);
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TFileReplacement::Commit(const char** Step) {
  const auto fail = [&](const char* step) {
    if (Step) *Step = step;
    return Failed(errno);
  };
  // The data reaches the disk before the rename, so the target name never points at a partly
  // written file.
  if (fsync(FFd) != 0) return fail("write");
  const int fd = FFd;
  // FFd is cleared before close, so Discard never closes the descriptor a second time. FTemp stays
  // set on failure, so Discard still unlinks the file.
  FFd = -1;
  if (close(fd) != 0) return fail("close");
  if (rename(FTemp.c_str(), FPath.c_str()) != 0) return fail("replace");
  // After the rename the temporary name no longer exists, so Discard must not try to remove it.
  FTemp.clear();
  return true;
}

void TFileReplacement::Discard() noexcept {
  // Safe to call repeatedly: each step clears what it released.
  if (FFd >= 0) close(FFd);
  FFd = -1;
  if (!FTemp.empty()) unlink(FTemp.c_str());
  FTemp.clear();
}

std::string ReplaceFileContents(const std::string& path, const std::string& data, std::optional<mode_t> mode) {
  TFileReplacement file(path, mode);
  if (!file.Create()) return std::string("the folder is not writable (") + std::strerror(errno) + ")";
  if (file.Write(data.data(), data.size()) && file.Commit()) return {};
  // errno is saved before Discard, whose close and unlink can change it.
  const int err = errno;
  file.Discard();
  return std::strerror(err);
}

std::string FollowLinks(const std::string& path) {
  // With a null buffer, realpath allocates the result, which must be released with free.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string out = real;
  std::free(real);
  return out;
}

TFileLock::TFileLock(const std::string& Target) {
  const auto slash = Target.find_last_of('/');
  // "/a/b.ini" gives "/a/.b.ini.lock". Without a slash, npos + 1 wraps to 0, so "b.ini" gives
  // ".b.ini.lock".
  FPath = Target.substr(0, slash + 1) + "." + Target.substr(slash + 1) + ".lock";
}

bool TFileLock::Lock(int WaitMs) {
  // Releases a lock this object already holds before taking it again.
  Unlock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  for (;;) {
    // O_CREAT is needed because every holder unlinks the lock file when it lets go.
    const int fd = open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      // The descriptor is already closed and FFd stays -1, so a later Unlock does nothing.
      if (err == ENOLCK || err == EOPNOTSUPP) return true;  // a file system without locks
      if (err != EWOULDBLOCK) return Failed(err);
      // Polls every 10 ms with non-blocking attempts until WaitMs has passed.
      if (std::chrono::steady_clock::now() >= deadline) return Failed(EWOULDBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A holder removes the lock file before it lets go, so a lock won on a file that no longer
    // has that name is worth nothing: take the new one.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(FPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      FFd = fd;
      return true;
    }
    // This path opens the file again without checking the deadline.
    close(fd);
  }
}

void TFileLock::Unlock() noexcept {
  if (FFd < 0) return;
  // Unlinks while the lock is still held, so that a waiter which then wins the lock on the old
  // file sees that the name has gone and starts over.
  unlink(FPath.c_str());
  close(FFd);
  FFd = -1;
}

TFileRead ReadFileContents(const std::string& path, std::string& data) {
  data.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOTDIR covers a path that runs through a file that is not a folder.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? TFileRead::Missing : TFileRead::Failed;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is kept across close so that the caller sees the read error.
      const int e = errno;
      close(fd);
      errno = e;
      return TFileRead::Failed;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return TFileRead::Read;
}
