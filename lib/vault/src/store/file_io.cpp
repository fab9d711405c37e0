#include "vault/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "vault/crypto.h"

#include "vault/json.h"

namespace vl {
namespace {

class PosixFileOps final : public FileOps {
  public:
    int open(const char* path, int flags, mode_t mode) override {
        return ::open(path, flags, mode);
    }
    ssize_t write(int fd, const void* buf, std::size_t n) override { return ::write(fd, buf, n); }
    int fsync(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const char* from, const char* to) override { return ::rename(from, to); }
    int mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
};

PosixFileOps gPosix;
FileOps* gOps = &gPosix;

constexpr std::chrono::milliseconds kDefaultLockWait{5000};
std::atomic<std::chrono::milliseconds::rep> gLockWaitMs{kDefaultLockWait.count()};

// Temporary files are named PATH.<16 hex digits>.tmp.
constexpr std::size_t kTempHexDigits = 16;
constexpr std::string_view kTempSuffix = ".tmp";

Error sysErr(const char* op, const std::string& path, int e) {
    return err(std::string(op) + " " + path + ": " + errnoText(e));
}

std::string dirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkdir -p with mode 0700 for the directories it creates.
Status makeDirs(const std::string& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return err("mkdir " + dir + ": not a directory");
    }
    std::string parent = dirOf(dir);
    if (parent != dir) VL_TRY(makeDirs(parent));
    if (fileOps().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return sysErr("mkdir", dir, errno);
    return {};
}

std::string temporaryName(const std::string& path) {
    static const char kHex[] = "0123456789abcdef";
    std::uint8_t raw[kTempHexDigits / 2];
    randomBytes(raw);
    std::string name = path + ".";
    for (std::uint8_t b : raw) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    name += kTempSuffix;
    return name;
}

bool isTemporaryName(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 1 + kTempHexDigits + kTempSuffix.size()) return false;
    if (name.substr(0, base.size()) != base || name[base.size()] != '.') return false;
    if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
    for (char c : name.substr(base.size() + 1, kTempHexDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Errors of a folder flush that only say the file system cannot do it; the
// rename is done all the same (SQLite treats folder flushes this way).
bool flushUnsupported(int e) {
    return e != EIO && e != ENOSPC && e != EDQUOT;
}

FileStamp stampFrom(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.dev = static_cast<std::uint64_t>(st.st_dev);
    s.ino = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.ctimeSec = st.st_ctim.tv_sec;
    s.ctimeNsec = st.st_ctim.tv_nsec;
    return s;
}

}  // namespace

FileOps& fileOps() {
    return *gOps;
}
void setFileOpsForTesting(FileOps* ops) {
    gOps = ops ? ops : &gPosix;
}

std::string errnoText(int e) {
    std::string m = std::strerror(e);
    if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
    return m;
}

Status writeFileDurably(const std::string& path, std::string_view text) {
    FileOps& ops = fileOps();
    const std::string dir = dirOf(path);
    VL_TRY(makeDirs(dir));
    // A fresh name, created exclusively and never through a link: whatever a
    // crashed writer or anyone else left in the folder is never written to.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        tmp = temporaryName(path);
        fd = ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return sysErr("open", tmp, errno);
    auto fail = [&](const char* op, int e) {
        ops.close(fd);
        ::unlink(tmp.c_str());  // a partial temporary file is worth nothing
        return sysErr(op, tmp, e);
    };
    // The umask may have taken bits away; the vault is the owner's alone.
    if (::fchmod(fd, 0600) != 0) return fail("chmod", errno);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ops.write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write", n < 0 ? errno : EIO);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it the vault file.
    if (ops.fsync(fd) != 0) return fail("sync", errno);
    if (ops.close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return sysErr("close", tmp, e);
    }
    if (ops.rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err("rename " + tmp + " " + path + ": " + errnoText(e));
    }
    // And the rename itself should survive a power loss, where the folder
    // can be flushed at all.
    int dfd = ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd < 0) return {};
    int rc = ops.fsync(dfd);
    int e = errno;
    ops.close(dfd);
    if (rc != 0 && !flushUnsupported(e)) return sysErr("sync", dir, e);
    return {};
}

void removeStaleTemporaryFiles(const std::string& path) {
    const std::string dir = dirOf(path), base = baseOf(path);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        // unlink never removes a folder and removes a link, not its target.
        if (isTemporaryName(e->d_name, base)) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

FileStamp stampOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return stampFrom(st);
}

Result<std::string> readWholeFile(const std::string& path, FileStamp* stamp) {
    // Non-blocking, so that a FIFO under the name cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return sysErr("open", path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return sysErr("stat", path, e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return sysErr("read", path, EISDIR);
        return err("read " + path + ": not a regular file");
    }
    auto tooLarge = [&] {
        ::close(fd);
        return err("read " + path + ": larger than " +
                   std::to_string(kMaxVaultFileBytes / (1024 * 1024)) + " MiB");
    };
    if (st.st_size > kMaxVaultFileBytes) return tooLarge();
    if (stamp) *stamp = stampFrom(st);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size) + json::kPadding);
    char buf[1 << 16];
    for (;;) {
        // Read straight into the string once its size is known.
        std::size_t want = out.capacity() - out.size() > json::kPadding
                               ? out.capacity() - out.size() - json::kPadding
                               : 0;
        if (want > 0) {
            std::size_t old = out.size();
            out.resize(old + want);
            ssize_t n = ::read(fd, out.data() + old, want);
            if (n < 0 && errno == EINTR) {
                out.resize(old);
                continue;
            }
            if (n < 0) {
                int e = errno;
                ::close(fd);
                return sysErr("read", path, e);
            }
            out.resize(old + static_cast<std::size_t>(n));
            if (n == 0) break;
            continue;
        }
        // The file grew since fstat (or reports no size, as /proc does).
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return sysErr("read", path, e);
        }
        if (n == 0) break;
        if (static_cast<std::int64_t>(out.size()) + n > kMaxVaultFileBytes) return tooLarge();
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

SaveLock::~SaveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Result<SaveLock> SaveLock::acquire(const std::string& path) {
    const std::string name = path + ".lock";
    VL_TRY(makeDirs(dirOf(path)));
    int fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        int e = errno;
        // O_NOFOLLOW reports a link as a loop; say what it is.
        if (e == ELOOP) return err("lock " + name + ": is a symbolic link");
        return sysErr("lock", name, e);
    }
    SaveLock lock(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return sysErr("lock", name, errno);
    if (!S_ISREG(st.st_mode)) return err("lock " + name + ": not a regular file");
    // flock, not fcntl: its locks belong to the open file, so two saves in
    // one process exclude each other too, and closing another descriptor of
    // the file does not drop them.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(gLockWaitMs.load());
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return sysErr("lock", name, errno);
        if (std::chrono::steady_clock::now() >= deadline) return err(std::string(kVaultBusy));
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

void setLockWaitForTesting(std::chrono::milliseconds wait) {
    gLockWaitMs = wait.count() > 0 ? wait.count() : kDefaultLockWait.count();
}

}  // namespace vl
