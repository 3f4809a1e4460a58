// What running a program needs on both systems: exec's argument array, and the tail of
// its output for a message.
#include "os/process.h"

#include <vector>

namespace marrowby {

std::vector<char*> ArgvPointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string OutputTail(const std::string& output, size_t size) {
    std::string tail = output.size() > size ? output.substr(output.size() - size) : output;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    return tail;
}

}  // namespace marrowby
