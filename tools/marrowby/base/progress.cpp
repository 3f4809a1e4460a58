// The progress line and the sizes and durations it shows.
#include "base/progress.h"

#include <cstdio>

namespace marrowby {
namespace {

// A terminal redraws at this pace at most; the encoder reports far more often.
constexpr double REDRAW_SECONDS = 0.2;
// Below this the rate is mostly start-up noise; no time left is guessed from it.
constexpr double RATE_SETTLE_SECONDS = 0.5;

std::string Duration(double seconds) {
    // Never negative, so adding a half rounds; std::lround would link libm for this alone.
    long s = static_cast<long>(seconds + 0.5);  // NOLINT(bugprone-incorrect-roundings)
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Size(uint64_t bytes) {
    char text[32];
    if (bytes >= (uint64_t{1} << 30))
        snprintf(text, sizeof text, "%.2f GiB", bytes / double(uint64_t{1} << 30));
    else if (bytes >= (1u << 20))
        snprintf(text, sizeof text, "%.1f MiB", bytes / double(1u << 20));
    else if (bytes >= (1u << 10))
        snprintf(text, sizeof text, "%.0f KiB", bytes / double(1u << 10));
    else
        snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

double ProgressReporter::SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProgressReporter::ProgressReporter(Style style, std::ostream& out, Clock clock)
    : style_(style), out_(out), clock_(std::move(clock)), start_(clock_()) {}

std::string ProgressReporter::Line(uint64_t in, uint64_t out, uint64_t total, double now) const {
    double elapsed = now - start_;
    std::string line = "compressing: " + Size(in) + " of " + Size(total) + " in, " + Size(out) + " out";
    if (elapsed >= RATE_SETTLE_SECONDS && in > 0) {
        double rate = in / elapsed;
        line += ", " + Size(static_cast<uint64_t>(rate)) + "/s, " + Duration((total - in) / rate) + " left";
    }
    return line;
}

void ProgressReporter::Update(uint64_t in, uint64_t out, uint64_t total) {
    if (style_ == Style::Quiet) return;
    double now = clock_();
    if (style_ == Style::Log) {
        int tenth = total ? static_cast<int>(in * 10 / total) : 10;
        if (tenth <= lastTenth_) return;
        lastTenth_ = tenth;
        out_ << Line(in, out, total, now) << " (" << tenth * 10 << "%)\n" << std::flush;
        return;
    }
    if (in < total && lastDrawn_ >= 0 && now - lastDrawn_ < REDRAW_SECONDS) return;
    lastDrawn_ = now;
    std::string line = Line(in, out, total, now);
    size_t width = line.size();
    if (width < drawnWidth_) line.append(drawnWidth_ - width, ' ');  // wipe what the last line left
    drawnWidth_ = width;
    out_ << '\r' << line << std::flush;
}

void ProgressReporter::Finish() {
    if (style_ == Style::Terminal && lastDrawn_ >= 0) out_ << '\n' << std::flush;
}

}  // namespace marrowby
