// Helpers of the tests that compare what a program prints byte for byte.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace consoletest {

// Runs fn with standard output sent to a temporary file; returns its bytes.
inline std::string captureStdout(const std::function<void()>& fn) {
    std::fflush(stdout);
    FILE* tmp = std::tmpfile();
    if (tmp == nullptr)
        return "<no temporary file>";
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(tmp), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string out;
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0)
        out.append(buf, n);
    std::fclose(tmp);
    return out;
}

// text with every what replaced by with, left to right.
inline std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    for (std::string::size_type p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
    return text;
}

} // namespace consoletest
