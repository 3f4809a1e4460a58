// What the build shows while it compresses: on a terminal one line, redrawn in place
// (bytes in, bytes out, rate, time left); in a log one plain line at each tenth of the
// way; nothing when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace marrowby {

class ProgressReporter {
  public:
    enum class Style { Terminal, Log, Quiet };
    using Clock = std::function<double()>;  // seconds, from any start

    // The rate counts from here: make the reporter as the compression starts.
    ProgressReporter(Style style, std::ostream& out, Clock clock = SteadySeconds);

    // in and out: bytes read and written by the compressor so far; total: the block.
    void Update(uint64_t in, uint64_t out, uint64_t total);
    // Ends the terminal line.
    void Finish();

    static double SteadySeconds();

  private:
    std::string Line(uint64_t in, uint64_t out, uint64_t total, double now) const;

    Style style_;
    std::ostream& out_;
    Clock clock_;
    double start_, lastDrawn_ = -1;
    int lastTenth_ = 0;  // the tenths of the way already reported in a log
    size_t drawnWidth_ = 0;
};

// "1.5 MiB", "312 KiB", "87 bytes".
std::string Size(uint64_t bytes);

// "1 entry", "3 entries".
std::string Count(size_t n, const char* one, const char* many);

}  // namespace marrowby
