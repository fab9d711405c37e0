// Reads known-answer files: "[case NAME]" starts a case, "key = hex" lines
// follow, "#" starts a comment.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vault/json.h"

namespace vl::test {

struct VecCase {
    std::string name;
    std::map<std::string, std::string> fields;
    Bytes hex(const std::string& key) const;
};

std::vector<VecCase> readVecFile(const std::string& path);
Bytes fromHex(const std::string& hex);

}  // namespace vl::test
