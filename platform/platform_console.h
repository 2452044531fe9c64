// The console and the screen: one front end presents what the program hands
// it as plain data (the frame, the board's cells as they show, the
// operator's lines) and delivers keys as the DOS console does (a character
// as its code page 437 byte; an extended key as 0, then its PC scan code).
//
// Three front ends: a window (SDL2) when a graphical display is available,
// the terminal (ncurses) when standard input and output are a terminal, and
// headless (keys from standard input, nothing drawn) otherwise. The
// environment variable LAPBOARD_FRONTEND (window, terminal, headless)
// overrides the choice; it is the only setting the platform reads. A build
// made for headless only has the third.
//
// The break key (Ctrl+C, Ctrl+Break) and SIGINT ask for an end with status
// 130, closing the window and the end of standard input with status 0,
// SIGTERM and SIGHUP with 128 + the signal. The front end only records the
// request: the loop sees it through pendingEnd(), closes what it has open
// and then calls endFrontEnd(). Every way out gives the terminal back as it
// was.
#pragma once

#include <cstdint>

// PC scan codes of the extended keys the front ends deliver after a 0.
enum ScanCode : uint8_t {
    ScanF1 = 59, ScanF2 = 60, ScanF3 = 61, ScanF4 = 62, ScanF5 = 63, ScanF9 = 67, ScanF10 = 68, ScanHome = 71, ScanUp = 72,
    ScanPageUp = 73, ScanLeft = 75, ScanRight = 77, ScanEnd = 79, ScanDown = 80, ScanPageDown = 81,
    ScanInsert = 82, ScanDelete = 83, ScanF11 = 133, ScanF12 = 134
};

constexpr int PictureColumns = 40;
constexpr int PictureRows = 12;
constexpr int PictureWidth = 320;   // the frame's pixels
constexpr int PictureHeight = 200;

// The operator's lines: the newest first, as code page 437 bytes.
constexpr int FeedbackLines = 4;
constexpr int FeedbackLength = 40;
struct FeedbackLine {
    char text[FeedbackLength + 1];  // NUL-terminated; empty: no line
    uint8_t color;                  // palette index
    uint8_t age;                    // 0 for the newest; older lines fade
};

// The link to the counting stations, one line each ("station Noord:
// verbonden / 12 s stil / 3 in wachtrij"), shown under the status line in
// the colour of the link's state.
constexpr int LinkLines = 2;

// What a pass shows.
struct ConsolePicture {
    const uint8_t* frame;                          // PictureWidth x PictureHeight palette indices; may be null
    bool changed;                                  // some pixel of the frame changed since the last pass
    uint8_t chars[PictureRows][PictureColumns];    // each board cell as it shows now
    uint8_t colors[PictureRows][PictureColumns];   // and its palette index
    char status[FeedbackLength + 1];               // the page shown and how pages turn; NUL-terminated
    FeedbackLine feedback[FeedbackLines];          // what the latest keys did
    char links[LinkLines][FeedbackLength + 1];     // the stations' links; NUL-terminated, empty for none
    uint8_t linkColors[LinkLines];                 // and their palette indices
    bool feedbackChanged;                          // the status, links or lines differ from the last pass's
};

// Chooses and opens the front end. Called first, before the video set-up.
void startFrontEnd();

// True when a whole key is waiting (an extended key's 0 counts only once its
// scan code is there). Also handles the front end's own events: the break
// key, a close, a resize, a request for a screenshot. Once an end is
// pending nothing more is read: only keys that came before it are reported.
bool keyWaiting();

// The next key byte, waiting for it if none is buffered (0 when input has
// ended). After a 0, the scan code is always already waiting.
uint8_t readKey();

// Starts the pause after a pass: it ends `millis` from now.
void beginPause(int millis);

// Waits until a key is waiting or the pause is over, whichever comes first.
// Returns true when a key is waiting, or when the descriptor given to
// wakeOnDescriptor() is readable (ask keyWaiting() which); false once the
// pause is over or an end is pending.
bool waitForKeyOrPauseEnd();

// Makes waitForKeyOrPauseEnd() also wake, within a few milliseconds, when
// `descriptor` becomes readable (-1: none, the start). It is only watched,
// never read: the caller takes what makes it readable, or the wait keeps
// returning at once. Give -1 before closing the descriptor. The window
// watches it from a thread of its own, which waits, without polling, for
// the next wait to arm it again.
void wakeOnDescriptor(int descriptor);

// The end of a pass: shows the picture where it changed (everything when the
// front end must repaint). The window's strip under the board keeps its
// height: the link lines that are not empty follow the status line and
// take the places of the oldest operator's lines; the terminal gives them
// rows of their own under the status line and carries out pending requests, such as writing
// "kavrol.png" or ending after the end of input.
void finishPass(const ConsolePicture& picture);

// Asks the terminal to ring its bell at the end of the pass (once, however
// often it was asked). The window and headless ignore it.
void ringBell();

// The exit status of the end that has been asked for (see above), or
// NoEndPending. The first request holds; later ones change nothing.
constexpr int NoEndPending = -1;
int pendingEnd();

// Gives the screen back (the terminal as it was, the window closed) and
// ends the process with `status`.
[[noreturn]] void endFrontEnd(int status);

// A start-up failure: prints `message` on standard output, shows it where the
// board would be until a key or a close (window only), and ends with `status`.
[[noreturn]] void failStartup(const char* message, int status);
