// What a hostile client can and cannot do to the server: caps on the request
// head and body, deadlines a slow client cannot stretch, connections per
// source, and the connection bookkeeping behind them with an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "connection_watch.h"
#include "fixture.h"
#include "listen_socket.h"
#include "raw_socket.h"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

std::string headers(std::size_t lines, std::size_t valueBytes) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i)
        out += "X-Filler-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
    return out;
}

std::string get(const std::string& extraHeaders) {
    return "GET /v1/prelogin?email=a%40example.org HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "\r\n";
}

class LimitsTest : public ServerTest {};

TEST_F(LimitsTest, OversizedHeadsAre431AndClosed) {
    start({"--max-header-lines", "20", "--max-head-bytes", "4096"});
    struct Case {
        const char* what;
        std::string request;
    };
    const Case cases[] = {
        {"too many header lines", get(headers(21, 1))},
        {"one header too long", get("X-Long: " + std::string(5000, 'a') + "\r\n")},
        {"many lines, large in all", get(headers(200, 100))},
        {"head larger than the connection's memory", get(headers(2000, 100))},
    };
    for (const auto& c : cases) {
        RawSocket s(server().port());
        ASSERT_TRUE(s.connected());
        s.send(c.request);  // the server may close before all of it is sent
        std::string got = s.readUntilClosed(5s);
        EXPECT_EQ(statusOf(got), 431) << c.what << ": " << got.substr(0, 200);
        EXPECT_TRUE(s.closed()) << c.what;
    }
    RawSocket ok(server().port());
    ok.send(get(headers(19, 10)));
    EXPECT_EQ(statusOf(ok.readAnswer(10s)), 404) << "19 lines are within the cap";
}

TEST_F(LimitsTest, HeaderFloodsDoNotGrowMemory) {
    start({"--max-head-bytes", "4096"});
    long before = server().residentKiB();
    // 16 clients each streaming 8 MiB of header lines until the server hangs up.
    std::vector<std::thread> floods;
    std::atomic<int> refused{0};
    for (int i = 0; i < 16; ++i) {
        floods.emplace_back([&] {
            RawSocket s(server().port());
            std::string chunk = headers(1000, 60);
            bool open = s.send("GET /v1/prelogin HTTP/1.1\r\n");
            for (int sent = 0; open && sent < 8 << 20; sent += static_cast<int>(chunk.size()))
                open = s.send(chunk);
            if (!open || s.closedWithin(5s)) ++refused;
        });
    }
    for (auto& t : floods) t.join();
    EXPECT_EQ(refused, 16);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow and history memory grow with every byte and
    // every access the server makes, so its resident size proves nothing here.
    (void)before;
#else
    EXPECT_LT(server().peakResidentKiB() - before, 16 * 1024)
        << "128 MiB of headers were sent; the server kept little of it";
#endif
}

TEST_F(LimitsTest, OversizedBodiesAre413) {
    start({"--max-body-bytes", "1000"});
    struct Case {
        const char* what;
        std::string request;
    };
    const Case cases[] = {
        {"declared far over the cap: refused before any body",
         "PUT /v1/versions HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n"},
        {"declared a little over the cap: read, dropped, refused",
         "PUT /v1/versions HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" +
             std::string(1001, 'b')},
    };
    for (const auto& c : cases) {
        RawSocket s(server().port());
        s.send(c.request);
        std::string got = s.readUntilClosed(5s);
        EXPECT_EQ(statusOf(got), 413) << c.what;
        EXPECT_NE(got.find("\r\n\r\nrequest body too large"), std::string::npos) << got;
        EXPECT_TRUE(s.closed()) << c.what;
    }

    RawSocket chunked(server().port());
    std::string body = "PUT /v1/versions HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 5; ++i) body += "1f4\r\n" + std::string(500, 'b') + "\r\n";
    chunked.send(body + "0\r\n\r\n");
    EXPECT_EQ(statusOf(chunked.readUntilClosed(2s)), 413) << "a chunked body over the cap";
}

TEST_F(LimitsTest, SlowHeadsAndBodiesAreCutAndIdleConnectionsClosed) {
    start({"--head-timeout", "1s", "--idle-timeout", "2s", "--min-body-rate", "1000"});
    // A head trickled a byte at a time is cut at its deadline, unanswered,
    // although every byte resets the idle timer.
    RawSocket slowHead(server().port(), "127.0.0.2");
    std::string head = get(headers(10, 10));
    auto t0 = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < head.size() && slowHead.send(head.substr(sent, 1)) &&
           !slowHead.closedWithin(200ms))
        ++sent;
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(slowHead.closed());
    EXPECT_LT(sent, head.size());
    EXPECT_LT(took, 4s);

    // A body far below the minimum rate is cut once the grace has passed.
    RawSocket slowBody(server().port(), "127.0.0.3");
    slowBody.send("PUT /v1/versions HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 40 && slowBody.send("0123456789") && !slowBody.closedWithin(200ms); ++i) {
    }
    EXPECT_TRUE(slowBody.closed());
    EXPECT_EQ(slowBody.readUntilClosed(0ms), "");

    // An idle keep-alive connection after an answer is closed.
    RawSocket idle(server().port(), "127.0.0.4");
    idle.send(get(""));
    std::string answer = idle.readAnswer(10s);
    EXPECT_EQ(statusOf(answer), 404);
    EXPECT_FALSE(idle.closed()) << "kept alive at first";
    EXPECT_TRUE(idle.closedWithin(5s));

    // A connection that never sends anything is closed too.
    RawSocket silent(server().port(), "127.0.0.5");
    EXPECT_TRUE(silent.closedWithin(5s));
}

TEST_F(LimitsTest, SlowClientsHoldNoWorker) {
    start({"--threads", "2", "--head-timeout", "30s", "--idle-timeout", "30s"});
    // Many more stalled connections than workers, from other sources.
    std::vector<std::unique_ptr<RawSocket>> stalled;
    for (int i = 0; i < 40; ++i) {
        auto s =
            std::make_unique<RawSocket>(server().port(), "127.0.1." + std::to_string(1 + i % 20));
        ASSERT_TRUE(s->connected());
        s->send("PUT /v1/versions HTTP/1.1\r\nHost: x\r\n");  // head never completes
        stalled.push_back(std::move(s));
    }
    for (int i = 0; i < 4; ++i) {
        auto r = client().get("/v1/prelogin?email=nobody%40example.org");
        EXPECT_EQ(r.status, 404) << r.body;
    }
}

TEST_F(LimitsTest, ConnectionsPerSourceAreCapped) {
    start({"--max-source-connections", "3"});
    std::vector<std::unique_ptr<RawSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawSocket>(server().port(), "127.0.0.7"));
        held.back()->send(get(""));
        EXPECT_EQ(statusOf(held.back()->readAnswer(10s)), 404) << i;
    }
    RawSocket fourth(server().port(), "127.0.0.7");
    fourth.send(get(""));
    std::string got = fourth.readUntilClosed(3s);
    EXPECT_EQ(got, "");
    EXPECT_TRUE(fourth.closed()) << "the source's fourth connection is refused";
    RawSocket other(server().port(), "127.0.0.8");
    other.send(get(""));
    EXPECT_EQ(statusOf(other.readAnswer(10s)), 404) << "another source is served";

    held.pop_back();  // closing one makes room again
    // The server sees the close on its own time: try until it has.
    bool served = false;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!served && std::chrono::steady_clock::now() < until) {
        RawSocket again(server().port(), "127.0.0.7");
        again.send(get(""));
        served = statusOf(again.readAnswer(10s)) == 404;
    }
    EXPECT_TRUE(served);
}

TEST(ListenSocket, BacklogIsTheSystemMaximum) {
    int backlog = vls::systemBacklog();
    FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r");
    ASSERT_NE(f, nullptr);
    int want = 0;
    ASSERT_EQ(std::fscanf(f, "%d", &want), 1);
    std::fclose(f);
    EXPECT_EQ(backlog, want);

    auto s = vls::openListenSocket("127.0.0.1", 0, backlog);
    ASSERT_TRUE(s.ok()) << s.error().text;
    // For a listening socket, ss shows the backlog as its send queue.
    std::string cmd = "ss -ltnH 'sport = :" + std::to_string(s->port) + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char state[32] = {0};
    long recvQ = -1, sendQ = -1;
    int fields = std::fscanf(p, "%31s %ld %ld", state, &recvQ, &sendQ);
    ::pclose(p);
    ::close(s->fd);
    if (fields != 3) GTEST_SKIP() << "ss is not available";
    EXPECT_EQ(sendQ, want);
}

// The bookkeeping on its own, with an injected clock.
class Watch : public ::testing::Test {
  protected:
    vls::ConnectionWatch::Clock::time_point now{};
    vls::ConnectionWatch watch{{10s, 100, 2}, [this] { return now; }};
    std::vector<int> cut;
    std::size_t expire() {
        return watch.expire([this](int fd) { cut.push_back(fd); });
    }
    const int a = 1, b = 2, c = 3;  // their addresses serve as ids
};

TEST_F(Watch, HeadDeadlineRunsFromOpeningAndFromEachAnswer) {
    watch.opened(&a, "s", 11);
    now += 9s;
    EXPECT_EQ(expire(), 0u);
    watch.headDone(&a);
    watch.handling(&a);
    now += 60s;
    EXPECT_EQ(expire(), 0u) << "no deadline while the request is handled";
    watch.answered(&a);
    now += 9s;
    EXPECT_EQ(expire(), 0u);
    now += 1s;
    EXPECT_EQ(expire(), 1u);
    EXPECT_EQ(cut, std::vector<int>{11});
    EXPECT_EQ(expire(), 0u) << "a connection is cut once";
}

TEST_F(Watch, BodiesMustKeepTheMinimumRateAfterTheGrace) {
    watch.opened(&a, "s", 11);
    watch.headDone(&a);
    now += 10s;  // the grace
    EXPECT_EQ(expire(), 0u);
    now += 5s;
    watch.bodyBytes(&a, 500);  // 100 bytes per second: on the line
    EXPECT_EQ(expire(), 0u);
    now += 1s;
    EXPECT_EQ(expire(), 1u);
}

TEST_F(Watch, SourcesHoldAtMostTheirShare) {
    EXPECT_TRUE(watch.admit("s"));
    watch.opened(&a, "s", 11);
    watch.opened(&b, "s", 12);
    EXPECT_FALSE(watch.admit("s"));
    EXPECT_TRUE(watch.admit("t"));
    EXPECT_EQ(watch.connections("s"), 2u);
    watch.closed(&a);
    EXPECT_TRUE(watch.admit("s"));
    watch.closed(&a);  // twice is harmless
    EXPECT_EQ(watch.connections("s"), 1u);
    watch.opened(&c, "t", 13);
    now += 10s;
    EXPECT_EQ(expire(), 2u);
    watch.closed(&b);
    watch.closed(&c);
    EXPECT_EQ(watch.connections("s") + watch.connections("t"), 0u);
}

}  // namespace
}  // namespace vl::test
