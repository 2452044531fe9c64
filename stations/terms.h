// The latest term of the main board a directory knows, kept on storage in
// "kavrol.term": a station's, so that a restarted station still refuses a
// board of an earlier term; and, once the station took over, the term it
// counts in as the board.
//
// File format, one LF-ended line, fields separated by one TAB:
//   lapboard-term  1  NUMBER  BOARD
//   (the term's number, 1 .. MaxTerm, and its board's name: a station's, or
//   "bord" for the first board)
// It is replaced whole (a temporary, flushed, renamed over it), never
// appended to.
#pragma once

#include "race/journal.h"

constexpr const char* TermFileName = "kavrol.term";

// Reads kavrol.term into `term`: number 0 when there is none. False, with
// the reason in Dutch ending in a line feed in `problem`, for a file that
// is there but holds no term (it is left as it is).
bool loadHeldTerm(RaceTerm& term, char* problem, int capacity);

// Replaces kavrol.term with `term`, flushed, the directory too. False when
// it could not be written; the file is then as it was.
bool saveHeldTerm(const RaceTerm& term);
