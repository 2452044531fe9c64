// The term a directory knows, on storage.
#include "stations/terms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_files.h"

namespace {

constexpr const char* TermHeader = "lapboard-term\t1\t";
constexpr int MaxTermFileBytes = 128;

void say(char* problem, int capacity, const char* why) {
    std::snprintf(problem, static_cast<size_t>(capacity), "%s %s\n", TermFileName, why);
}

// Takes exactly the line saveHeldTerm() writes: with number 12 and board noord, the header, "12",
// a tab, "noord" and a line feed. `term` may already be filled when validTerm() refuses it, so on
// false the caller must not use it.
bool parseTermLine(const char* text, int length, RaceTerm& term) {
    size_t header = std::strlen(TermHeader);
    if (length < 1 || text[length - 1] != '\n' || static_cast<size_t>(length) <= header ||
        std::strncmp(text, TermHeader, header) != 0)
        return false;
    const char* number = text + header;
    const char* tab = static_cast<const char*>(std::memchr(number, '\t', static_cast<size_t>(text + length - number)));
    // One to six characters, so the sum below stays at or under 999999 and cannot overflow.
    if (!tab || tab == number || tab - number > 6) return false;
    uint32_t value = 0;
    for (const char* p = number; p < tab; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    }
    const char* board = tab + 1;
    // The 1 taken off is the closing line feed; a second tab would count as part of the name.
    int boardLength = static_cast<int>(text + length - 1 - board);
    if (!validStationName(board, boardLength)) return false;
    term.number = value;
    std::memcpy(term.board, board, static_cast<size_t>(boardLength));
    term.board[boardLength] = '\0';
    return validTerm(term);
}

}  // namespace

bool loadHeldTerm(RaceTerm& term, char* problem, int capacity) {
    term = {};
    OpenResult why;
    int file = fileOpenRead(TermFileName, why);
    if (file < 0) {
        // No file is a success with `term` left empty; a file that is there but won't open is an
        // error.
        if (why == OpenResult::CannotOpen && fileNameFree(TermFileName)) return true;  // no term seen yet
        say(problem, capacity, why == OpenResult::CannotOpen ? "kan niet geopend worden" : "is geen gewoon bestand");
        return false;
    }
    char text[MaxTermFileBytes];
    int length = 0, c;
    while ((c = fileReadByte(file)) >= 0 && length < MaxTermFileBytes) text[length++] = static_cast<char>(c);
    fileClose(file);
    if (c == FileReadError) {
        say(problem, capacity, "kan niet gelezen worden");
        return false;
    }
    RaceTerm read = {};
    // A file of more than 128 bytes leaves the loop with a byte in `c`, not FileEnd, and is
    // refused rather than cut short.
    if (c != FileEnd || !parseTermLine(text, length, read)) {
        // Left as it is: without the term, a board of an earlier one could be taken for the race's.
        say(problem, capacity, "houdt geen termijn van het bord (lapboard-term 1 NUMMER BORD); herstel het");
        return false;
    }
    term = read;
    return true;
}

bool saveHeldTerm(const RaceTerm& term) {
    if (!validTerm(term)) return false;
    char text[MaxTermFileBytes];
    int length = std::snprintf(text, sizeof text, "%s%u\t%s\n", TermHeader, term.number, term.board);
    char temporary[64];
    std::snprintf(temporary, sizeof temporary, "%s.~nw", TermFileName);
    if (!fileRemove(temporary)) return false;
    int file = fileCreate(temporary);
    if (file < 0) return false;
    // Flushed before the rename, so the term's name never points to half-written content.
    bool ok = fileWriteAll(file, text, length) && fileSync(file);
    // fileClose() stands first so that it runs even after a failed write.
    ok = fileClose(file) && ok;
    ok = ok && fileRename(temporary, TermFileName);
    if (!ok) {
        fileRemove(temporary);
        return false;
    }
    // False here comes after the rename: the new term already stands under its name.
    return syncDirectoryOf(TermFileName);
}
