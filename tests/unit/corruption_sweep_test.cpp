// Damage to a real installer, swept through the portable loader: every single-byte change
// of the trailer and the gap behind it, truncations of the file back into the compressed
// region, and seeded byte changes inside that region. Each damaged file must be refused,
// or (where the change cannot reach the decoded block) load exactly the original block.
// The sanitizers watch that none of them is read or written out of bounds.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>

#include <sys/mman.h>

#include "package/package.h"
#include "runtime/memory.h"
#include "test_package.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stub is a 32-bit process: LocalAlloc never hands out a block this large.
constexpr uint32_t ALLOC_LIMIT = 0x80000000u;
// Damaged sizes ask for huge buffers of which the decoder fills a few KiB at most: those
// come straight from mmap, untouched pages costing nothing, where the sanitizer's
// allocator would spend a second on each.
constexpr uint32_t MAPPED_FROM = 1u << 20;

// A buffer of exactly the size the loader allocates (heap-checked while it is small).
class Buffer {
  public:
    explicit Buffer(uint32_t size) : size_(size) {
        if (size >= ALLOC_LIMIT) return;
        if (size < MAPPED_FROM) {
            data_ = new (std::nothrow) uint8_t[size ? size : 1];
            return;
        }
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~Buffer() {
        if (size_ < MAPPED_FROM) {
            delete[] data_;
        } else if (data_) {
            munmap(data_, size_);
        }
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    uint8_t* get() const { return data_; }

  private:
    uint8_t* data_ = nullptr;
    uint32_t size_;
};

struct Tally {
    uint32_t refused = 0;
    uint32_t identical = 0;
    uint32_t undetected = 0;  // same-sum changes of the block's last bytes (IsSameSumTailChange)
};

struct SweptPackage {
    const char* name;
};

// good-full carries every kind of entry; good-gap-16 the widest gap behind its trailer;
// good-end-marker a stream that ends with an end marker.
const SweptPackage PACKAGES[] = {{"good-full"}, {"good-gap-16"}, {"good-end-marker"}};

constexpr uint32_t SWEEP_SEED = 0x5EED0007u;
constexpr int REGION_CHANGES = 20000;
constexpr uint32_t TRUNCATE_ALL_WITHIN = 4096;  // every length this close to the end
constexpr uint32_t TRUNCATE_SAMPLE_STEP = 61;   // one length in this many before that

}  // namespace

class CorruptionSweep : public CatalogFixture, public ::testing::WithParamInterface<SweptPackage> {
  protected:
    void SetUp() override {
        CatalogFixture::SetUp();
        file_ = ReadBytes(fs::path(MARROWBY_CORPUS_DIR) / (std::string(GetParam().name) + ".exe"));
        ASSERT_GE(file_.size(), uint32_t{TAIL_SIZE}) << GetParam().name;
        std::vector<uint8_t> original;
        ASSERT_TRUE(LoadFromMemory(file_, &original)) << GetParam().name << " does not load undamaged";
        original_ = original;
        ASSERT_EQ(
            LocatePackage(file_.data() + file_.size() - TAIL_SIZE, static_cast<uint32_t>(file_.size()), &location_),
            LOCATE_OK);
    }

    // The installer's loader on an unsigned file held in memory: the tail in front of the
    // end, the region read into a buffer of its own, then the loader's decode, check and
    // walk. Each buffer has exactly the loader's size, so that the sanitizer sees any overrun.
    bool LoadFromMemory(const std::vector<uint8_t>& file, std::vector<uint8_t>* block) {
        if (file.size() < TAIL_SIZE) return false;
        auto end = static_cast<uint32_t>(file.size());
        uint8_t tail[TAIL_SIZE];
        std::memcpy(tail, file.data() + end - TAIL_SIZE, TAIL_SIZE);
        PackageLocation location;
        if (LocatePackage(tail, end, &location) != LOCATE_OK) return false;
        // The read of the region: all of it must arrive.
        if (uint64_t{location.regionOffset} + location.packedSize > end) return false;
        Buffer decoded(location.unpackedSize);
        Buffer packed(location.packedSize);
        if (!decoded.get() || !packed.get()) return false;
        std::memcpy(packed.get(), file.data() + location.regionOffset, location.packedSize);
        HostProfile host = g_state.host;
        g_state = InstallState{};
        g_state.host = host;
        bool loaded = LoadPackageBlock(packed.get(), location, decoded.get(), nullptr) == LOAD_OK;
        if (loaded) block->assign(decoded.get(), decoded.get() + location.unpackedSize);
        // The walk's tables: the installer keeps them for good, the sweep hands them back.
        HeapFreeBlock(g_state.languages);
        const auto* mainExe = reinterpret_cast<const uint8_t*>(g_state.settings[SETTING_MAIN_EXE]);
        if (mainExe && (mainExe < decoded.get() || mainExe >= decoded.get() + location.unpackedSize))
            HeapFreeBlock(const_cast<uint8_t*>(mainExe));
        g_state.languages = nullptr;
        g_state.settings[SETTING_MAIN_EXE] = nullptr;
        return loaded;
    }

    // The block differs from the original only in its last TAIL_CHANGE bytes, and the sums match.
    bool IsSameSumTailChange(const std::vector<uint8_t>& block) const {
        constexpr size_t TAIL_CHANGE = 64;
        if (block.size() != original_.size() || block.size() < TAIL_CHANGE) return false;
        size_t tail = block.size() - TAIL_CHANGE;
        if (!std::equal(block.begin(), block.begin() + tail, original_.begin())) return false;
        uint32_t a = 0, b = 0;
        for (size_t i = tail; i < block.size(); ++i) a += block[i], b += original_[i];
        return a == b;
    }

    // One damaged file: refused, or the original block to the byte.
    void Check(const std::vector<uint8_t>& file, Tally* tally, const std::string& what) {
        std::vector<uint8_t> block;
        if (!LoadFromMemory(file, &block)) {
            ++tally->refused;
        } else if (block == original_) {
            ++tally->identical;
        } else if (IsSameSumTailChange(block)) {
            // The format's only check on the block is its byte sum: a change near the
            // stream's end that alters only the block's last bytes keeps that sum now and
            // then. Counted, not refused: a limit of the format, not of the loader.
            ++tally->undetected;
        } else {
            ADD_FAILURE() << GetParam().name << ": " << what << " loads a different block";
        }
    }

    void Report(const char* sweep, const Tally& tally) {
        std::string key = std::string(sweep) + "_";
        RecordProperty(key + "refused", static_cast<int>(tally.refused));
        RecordProperty(key + "identical", static_cast<int>(tally.identical));
        RecordProperty(key + "undetected", static_cast<int>(tally.undetected));
        std::printf("%s %s: %u refused, %u identical, %u undetected (same sum)\n", GetParam().name, sweep,
                    tally.refused, tally.identical, tally.undetected);
    }

    std::vector<uint8_t> file_;
    std::vector<uint8_t> original_;
    PackageLocation location_{};
};

TEST_P(CorruptionSweep, EveryTrailerAndGapByteChangeIsRefusedOrHarmless) {
    Tally tally;
    std::vector<uint8_t> damaged = file_;
    for (size_t at = location_.trailerOffset; at < file_.size(); ++at) {
        for (int value = 0; value < 256; ++value) {
            if (value == file_[at]) continue;
            damaged[at] = static_cast<uint8_t>(value);
            Check(damaged, &tally, "byte " + std::to_string(at) + " = " + std::to_string(value));
        }
        damaged[at] = file_[at];
    }
    Report("trailer", tally);
}

TEST_P(CorruptionSweep, EveryTruncationIsRefusedOrHarmless) {
    Tally tally;
    auto size = static_cast<uint32_t>(file_.size());
    uint32_t allFrom = size > TRUNCATE_ALL_WITHIN ? size - TRUNCATE_ALL_WITHIN : 0;
    ASSERT_LT(allFrom, location_.regionOffset) << "the lengths tried one by one must reach into the region";
    for (uint32_t length = size - 1;; length = length > allFrom ? length - 1 : length - TRUNCATE_SAMPLE_STEP) {
        Check(std::vector<uint8_t>(file_.begin(), file_.begin() + length), &tally,
              "truncation to " + std::to_string(length));
        if (length < TRUNCATE_SAMPLE_STEP) break;
    }
    Report("truncation", tally);
}

TEST_P(CorruptionSweep, SeededRegionChangesAreRefusedOrHarmless) {
    std::mt19937 random(SWEEP_SEED);
    Tally tally;
    std::vector<uint8_t> damaged = file_;
    uint32_t regionSize = location_.packedSize;
    for (int i = 0; i < REGION_CHANGES; ++i) {
        uint32_t at = location_.regionOffset + random() % regionSize;
        // Half single-bit flips, half any other value.
        uint8_t change = i % 2 ? static_cast<uint8_t>(1u << random() % 8) : static_cast<uint8_t>(1 + random() % 255);
        damaged[at] ^= change;
        Check(damaged, &tally, "region byte " + std::to_string(at) + " ^ " + std::to_string(change));
        damaged[at] = file_[at];
    }
    Report("region", tally);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorruptionSweep, ::testing::ValuesIn(PACKAGES),
                         [](const ::testing::TestParamInfo<SweptPackage>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });
