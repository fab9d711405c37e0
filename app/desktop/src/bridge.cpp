/*
 * Turns a named call from the page into an App call. dispatch looks the name up in a fixed table,
 * and each handler decodes the JSON argument array into typed locals with decodeArgs, calls App,
 * and encodes the outcome as JSON in a wiping buffer. decodeArgs parses one copied buffer twice:
 * first it only counts the elements, then it reads each one into the matching parameter. App
 * errors pass through unchanged, argument errors are prefixed with the operation name, and
 * exceptions become an "internal fault" error.
 */
#include "bridge.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "vault/json.h"
#include "vault/secret.h"

namespace vl::desktop {
namespace {

// Texts that may carry a secret (a master password, a password, notes, a
// copied text) are read into wiping buffers.
Status readArg(json::Value v, std::string& out) {
    return json::read(v, out);
}
Status readArg(json::Value v, SecretString& out) {
    return json::read(v, out);
}
Status readArg(json::Value v, bool& out) {
    return json::read(v, out);
}
Status readArg(json::Value v, std::int64_t& out) {
    return json::read(v, out);
}

// plural(1) gives "1 argument" and plural(0) gives "0 arguments".
std::string plural(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

// Decodes a JSON array of exactly sizeof...(T) values into out...
template <class... T>
Status decodeArgs(std::string_view op, std::string_view argsJson, T&... out) {
    constexpr std::size_t want = sizeof...(T);
    // The arguments may hold secrets: parsed in place in a wiping buffer.
    SecretString text(argsJson);
    // The first pass counts the elements without reading them, so a wrong count is reported before
    // any value is decoded. A malformed array fails here, with "op: arguments: " in front of the
    // error.
    std::size_t count = 0;
    Status counted = json::parseInPlace(text, [&](json::Value root) {
        return json::readArray(root, [&](json::Value) -> Status {
            ++count;
            return {};
        });
    });
    if (!counted) return counted.error().wrap(std::string(op) + ": arguments: ");
    // For Unlock called with "[]" this yields "Unlock: expected 1 argument, got 0".
    if (count != want) {
        return err(std::string(op) + ": expected " + plural(want) + ", got " +
                   std::to_string(count));
    }
    // Operations without parameters stop after the count, which has already shown the array to be
    // empty.
    if constexpr (want > 0) {
        std::size_t index = 0;
        return json::parseInPlace(text, [&](json::Value root) {
            return json::readArray(root, [&](json::Value v) -> Status {
                Status s;
                std::size_t k = 0;
                ((k++ == index ? (s = readArg(v, out), 0) : 0), ...);
                // index is bumped before the message is built, so the first element is reported as
                // "argument 1".
                ++index;
                if (!s) {
                    return s.error().wrap(std::string(op) + ": argument " + std::to_string(index) +
                                          ": ");
                }
                return s;
            });
        });
    }
    return {};
}

SecretString encodeNull() {
    return "null";
}

SecretString encodeBool(bool b) {
    return b ? "true" : "false";
}

SecretString encodeString(std::string_view s) {
    json::SecretWriter w;
    w.string(s);
    return w.take();
}

SecretString encodeView(const View& v) {
    json::SecretWriter w;
    write(w, v);
    return w.take();
}

SecretString encodeViews(const std::vector<View>& views) {
    json::SecretWriter w;
    // Reserves 160 bytes per view before writing; a longer text grows the buffer beyond that.
    w.reserve(views.size() * 160);
    w.beginArray();
    for (const View& v : views) write(w, v);
    w.endArray();
    return w.take();
}

// A successful Status becomes JSON null; an error passes through unchanged.
Result<SecretString> fromStatus(Status s) {
    if (!s) return s.error();
    return encodeNull();
}

// Errors pass through unchanged, and a value is handed to encode.
template <class T, class F>
Result<SecretString> fromResult(Result<T> r, F encode) {
    if (!r) return r.error();
    return encode(*r);
}

using Handler = Result<SecretString> (*)(App&, std::string_view, std::string_view);

// Pairs an operation name with a handler. The captureless lambdas in the table convert to the
// plain function pointer Handler.
struct Binding {
    std::string_view name;
    Handler handler;
};

// Each handler declares its parameters in the page's positional order and reads the secret-bearing
// ones into SecretString.
const Binding kBindings[] = {
    {"Exists",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         VL_TRY(decodeArgs(op, a));
         return encodeBool(app.Exists());
     }},
    {"Unlock",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         SecretString master;
         VL_TRY(decodeArgs(op, a, master));
         return fromStatus(app.Unlock(master.view()));
     }},
    {"Setup",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         std::string email, server, code;
         SecretString master;
         bool join = false;
         VL_TRY(decodeArgs(op, a, email, master, server, code, join));
         return fromStatus(app.Setup(email, master.view(), server, code, join));
     }},
    {"Lock",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         VL_TRY(decodeArgs(op, a));
         app.Lock();
         return encodeNull();
     }},
    {"List",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         VL_TRY(decodeArgs(op, a));
         return fromResult(app.List(), encodeViews);
     }},
    {"Get",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         std::string query;
         VL_TRY(decodeArgs(op, a, query));
         return fromResult(app.Get(query), encodeView);
     }},
    {"History",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         std::string id;
         VL_TRY(decodeArgs(op, a, id));
         return fromResult(app.History(id), encodeViews);
     }},
    {"Save",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         std::string id, name, username, url;
         SecretString password, notes;
         VL_TRY(decodeArgs(op, a, id, name, username, password, url, notes));
         return fromResult(app.Save(id, name, username, password.view(), url, notes.view()),
                           encodeString);
     }},
    {"Delete",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         std::string query;
         VL_TRY(decodeArgs(op, a, query));
         return fromStatus(app.Delete(query));
     }},
    {"Sync",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         VL_TRY(decodeArgs(op, a));
         return fromResult(app.Sync(), encodeString);
     }},
    {"Copy",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         SecretString text;
         bool secret = false;
         VL_TRY(decodeArgs(op, a, text, secret));
         return fromStatus(app.Copy(text.view(), secret));
     }},
    {"Generate",
     [](App& app, std::string_view op, std::string_view a) -> Result<SecretString> {
         std::int64_t n = 0;
         VL_TRY(decodeArgs(op, a, n));
         return encodeString(app.Generate(n).view());
     }},
};

// Checks only that the table and kBoundOperations have the same count; dispatch matches names at
// run time.
static_assert(std::size(kBindings) == kBoundOperations.size());

}  // namespace

// A linear search by exact name. The name is passed to the handler as op, so its error messages
// start with it.
Result<SecretString> dispatch(App& app, std::string_view name, std::string_view argsJson) {
    for (const Binding& b : kBindings) {
        if (b.name != name) continue;
        try {
            return b.handler(app, name, argsJson);
        } catch (const std::exception&) {
            // A fault inside an operation must not end the program. The
            // exception's own text is not shown: it could quote data.
            std::fprintf(stderr, "vl-desktop: %.*s failed: internal fault\n",
                         static_cast<int>(name.size()), name.data());
            // Both catch branches return the same error, so the page sees "Name: internal fault"
            // whatever was thrown.
            return err(std::string(name) + ": internal fault");
        } catch (...) {
            std::fprintf(stderr, "vl-desktop: %.*s failed: internal fault\n",
                         static_cast<int>(name.size()), name.data());
            return err(std::string(name) + ": internal fault");
        }
    }
    // The unknown name is quoted as JSON text, giving for example: unknown operation "Foo".
    std::string quoted;
    json::appendQuoted(quoted, name);
    return err("unknown operation " + quoted);
}

}  // namespace vl::desktop
