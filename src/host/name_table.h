// The table of libraries and the names of their functions, front-coded at compile time:
// each name of a library's list keeps the leading characters it shares with the name
// before it, and only the rest is stored. Sorted lists share much ("GetDlgItem",
// "GetDlgItemTextW"), and the names are most of the table's bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The plain table: per library a mode character, its name and a zero, its function names
// each with a zero, then one more zero; the string's own terminator ends the table. The
// coded table is the same but for the function names: each ends in a byte below ' ' that
// is one more than the number of characters the next name keeps of it (1 after the last),
// and only the characters after those are stored.
enum : uint32_t {
    NAME_ROOM = 32,            // a function name and its terminator, decoded
    NAME_KEPT_LIMIT = ' ' - 2  // the most characters a name keeps: its end byte stays below ' '
};

template <size_t N>
struct NameTable {
    char bytes[N];
};

constexpr uint32_t NameLength(const char* name) {
    uint32_t n = 0;
    while (name[n]) n++;
    return n;
}

// How many leading characters of name the coded table takes from previous.
constexpr uint32_t KeptOf(const char* previous, const char* name) {
    uint32_t n = 0;
    while (n < NAME_KEPT_LIMIT && previous[n] && previous[n] == name[n]) n++;
    return n;
}

// Writes the coded form of plain to out (when it is not null); returns its length, the
// table's terminator included.
constexpr size_t FrontCodeInto(const char* plain, char* out) {
    size_t in = 0, length = 0;
    auto put = [&](char c) {
        if (out) out[length] = c;
        length++;
    };
    while (plain[in]) {
        put(plain[in++]);  // the mode
        do put(plain[in]);
        while (plain[in++]);  // the library's name and its zero
        const char* previous = nullptr;
        for (; plain[in]; in += NameLength(plain + in) + 1) {
            uint32_t kept = previous ? KeptOf(previous, plain + in) : 0;
            if (previous) put(static_cast<char>(kept + 1));
            for (const char* c = plain + in + kept; *c; c++) put(*c);
            previous = plain + in;
        }
        if (previous) put(1);
        put(plain[in++]);  // the list's end
    }
    put(0);
    return length;
}

constexpr size_t FrontCodedSize(const char* plain) {
    return FrontCodeInto(plain, nullptr);
}

template <size_t N>
constexpr NameTable<N> FrontCode(const char* plain) {
    NameTable<N> table{};
    FrontCodeInto(plain, table.bytes);
    return table;
}

// Decodes the name that starts at record into name, which holds the name before it
// (NAME_ROOM characters); *kept is what the name before it left (0 for a list's first).
// Returns where the next name, or the list's end, starts.
inline const char* NextName(const char* record, char* name, uint32_t* kept) {
    char* out = name + *kept;
    while (static_cast<unsigned char>(*out = *record++) >= ' ') out++;
    *kept = static_cast<unsigned char>(*out) - 1u;
    *out = 0;
    return record;
}
