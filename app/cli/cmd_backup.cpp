#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "command.h"
#include "vault/file_io.h"

namespace vl::cli {
namespace {

// Writes `bytes` to `dest` as one step: a private temporary file (mode 0600)
// beside it is written and flushed, then linked to `dest`, which fails if
// anything is there. So `dest` is either absent or the whole copy.
Status writeWhole(const std::string& dest, std::string_view bytes) {
    std::string dirBuf = dest, baseBuf = dest;
    const std::string dir = ::dirname(dirBuf.data());
    const std::string base = ::basename(baseBuf.data());
    std::string tmp = dir + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return err(dir + ": " + errnoText(errno));
    int e = 0;
    for (std::size_t done = 0; done < bytes.size() && e == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            e = n < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(n);
    }
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::link(tmp.c_str(), dest.c_str()) != 0) e = errno;
    ::unlink(tmp.c_str());
    if (e == EEXIST) return err(dest + " already exists");
    if (e != 0) return err(dest + ": " + errnoText(e));
    if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);  // best effort: the copy is complete either way
        ::close(d);
    }
    return {};
}

int runBackup(const Parsed& p) {
    const std::string& dest = p.positional.front();
    struct stat st;
    if (::lstat(dest.c_str(), &st) == 0) return fail(dest + " already exists");
    const std::string path = vaultPath();
    // Saves replace the vault file by a rename, so one read sees one whole
    // version of it; decoding proves it is a vault file before it is copied.
    auto bytes = readWholeFile(path);
    if (!bytes.ok()) return fail(bytes.error());
    auto file = decodeVaultFile(*bytes);
    if (!file.ok()) return fail(file.error().wrap(path + ": "));
    Status w = writeWhole(dest, *bytes);
    if (!w.ok()) return fail(w.error());
    std::cout << "copied " << path << " (" << file->Versions.size() << " revisions) to " << dest
              << "\n";
    return kOk;
}

VL_COMMAND("backup", "copy the encrypted vault file",
           "usage: vl backup DEST\n\n"
           "Copies the vault file, still encrypted, to DEST: a file that does not exist yet.\n"
           "The copy is one whole version of the vault, taken as a save writes it, so it\n"
           "can run from a timer while other programs save. No master password is needed;\n"
           "the copy opens with the master password of the day it was taken.\n",
           {}, 1, 1, runBackup);

}  // namespace
}  // namespace vl::cli
