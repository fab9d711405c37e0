/*
 * Implements `vl export`: it checks the format and the destination, unlocks the vault, and takes
 * either the live entries or every revision. It turns them into CSV or JSON text held in a
 * SecretString and writes that to standard output or to a new file through writeNewFile. A warning
 * that the result is not encrypted follows every successful write; a summary line is printed only
 * when the destination is a file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "command.h"
#include "export.h"
#include "vault/file_io.h"
#include "vault/secret.h"
#include "vault/text.h"

namespace vl::cli {
namespace {

// Writes `text` to a new file with mode 0600; never over an existing file or
// through a symbolic link. A partly written file is removed.
Status writeNewFile(const std::string& path, std::string_view text) {
    // O_EXCL makes the open fail if anything already exists at path, and O_NOFOLLOW makes it fail
    // if path is a symbolic link. Mode 0600 applies only to the file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err(path + ": " + errnoText(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The error is captured before close, so close cannot overwrite the failed write's errno.
    // fsync runs only when every byte was written.
    const int e = done < text.size() ? errno : ::fsync(fd) != 0 ? errno : 0;
    // A close failure after a full write and fsync still removes the file, because its contents
    // may not have reached the disk.
    if (::close(fd) != 0 && e == 0) {
        const int ce = errno;
        ::unlink(path.c_str());
        return err(path + ": " + errnoText(ce));
    }
    // EIO is reported when the short write left no error number in e.
    if (e != 0 || done < text.size()) {
        ::unlink(path.c_str());
        return err(path + ": " + errnoText(e ? e : EIO));
    }
    return {};
}

int runExport(const Parsed& p) {
    const std::string format = p.get("format");
    if (format != "csv" && format != "json")
        return fail("--format must be csv or json, not " + quote(format));
    // front() always has an element, because the command table below takes exactly one positional
    // argument.
    const std::string& dest = p.positional.front();
    struct stat st;
    // Checked before the master password is asked for; the write itself refuses too.
    if (dest != "-" && ::lstat(dest.c_str(), &st) == 0) return fail(dest + " already exists");

    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    // With --history, every revision of every entry is taken, deleted ones included. The same flag
    // tells exportCSV to add its extra columns; exportJSON gets the list alone.
    auto entries = p.has("history") ? allRevisions(**v) : (*v)->List();
    if (!entries.ok()) return fail(entries.error());
    // The text contains every password in the clear, hence the SecretString.
    const SecretString text =
        format == "csv" ? exportCSV(*entries, p.has("history")) : exportJSON(*entries);
    Status written;
    if (dest == "-") {
        std::cout << text.view() << std::flush;
        // For standard output, failure is seen only through the stream state after the flush.
        if (!std::cout) written = err("standard output: write failed");
    } else {
        written = writeNewFile(dest, text.view());
    }
    if (!written.ok()) return fail(written.error());
    // The warning goes to standard error, so it never mixes into an export sent to standard
    // output.
    std::cerr << "warning: " << (dest == "-" ? std::string("the export") : dest)
              << " is not encrypted: anyone who can read it can read every password in it\n";
    if (dest != "-")
        std::cout << "exported " << entries->size()
                  << (p.has("history") ? " revisions" : " entries") << " to " << dest << "\n";
    return kOk;
}

VL_COMMAND("export", "write the entries to a CSV or JSON file (not encrypted)",
           "usage: vl export --format csv|json [--history] FILE\n\n"
           "Writes the live entries to FILE (- for standard output), in the clear.\n"
           "csv: the header name,url,username,password,notes and one row per entry, which\n"
           "'vl import' and other password managers read. json: an array of objects with\n"
           "every field (id, n, at, name, username, password, url, notes, deleted).\n"
           "--history writes every revision of every entry instead, deleted entries and\n"
           "deletions included (csv adds the columns id, revision, at and deleted).\n"
           "FILE is created with mode 0600 and never replaces an existing file.\n",
           {{"format", true}, {"history", false}}, 1, 1, runExport);

}  // namespace
}  // namespace vl::cli
