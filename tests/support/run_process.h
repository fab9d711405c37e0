// Runs a program with arguments, extra environment and standard input, and
// collects its output and exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vl::test {

struct ProcessResult {
    int status = -1;
    std::string out, err;
};

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input);

}  // namespace vl::test
