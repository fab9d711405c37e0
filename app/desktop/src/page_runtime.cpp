/*
 * Builds the page-side bridge script and the JSON envelopes that carry replies back to it.
 * pageRuntimeScript splices the handler name, the openURL message name and every bound operation
 * name into a fixed script, quoting each one through json::appendQuoted. The shell answers each
 * posted call with replyOk or replyError, which the script unpacks into a resolved value or a
 * thrown Error.
 */
#include "page_runtime.h"

#include "bridge.h"
#include "vault/json.h"

namespace vl::desktop {

std::string pageRuntimeScript() {
    // Builds a JSON array literal such as ["a","b"], which the script loops over to define app.a
    // and app.b.
    std::string names = "[";
    for (std::size_t i = 0; i < kBoundOperations.size(); ++i) {
        if (i > 0) names += ',';
        json::appendQuoted(names, kBoundOperations[i]);
    }
    names += ']';
    std::string handler;
    json::appendQuoted(handler, kMessageHandler);
    std::string openURL;
    json::appendQuoted(openURL, kOpenURL);

    // Frozen and non-configurable, so page script cannot swap the bridge out.
    return R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers[)JS" +
           handler + R"JS(];
  const post = handler.postMessage.bind(handler);
  const call = async (name, args) => {
    const reply = JSON.parse(await post(JSON.stringify([name, JSON.stringify(args)])));
    if (Object.prototype.hasOwnProperty.call(reply, "error")) throw new Error(reply.error);
    return reply.ok;
  };
  const app = {};
  for (const name of )JS" +
           names + R"JS() {
    app[name] = (...args) => call(name, args);
  }
  const vestrel = Object.freeze({
    app: Object.freeze(app),
    openURL: (address) => call()JS" +
           openURL + R"JS(, [String(address)]),
  });
  Object.defineProperty(window, "vestrel", {value: vestrel, enumerable: true});
})();
)JS";
}

SecretString replyOk(std::string_view resultJson) {
    SecretString out;
    // The 7 is the six bytes of {"ok": plus the closing brace, so the buffer grows only once.
    out.reserve(resultJson.size() + 7);
    out += "{\"ok\":";
    out += resultJson;
    out += '}';
    return out;
}

std::string replyError(std::string_view text) {
    std::string out = "{\"error\":";
    json::appendQuoted(out, text);
    out += '}';
    return out;
}

}  // namespace vl::desktop
