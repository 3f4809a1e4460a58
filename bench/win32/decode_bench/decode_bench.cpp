// Times the stub's decoder and liblzma's raw LZMA1 decoder, as the stub used it before,
// on one compressed region, best of RUNS each, taken in turns:
//   decode_bench.exe REGION UNPACKED_SIZE [RUNS]
// Prints one line per decoder: "NAME: BYTES bytes in SECONDS s = MB/s MB/s", then the
// same from the thread's CPU time, "NAME, CPU time: ...", which a busy machine moves less.
#include <windows.h>

#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "package/format.h"
#include "package/lzma_decoder.h"
#include "runtime/memory.h"
#include "lzma_reference.h"

namespace {

void* LzmaAlloc(void*, size_t count, size_t size) {
    return size && count > static_cast<size_t>(-1) / size ? nullptr : HeapAllocZero(count * size);
}

void LzmaFree(void*, void* p) {
    HeapFreeBlock(p);
}

const lzma_allocator g_allocator = {LzmaAlloc, LzmaFree, nullptr};

// The stub's former decode: liblzma with its own dictionary, run until the output is
// full or the stream ends.
uint32_t DecodeWithLiblzma(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    return lzma_reference::Decode(in, inSize, out, outSize, &g_allocator);
}

uint32_t DecodeWithOurs(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
    uint32_t produced = 0;
    return DecodeLzma(in, inSize, out, outSize, &produced) == DECODE_DONE ? produced : 0;
}

double CpuNow() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    return (double(user.dwHighDateTime) * 4294967296.0 + user.dwLowDateTime) / 1e7;
}

double Now() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

struct Decoder {
    const char* name;
    uint32_t (*decode)(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    uint8_t* out;
    double best;
    double bestCpu;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: decode_bench REGION UNPACKED_SIZE [RUNS]\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 2;
    fseek(f, 0, SEEK_END);
    long packedSize = ftell(f);
    fseek(f, 0, SEEK_SET);
    auto* packed = static_cast<uint8_t*>(malloc(packedSize));
    if (!packed || fread(packed, 1, packedSize, f) != static_cast<size_t>(packedSize)) return 2;
    fclose(f);
    uint32_t unpackedSize = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    int runs = argc == 4 ? atoi(argv[3]) : 3;
    auto* out = static_cast<uint8_t*>(malloc(unpackedSize));
    auto* reference = static_cast<uint8_t*>(malloc(unpackedSize));
    if (!out || !reference) return 2;

    // Taken in turns, so that a slow spell of the machine falls on both.
    Decoder decoders[2] = {{"our decoder", DecodeWithOurs, out, 1e30, 1e30},
                           {"liblzma", DecodeWithLiblzma, reference, 1e30, 1e30}};
    for (int run = 0; run < runs; ++run) {
        for (Decoder& d : decoders) {
            double start = Now(), startCpu = CpuNow();
            uint32_t produced = d.decode(packed, static_cast<uint32_t>(packedSize), d.out, unpackedSize);
            double seconds = Now() - start, cpu = CpuNow() - startCpu;
            if (produced != unpackedSize) {
                printf("%s: produced %u of %u bytes\n", d.name, produced, unpackedSize);
                return 1;
            }
            if (seconds < d.best) d.best = seconds;
            if (cpu < d.bestCpu) d.bestCpu = cpu;
        }
    }
    for (const Decoder& d : decoders) {
        printf("%s: %u bytes in %.3f s = %.1f MB/s\n", d.name, unpackedSize, d.best, unpackedSize / d.best / 1e6);
    }
    for (const Decoder& d : decoders) {
        printf("%s, CPU time: %u bytes in %.3f s = %.1f MB/s\n", d.name, unpackedSize, d.bestCpu,
               unpackedSize / d.bestCpu / 1e6);
    }
    bool ok = memcmp(out, reference, unpackedSize) == 0;
    if (!ok) printf("the decoders' bytes differ\n");
    return ok ? 0 : 1;
}
