// Prints the stub decoder's throughput on a compressed region file:
//   decode_bench.exe REGION UNPACKED_SIZE
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "package/package.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: decode_bench REGION UNPACKED_SIZE\n");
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
    auto* out = static_cast<uint8_t*>(malloc(unpackedSize));
    if (!out) return 2;

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    uint32_t produced = DecodeLzmaRaw(packed, static_cast<uint32_t>(packedSize), out, unpackedSize);
    QueryPerformanceCounter(&end);
    double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    printf("stub decoder: %u bytes in %.3f s = %.1f MB/s\n", produced, seconds, produced / seconds / 1e6);
    return produced == unpackedSize ? 0 : 1;
}
