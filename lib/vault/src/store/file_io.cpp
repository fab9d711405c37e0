#include "vault/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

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

Error sysErr(const char* op, const std::string& path, int e) {
    return err(std::string(op) + " " + path + ": " + errnoText(e));
}

std::string dirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
    const std::string tmp = path + ".tmp";
    int fd = ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return sysErr("open", tmp, errno);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ops.write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ops.close(fd);
            ::unlink(tmp.c_str());  // a partial temporary file is worth nothing
            return sysErr("write", tmp, e);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes it the vault file.
    if (ops.fsync(fd) != 0) {
        int e = errno;
        ops.close(fd);
        ::unlink(tmp.c_str());
        return sysErr("sync", tmp, e);
    }
    if (ops.close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return sysErr("close", tmp, e);
    }
    if (ops.rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        return err("rename " + tmp + " " + path + ": " + errnoText(e));
    }
    // And the rename itself must survive a power loss.
    int dfd = ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd < 0) return sysErr("open", dir, errno);
    int rc = ops.fsync(dfd);
    int e = errno;
    ops.close(dfd);
    if (rc != 0) return sysErr("sync", dir, e);
    return {};
}

Result<std::string> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysErr("open", path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return sysErr("stat", path, e);
    }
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
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return sysErr("read", path, e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace vl
