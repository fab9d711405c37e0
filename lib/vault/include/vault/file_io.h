// The file-system calls behind every vault read and write.
//
// The write calls sit behind a seam so tests can fail the Nth open, write,
// fsync or rename and check that the vault file is always the old one or the
// new one, whole.
//
// Several programs may save one vault at once (the desktop, `vl` in a
// terminal, `vl sync` from a timer). Saves take turns through SaveLock, an
// advisory lock on a file beside the vault ("PATH.lock"; the vault's own
// inode is replaced at every save, so it cannot carry the lock), and each
// save writes its own private temporary file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vault/result.h"

namespace vl {

class FileOps {
  public:
    virtual ~FileOps() = default;
    virtual int open(const char* path, int flags, mode_t mode) = 0;
    virtual ssize_t write(int fd, const void* buf, std::size_t n) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int mkdir(const char* path, mode_t mode) = 0;
};

// The process's file operations; tests may swap them (not thread-safe).
FileOps& fileOps();
void setFileOpsForTesting(FileOps* ops);  // nullptr restores the real ones

// Writes `text` to path durably: a private temporary file beside it (random
// name, exclusive create, no link following, mode 0600) is written and
// flushed, renamed over path, and the folder is flushed. The folder chain is
// created with mode 0700. Any failure before the rename leaves the old file
// and removes the temporary one. After the rename, a folder that cannot be
// opened or does not support flushing is not an error (the new file is in
// place); a real I/O error of the flush is. Callers that share the file with
// other programs hold a SaveLock around it.
Status writeFileDurably(const std::string& path, std::string_view text);

// Removes temporary files that writeFileDurably left for path when its
// process died. Only call it while holding the SaveLock: then no temporary
// file of a live writer exists.
void removeStaleTemporaryFiles(const std::string& path);

// What identifies one version of a file: it changes when the file is
// replaced (new inode) or rewritten in place (size or times).
struct FileStamp {
    bool exists = false;
    std::uint64_t dev = 0, ino = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of path now; `exists` is false when it cannot be looked up.
FileStamp stampOf(const std::string& path);

// The largest vault file read: far above any real vault (100,000 revisions
// take about 45 MB), far below what parsing could not hold in memory.
inline constexpr std::int64_t kMaxVaultFileBytes = 256LL * 1024 * 1024;

// The whole content of a regular file of at most kMaxVaultFileBytes, with
// room for the JSON parser's padding, and the stamp of what was read.
// Errors: the system's text ("open PATH: no such file or directory",
// "read PATH: is a directory"), "read PATH: not a regular file",
// "read PATH: larger than 256 MiB".
Result<std::string> readWholeFile(const std::string& path, FileStamp* stamp = nullptr);

// An exclusive advisory lock on path + ".lock", held until destruction.
// acquire creates the folder chain (mode 0700) and waits up to a few seconds for another holder,
// then fails with "the vault is busy: another program is saving it". The lock file is made with
// mode 0600 and never removed (removing it would let two writers lock two different files); a
// symbolic link or anything but a regular file under its name is refused. Locks exclude each other
// across processes and between two acquisitions in one process.
class SaveLock {
  public:
    static Result<SaveLock> acquire(const std::string& path);
    SaveLock(SaveLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    SaveLock& operator=(SaveLock&&) = delete;
    SaveLock(const SaveLock&) = delete;
    ~SaveLock();

  private:
    explicit SaveLock(int fd) : fd_(fd) {}
    int fd_;
};
inline constexpr std::string_view kVaultBusy = "the vault is busy: another program is saving it";

// How long acquire waits; tests shorten it. Zero restores the default (5 s).
void setLockWaitForTesting(std::chrono::milliseconds wait);

// The operating system's text for errno, in lower case: "permission denied".
std::string errnoText(int e);

}  // namespace vl
