/*
 * Implements `vl import`: it checks the source file before unlocking, then passes the vault and an
 * input stream to ImportCSV, which returns counts of imported and skipped rows and an optional
 * error. There are three outcomes. If rows were read but not saved, the command fails without an
 * "imported" line. On success it prints the counts. If an error came after some rows were saved,
 * it prints the counts and then fails.
 */
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iostream>

#include "command.h"
#include "vault/file_io.h"
#include "vault/import.h"

namespace vl::cli {
namespace {

int runImport(const Parsed& p) {
    const std::string& source = p.positional.front();
    std::ifstream file;
    if (source != "-") {
        // Checked before the master password is asked for.
        struct stat st;
        // stat follows symbolic links, so a link to a readable file is accepted. A directory is
        // refused here with its own message.
        if (::stat(source.c_str(), &st) != 0) return fail(source + ": " + errnoText(errno));
        if (S_ISDIR(st.st_mode)) return fail(source + ": is a directory");
        file.open(source, std::ios::binary);
        if (!file) return fail(source + ": " + errnoText(errno));
    }
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    // With "-" the CSV text follows the master password's line on standard input.
    std::istream& input = source == "-" ? std::cin : static_cast<std::istream&>(file);
    ImportCounts counts = ImportCSV(**v, input);
    if (counts.unsaved) {
        // The rows were read but never reached the file: say so, not "imported".
        return fail(std::to_string(counts.imported) +
                    (counts.imported == 1 ? " row was" : " rows were") +
                    " read but not saved: " + counts.error->text);
    }
    // The counts are flushed to standard output before any failure is reported, so they are out
    // even when the command then exits with an error.
    std::cout << "imported " << counts.imported << ", skipped " << counts.skipped << "\n"
              << std::flush;
    // Rows saved before the error stay in the vault, so the counts are printed first and only then
    // does the error set the exit status.
    if (counts.error) return fail(*counts.error);
    return kOk;
}

VL_COMMAND("import", "import logins from a CSV export",
           "usage: vl import FILE\n\n"
           "Imports the logins of a CSV file exported by another password manager; FILE - reads\n"
           "standard input (after the master password's line when it is not a terminal).\n"
           "The header row names the columns: name or title; url, login_uri or website;\n"
           "username, login_username or login; password or login_password; note or notes.\n"
           "A password column and a name or url column are needed. Rows without a password,\n"
           "username or notes are skipped, and so are rows already in the vault. Prints\n"
           "\"imported N, skipped M\"; after an error, the rows before it stay imported. When\n"
           "the vault cannot be written, it says that the rows were not saved and exits 1.\n",
           {}, 1, 1, runImport);

}  // namespace
}  // namespace vl::cli
