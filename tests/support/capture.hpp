#pragma once

#include <functional>
#include <string>

struct CapturedOutput {
    std::string out;
    std::string err;
};

// Runs the function with the process's standard output and standard error
// sent to files, and returns what it wrote to each, byte for byte.
CapturedOutput capture_output(const std::function<void()>& work);
