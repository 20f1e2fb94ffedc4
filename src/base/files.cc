#include "base/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vault::base {

namespace {

// The system's text for `err` in lower case, like "permission denied".
std::string Reason(int err) {
  std::string reason = strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return reason;
}

// "OP PATH: reason"; a missing file is(ErrNotExist).
Error OsError(const std::string& op, const std::string& path, int err) {
  std::string text = op + " " + path + ": " + Reason(err);
  if (err == ENOENT) return Error::WrapText(ErrNotExist, text);
  return Error::New(text);
}

// Writes all of `data` to `fd`.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Opens `path` for writing with exactly `mode`, whatever the umask, and
// writes `data`. With `sync`, flushes it to disk before closing.
Error WriteAndClose(const std::string& path, std::string_view data, unsigned mode, bool sync) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return OsError("open", path, errno);
  Error err;
  if (fchmod(fd, mode) != 0) {
    err = OsError("chmod", path, errno);
  } else if (!WriteAll(fd, data)) {
    err = OsError("write", path, errno);
  } else if (sync && fsync(fd) != 0) {
    err = OsError("sync", path, errno);
  }
  if (close(fd) != 0 && !err) err = OsError("close", path, errno);
  return err;
}

}  // namespace

Error SyncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OsError("open", dir, errno);
  Error err;
  if (fsync(fd) != 0) err = OsError("sync", dir, errno);
  close(fd);
  return err;
}

Error WriteFileSynced(const std::string& path, std::string_view data, unsigned mode) {
  return WriteAndClose(path, data, mode, /*sync=*/true);
}

Error Rename(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    return Error::New("rename " + from + " " + to + ": " + Reason(errno));
  }
  return Error();
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError("open", path, errno);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = OsError("read", path, errno);
      close(fd);
      return err;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return OsError("mkdir", dir, ENOTDIR);
  }
  // Make the parent first, then this one.
  std::string parent = DirName(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (Error err = MkdirAll(parent, mode)) return err;
  }
  if (mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have made it in the meantime.
    if (e == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return OsError("mkdir", dir, e);
  }
  // The umask may have taken bits away; directories we make get `mode`.
  if (chmod(dir.c_str(), mode) != 0) return OsError("chmod", dir, errno);
  return Error();
}

Error WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const std::string dir = DirName(path);
  if (Error err = MkdirAll(dir, 0700)) return err;
  const std::string tmp = path + ".tmp";
  Error err = WriteFileSynced(tmp, data, mode);
  if (!err) err = Rename(tmp, path);
  if (err) {
    unlink(tmp.c_str());
    return err;
  }
  return SyncDir(dir);
}

Error WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  if (Error err = MkdirAll(DirName(path), 0700)) return err;
  return WriteAndClose(path, data, mode, /*sync=*/false);
}

// Everything before the last slash, without trailing slashes; "." when
// there is no slash and "/" for a name in the root.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  size_t end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

}  // namespace vault::base
