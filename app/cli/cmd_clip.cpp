/*
 * Implements `vl clip`: it picks one field of a live entry and hands it to the vl-clip helper
 * found beside this executable. copy starts the helper with posix_spawn in a new session and
 * writes the text to the helper's standard input. It then reads one answer line from the helper's
 * standard output. It waits for the process only when the answer is not "ok"; a helper that
 * answered "ok" keeps serving the clipboard after vl exits.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <iostream>

#include "command.h"
#include "print.h"
#include "vault/file_io.h"
#include "vault/text.h"

extern char** environ;

namespace vl::cli {
namespace {

// Used only in the message below. The helper is started without --seconds, so its own default of
// 30 decides when the clipboard is cleared.
constexpr int kClearSeconds = 30;

// vl-clip beside this program (the build tree and the install both put them
// in one folder).
Result<std::string> helperPath() {
    char self[PATH_MAX];
    // readlink does not add a terminator, so the string is built from the returned length n; a
    // result of 0 or less counts as failure.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return err("cannot find vl-clip: " + errnoText(errno));
    std::string dir(self, static_cast<std::size_t>(n));
    // Keeps everything up to and including the last slash: for example, /usr/bin/vl becomes
    // /usr/bin/, and then /usr/bin/vl-clip is checked.
    dir.erase(dir.rfind('/') + 1);
    const std::string path = dir + "vl-clip";
    if (::access(path.c_str(), X_OK) != 0)
        return err("cannot copy: " + path + " is missing (vl was built without GTK 3)");
    return path;
}

// Starts vl-clip in a session of its own, hands it the text through a pipe and
// waits for its one-line answer; the helper then serves the clipboard alone.
Status copy(std::string_view text, bool secret) {
    auto helper = helperPath();
    if (!helper.ok()) return helper.error();
    int in[2], out[2];
    // Both pipes are close-on-exec. The dup2 actions below give the child copies as its standard
    // input and output, and dup2 clears that flag on the new descriptors; every other copy closes
    // at exec.
    if (::pipe2(in, O_CLOEXEC) != 0) return err("cannot copy: " + errnoText(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in[0]);
        ::close(in[1]);
        return err("cannot copy: " + errnoText(e));
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    // The helper's standard error goes to /dev/null, so its messages never reach the user's
    // terminal.
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In its own session the helper is detached from this terminal's session, so it can go on
    // serving the clipboard after vl and its terminal are gone.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string prog = *helper, secretFlag = "--secret";
    // argv ends at the first null pointer, so without a secret the second slot terminates the list
    // and only the program name is passed.
    char* argv[] = {prog.data(), secret ? secretFlag.data() : nullptr, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, prog.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawn returns an error number instead of setting errno, which is why spawned is the
    // value passed to errnoText.
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return err("cannot start " + prog + ": " + errnoText(spawned));
    }
    // A helper that dies early must not kill us with SIGPIPE.
    struct sigaction ignore {
    }, old{};
    // The old SIGPIPE action is saved and put back once the input pipe is closed, so the ignore
    // lasts only for these writes.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    // An error other than EINTR ends the writing without a report; the outcome is judged from the
    // helper's answer instead. The input end must be closed before the answer is read, because the
    // helper reads to end of file before it replies.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
    std::string line;
    char c;
    ssize_t n;
    // Reads one byte at a time until a newline, end of file or 512 bytes. A helper that exits
    // without a reply closes its end, which gives end of file and an empty line.
    while (line.size() < 512 && (n = ::read(out[0], &c, 1)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || c == '\n') break;
        line.push_back(c);
    }
    ::close(out[0]);
    // No waitpid here: the helper runs in its own session and keeps running.
    if (line == "ok") return {};  // the helper lives on; it is no longer ours to wait for
    int status = 0;
    ::waitpid(pid, &status, 0);
    // rfind at position 0 tests for the prefix, and substr(7) drops the seven characters of
    // "error: ".
    if (line.rfind("error: ", 0) == 0) return err("cannot copy: " + line.substr(7));
    return err("cannot copy: vl-clip stopped without an answer");
}

int runClip(const Parsed& p) {
    // When --field is not given, the field is the password.
    const std::string field = p.get("field", "password");
    if (field != "password" && field != "username" && field != "url")
        return fail("--field must be password, username or url, not " + quote(field));
    auto v = openVault();
    if (!v.ok()) return fail(v.error());
    auto e = findEntry(**v, p.positional[0]);
    if (!e.ok()) return fail(e.error());
    const std::string_view value = field == "password"   ? e->item.Password.view()
                                   : field == "username" ? std::string_view(e->item.Username)
                                                         : std::string_view(e->item.URL);
    // An empty field is refused, so the helper is never started with an empty text.
    if (value.empty()) return fail(quote(e->item.Name) + " has no " + field);
    // Only a password gets --secret and the history-tool hint; a copied username or website is
    // offered without it.
    Status s = copy(value, field == "password");
    if (!s.ok()) return fail(s.error());
    // The confirmation goes to standard error, so standard output stays empty.
    std::cerr << "copied the " << field << " of " << terminalSafe(quote(e->item.Name))
              << "; the clipboard will be cleared in " << kClearSeconds
              << " seconds unless something else is copied first\n";
    return kOk;
}

VL_COMMAND("clip", "copy a password (or username, or website) to the clipboard",
           "usage: vl clip QUERY [--field password|username|url]\n\n"
           "Copies a field of the live entry QUERY names (see 'vl show') to the clipboard:\n"
           "the password unless --field says otherwise. A password is marked as secret so\n"
           "clipboard history tools skip it. 30 seconds later the clipboard is cleared if it\n"
           "still holds the copied text. Works on X11 and on Wayland (through XWayland);\n"
           "the small helper vl-clip keeps the text on offer until then.\n",
           {{"field", true}}, 1, 1, runClip);

}  // namespace
}  // namespace vl::cli
