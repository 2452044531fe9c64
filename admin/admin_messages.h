// The verdict of one lapboard-admin command: its refusals, warnings and exit
// status, and the text helpers its messages share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int ExitFine = 0, ExitWarnings = 1, ExitRefused = 2;
// verify: the standings differ from what the journal leads to.
constexpr int ExitDifferent = 3;

struct Verdict {
    int refusals = 0;
    int warnings = 0;
    std::vector<std::string> messages;  // every line written to standard error, in order
};
extern Verdict verdict;

// Starts a fresh verdict (one command per process; tests run several).
void clearVerdict();

// Counts a refusal or a warning and writes it to standard error as one line,
// "geweigerd: WHERE: WHAT" or "waarschuwing: WHERE: WHAT" (no "WHERE: " when
// `where` is empty). Both texts must already be safe to show (shownText).
void refuse(const std::string& where, const std::string& what);
void warn(const std::string& where, const std::string& what);
// From holdMessages() on, the lines of refuse() and warn() wait; at
// releaseMessages() they are written refusals first, each kind in the order
// of the team list's lines (a `where` of "regel N"), those that name no line
// after them, and otherwise in the order said.
void holdMessages();
void releaseMessages();
// A line of its own on standard error, counted as neither.
void note(const std::string& text);

// The exit status of the verdict: 2 with any refusal, 1 with warnings under
// --strict, else 0.
int finish(bool strict);

// UTF-8 text made safe for a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 are shown as \t, \r, \n, \0 or \xNN, so nothing
// read from a file can steer the terminal.
std::string shownText(const std::string& text);

// Code page 437 bytes as UTF-8, as a PC screen shows them.
std::string utf8Of(const std::string& cp437);

// A key for messages: "x" for a character, "byte N" for a control byte.
std::string keyName(uint8_t key);
