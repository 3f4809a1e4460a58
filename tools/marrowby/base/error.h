// The one error type of the builder. Its message is what the user reads, so it names
// the manifest key, the file or the piece of the package that is wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace marrowby {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An error about one key of the manifest: "key: message".
inline Error KeyError(const std::string& key, const std::string& message) {
    return Error(key + ": " + message);
}

}  // namespace marrowby
