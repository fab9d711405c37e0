// `vl` on a real (pseudo) terminal: an interrupt at the password prompt
// gives the user's terminal its echo back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_vault.h"

namespace vl {
namespace {

// Returns false both when tcgetattr fails and when ECHO is clear, so a terminal that cannot be
// queried never passes as echo on.
bool echoOn(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

TEST(CliTerminal, SignalsAtThePasswordPromptRestoreEcho) {
    // Each signal gets its own pty, temporary folder and child, so one round's terminal state
    // cannot carry into the next.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        test::TempDir dir;
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // Precondition: a fresh pty starts with echo on, otherwise the final echo check would
        // prove nothing.
        ASSERT_TRUE(echoOn(slave));
        const std::string vault = dir.file("vault.json");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves the test's session and takes the pty slave as its stdin, stdout and
            // stderr, so `vl` talks to a terminal rather than to pipes.
            setsid();
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            setenv("VL_VAULT", vault.c_str(), 1);
            execl(VL_BINARY, "vl", "ls", static_cast<char*>(nullptr));
            // Reached only when execl fails; 127 keeps that apart from death by the test's signal.
            _exit(127);
        }
        // Wait (bounded) for the prompt and for echo to go off.
        std::string seen;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Leaves once the prompt has appeared and the program has turned echo off on the shared
        // slave, or after 20 seconds; each 50 ms poll drains whatever output is waiting.
        while (std::chrono::steady_clock::now() < until &&
               (seen.find("master password: ") == std::string::npos || echoOn(slave))) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char buf[256];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
            }
        }
        ASSERT_NE(seen.find("master password: "), std::string::npos) << seen;
        ASSERT_FALSE(echoOn(slave));
        // The signal lands while echo is off; the child must die of that very signal, and echo on
        // the slave must be back on afterwards.
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(echoOn(slave));
        close(master);
        close(slave);
    }
}

}  // namespace
}  // namespace vl
