// The desktop bridge's message decoding: a sequence of page calls, one per
// two lines (the operation's name, then its JSON argument array), dispatched
// to a fresh App over an empty vault folder. No call may crash, and every
// answer is either an error text or JSON text that the reader accepts.
//
// The App runs under a cancelled context, so a call that would reach a server
// fails before any connection, and with the cheapest key derivation.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <simdjson.h>

#include "bridge.h"
#include "fuzz.h"
#include "platform.h"
#include "vault/json.h"

namespace {

using namespace vl;

// Generate has no upper bound of its own (the page asks for at most 64), so
// lengths beyond this are not sent: they would only measure the allocator.
constexpr std::int64_t kMaxGenerate = 1 << 16;
constexpr int kMaxCalls = 8;

const std::string& folder() {
    static const std::string dir = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vl-fuzz-bridge-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        setenv("VL_VAULT", (tmpl + "/vault.json").c_str(), 1);
        return tmpl;
    }();
    return dir;
}

bool tooLong(std::string_view args) {
    std::int64_t n = 0;
    Status s = json::parse(args, [&](json::Value root) {
        return json::readArray(root, [&](json::Value v) { return json::read(v, n); });
    });
    return s.ok() && n > kMaxGenerate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = folder();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        std::filesystem::remove_all(e.path(), ec);

    desktop::AppOptions opt;
    opt.clipboard = std::make_shared<desktop::MemoryClipboard>();
    opt.timer = std::make_shared<desktop::ManualTimer>();
    opt.kdf = KDF{Bytes(16, 7), 1, 8, 1};
    desktop::App app(opt);
    Context ctx = Context::background().withCancel();
    ctx.cancel();
    app.startup(ctx);

    std::string_view in = fuzz::text(data, size);
    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        auto line = [&in] {
            std::size_t nl = in.find('\n');
            std::string_view l = in.substr(0, nl);
            in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
            return l;
        };
        std::string_view name = line();
        std::string_view args = line();
        if (name == "Generate" && tooLong(args)) continue;
        auto answer = desktop::dispatch(app, name, args);
        if (answer.ok()) {
            simdjson::dom::parser parser;
            VL_FUZZ_CHECK(parser.parse(simdjson::padded_string(answer->view())).error() ==
                          simdjson::SUCCESS);
        } else {
            VL_FUZZ_CHECK(!answer.error().text.empty());
        }
    }
    return 0;
}
