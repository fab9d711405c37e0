/*
 * Runs a program as a child process, connected to three pipes. All argv and environment strings
 * are built before fork. The parent then uses one poll loop to feed standard input and drain
 * standard output and standard error together, so a child blocked on a full pipe cannot stall the
 * parent. The call returns once both outputs have closed and the child has been reaped. An exit
 * status is reported as is, and death by a signal as 128 plus the signal number.
 */
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace vl::test {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
    // Everything the child needs is built before fork: between fork and exec
    // a child of a threaded test may only make async-signal-safe calls.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view kv(*e);
        // A variable that also appears in env is left out here and added below, so an override
        // replaces the inherited value instead of appearing twice.
        if (env.count(std::string(kv.substr(0, kv.find('=')))) == 0) envText.emplace_back(kv);
    }
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& kv : envText) envp.push_back(kv.data());
    envp.push_back(nullptr);
    // argv[0] is the program path itself, followed by args in order, and the array ends with a
    // null pointer as execve requires.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int in[2], out[2], errp[2];
    // O_CLOEXEC keeps these pipe ends out of the program the child runs. The copies dup2 makes
    // onto 0, 1 and 2 do not carry the flag, so only the standard streams survive the exec.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(errp, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(errp[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        // This is reached only when execve fails, so a program that cannot be run shows up as
        // status 127.
        _exit(127);
    }
    // The parent closes the child's ends. Otherwise the outputs would never reach end-of-file,
    // because the parent would still hold a write end.
    close(in[0]);
    close(out[1]);
    close(errp[1]);
    // Write the input, then read both outputs until they close.
    std::size_t written = 0;
    // With a non-blocking pipe, a write to a full pipe takes only what fits instead of blocking,
    // and the loop tries again once poll reports room.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    ProcessResult r;
    bool inOpen = true, outOpen = true, errOpen = true;
    if (input.empty()) {
        // Closing at once gives the child end-of-file on its first read of standard input.
        close(in[1]);
        inOpen = false;
    }
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errp[0], POLLIN, 0};
        if (inOpen) fds[n++] = {in[1], POLLOUT, 0};
        // The loop waits at most 10 s per poll. After a timeout, every revents is zero and the
        // loop simply polls again.
        poll(fds, static_cast<nfds_t>(n), 10000);
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A write error, or the last byte sent, closes the input so that the child sees
                // end-of-file.
                if (w < 0 || written == input.size()) {
                    close(in[1]);
                    inOpen = false;
                }
                continue;
            }
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& dst = fds[i].fd == out[0] ? r.out : r.err;
            if (got > 0) {
                dst.append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    // The input may still be open if the child closed both outputs before reading everything.
    if (inOpen) close(in[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    // For example, a child killed by SIGKILL (9) gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

}  // namespace vl::test
