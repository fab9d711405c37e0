/*
 * Reads test-vector files. A line "[case NAME]" starts a new case; each "key = value" line that
 * follows adds a field to the latest case; blank lines and lines starting with '#' are skipped.
 * VecCase::hex then decodes a named field from hexadecimal and throws when the field is missing.
 */
#include "vec_file.h"

#include <fstream>
#include <stdexcept>

namespace vl::test {

Bytes fromHex(const std::string& hex) {
    Bytes out;
    // Two hex digits make each byte, so "0aff" gives {0x0a, 0xff}. A lone final digit is ignored:
    // "abc" gives {0xab}. A pair that starts with a non-hex character makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes VecCase::hex(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) throw std::runtime_error("vector " + name + " lacks " + key);
    return fromHex(it->second);
}

std::vector<VecCase> readVecFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<VecCase> cases;
    std::string line;
    // Only spaces and carriage returns are trimmed, so files with Windows line endings parse the
    // same way; tabs are kept.
    auto trim = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
        while (!s.empty() && s.front() == ' ') s.erase(0, 1);
        return s;
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("[case ", 0) == 0) {
            // The 6 characters of "[case " and the closing bracket are dropped, so "[case sha-1]"
            // names the case "sha-1".
            cases.push_back({line.substr(6, line.size() - 7), {}});
            continue;
        }
        auto eq = line.find('=');
        // A field line must contain '=' and follow some case header; anything else throws and
        // names the line.
        if (eq == std::string::npos || cases.empty()) throw std::runtime_error("bad line: " + line);
        // A repeated key in the same case keeps the later value.
        cases.back().fields[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return cases;
}

}  // namespace vl::test
