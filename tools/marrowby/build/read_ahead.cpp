// The reading thread and its hand-over of full buffers to the encoder.
#include "build/read_ahead.h"

namespace marrowby {

// The thread starts last, once the buffers exist and the free list names them all, since Run uses
// both at once.
ReadAhead::ReadAhead(Fill fill, size_t bufferSize, size_t buffers) : fill_(std::move(fill)) {
    for (size_t i = 0; i < buffers; ++i) {
        buffers_.emplace_back(bufferSize);
        free_.push_back(i);
    }
    thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A running fill_ call is not cut short: the join waits for it to return.
    thread_.join();
}

void ReadAhead::Run() {
    try {
        for (;;) {
            size_t buffer;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
                if (stopping_) return;
                buffer = free_.front();
                free_.pop_front();
            }
            std::vector<uint8_t>& b = buffers_[buffer];
            // Filled without the lock, so Next can hand over earlier buffers meanwhile; this index
            // is in neither queue until it is filled.
            size_t n = fill_(b.data(), b.size());
            {
                std::lock_guard lock(mutex_);
                // A short fill ends the stream: with 8-byte buffers, fills of 8, 8, 3 queue three
                // pieces, and 8, 8, 0 only two.
                if (n) filled_.push_back({buffer, n});
                if (n < b.size()) ended_ = true;
            }
            changed_.notify_all();
            if (n < b.size()) return;
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            ended_ = true;
        }
        changed_.notify_all();
    }
}

std::span<const uint8_t> ReadAhead::Next() {
    std::unique_lock lock(mutex_);
    if (held_) {
        free_.push_back(*held_);
        held_.reset();
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return ended_ || !filled_.empty(); });
    // Pieces read before a failure come out first; after them each call rethrows, as failure_
    // stays set.
    if (filled_.empty()) {
        if (failure_) std::rethrow_exception(failure_);
        return {};
    }
    auto [buffer, n] = filled_.front();
    filled_.pop_front();
    held_ = buffer;
    return {buffers_[buffer].data(), n};
}

}  // namespace marrowby
