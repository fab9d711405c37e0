#include "raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vl::test {

RawSocket::RawSocket(int port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Binding before connecting makes the connection come from the source address, so the server
    // sees it as that client.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawSocket::~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawSocket::send(const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE
        // in the test process; EINTR retries, while 0 or any other error reports failure.
        ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string RawSocket::readUntilClosed(std::chrono::milliseconds limit) {
    // The predicate is never true, so only a close or the limit ends the read.
    return read(limit, [](const std::string&) { return false; });
}

std::string RawSocket::readAnswer(std::chrono::milliseconds limit) {
    return read(limit, answerComplete);
}

std::string RawSocket::read(std::chrono::milliseconds limit,
                            const std::function<bool(const std::string&)>& done) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    // done is checked on the bytes collected so far before each wait, so an answer that is already
    // complete returns without another poll.
    while (!closed_ && !done(out)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // The remaining time is truncated to whole milliseconds, so less than 1 ms left ends the
        // loop.
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        // A poll timeout or error just loops back to recheck the deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[16384];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            closed_ = true;
    }
    return out;
}

bool answerComplete(const std::string& raw) {
    // Only the first answer is examined. The head is lowercased so the header matches in any case,
    // and the leading CRLF keeps the status line from matching.
    std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    std::string head = raw.substr(0, headEnd);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = head.find("\r\ncontent-length:");
    std::size_t length = 0;
    if (at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:"; strtoull skips the spaces after the colon.
        length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }
    // Without a Content-Length the required body is 0, so the head alone completes it; with
    // "Content-Length: 5", five bytes must follow the blank line.
    return raw.size() - (headEnd + 4) >= length;
}

bool RawSocket::closedWithin(std::chrono::milliseconds limit) {
    readUntilClosed(limit);
    return closed_;
}

int statusOf(const std::string& raw) {
    // For "HTTP/1.1 200 OK", the code sits at offsets 9–11, so at least 12 bytes are needed; rfind
    // at position 0 is a prefix test.
    if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return 0;
    return std::atoi(raw.substr(9, 3).c_str());
}

}  // namespace vl::test
