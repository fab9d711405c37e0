/*
 * Normalises slash-separated paths and builds the vault file's location from them. cleanPath drops
 * empty and "." parts and resolves ".." by text alone, without touching the file system. joinPath
 * glues the non-empty pieces with '/' and then cleans the result. vaultPath takes a non-empty
 * VL_VAULT value as it is, and otherwise joins HOME with a fixed config subpath.
 */
#include "vault/paths.h"

#include <cstdlib>
#include <vector>

namespace vl {

std::string cleanPath(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." cancels the previous real part. On a rooted path it is dropped at the root,
            // so "/../a" becomes "/a", while "../../a" keeps both.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);  // a relative path may climb above its start
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    for (std::string_view e : elements) {
        if (e.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += e;
    }
    // An empty join is returned as "" rather than passed to cleanPath, which would turn it into
    // ".".
    return joined.empty() ? std::string() : cleanPath(joined);
}

std::string vaultPath(const char* vlVault, const char* home) {
    if (vlVault != nullptr && *vlVault != '\0') return vlVault;
    // With HOME unset, the first element is empty and skipped, so the result is a relative path
    // under the working directory.
    return joinPath({home != nullptr ? home : "", ".config", "vestrel", "vault.json"});
}

std::string vaultPath() {
    return vaultPath(std::getenv("VL_VAULT"), std::getenv("HOME"));
}

}  // namespace vl
