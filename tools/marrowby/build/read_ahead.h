// A reader on a thread of its own, a few buffers ahead of the one who takes its bytes:
// the builder's files are read while the encoder works, in bounded memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace marrowby {

class ReadAhead {
  public:
    // Fills out with up to capacity bytes; fewer only at the end, 0 there. Runs on the
    // reading thread; what it throws comes out of Next.
    using Fill = std::function<size_t(uint8_t* out, size_t capacity)>;

    ReadAhead(Fill fill, size_t bufferSize, size_t buffers);
    ~ReadAhead();  // stops the reading thread, wherever it is, and waits for it
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next piece, valid until the next call; empty at the end. Rethrows what Fill threw.
    std::span<const uint8_t> Next();

  private:
    void Run();

    Fill fill_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> free_;                       // buffers the reader may fill
    std::deque<std::pair<size_t, size_t>> filled_;  // buffer, bytes in it
    bool ended_ = false, stopping_ = false;
    std::exception_ptr failure_;
    std::optional<size_t> held_;  // the buffer Next gave out last
    std::thread thread_;
};

}  // namespace marrowby
