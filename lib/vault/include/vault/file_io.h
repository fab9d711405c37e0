// The file-system calls behind every vault write, behind a seam so tests can
// fail the Nth write, fsync or rename and check that the vault file is always
// the old one or the new one, whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// Writes `text` to path durably: path + ".tmp" (mode 0600 when created) is
// written and flushed, renamed over path, and the directory is flushed. The
// directory chain is created with mode 0700. Any failure leaves the old file.
Status writeFileDurably(const std::string& path, std::string_view text);

// The whole content of a file, with room for the JSON parser's padding.
Result<std::string> readWholeFile(const std::string& path);

// The operating system's text for errno, in lower case: "permission denied".
std::string errnoText(int e);

}  // namespace vl
