// The console and the screen: one front end presents the frame buffer and
// delivers keys as the DOS console does (a character as its code page 437
// byte; an extended key as 0, then its PC scan code).
//
// Three front ends: a window (SDL2) when a graphical display is available,
// the terminal (ncurses) when standard input and output are a terminal, and
// headless (keys from standard input, nothing drawn) otherwise. The
// environment variable LAPBOARD_FRONTEND (window, terminal, headless)
// overrides the choice; it is the only setting the platform reads.
//
// The break key (Ctrl+C, Ctrl+Break), closing the window and the end of
// standard input end the process with status 0; SIGTERM and SIGHUP end it
// with 128 + the signal. Every way out gives the terminal back as it was.
#pragma once

#include <cstdint>

// Chooses and opens the front end. Called first, before the video set-up.
void startFrontEnd();

// True when a key is waiting. Also handles the front end's own events: the
// break key, a close, a resize, a request for a screenshot.
bool keyWaiting();

// The next key byte, waiting for it if none is buffered (0 when input has
// ended). After a 0, the scan code is always already waiting.
uint8_t readKey();

// The end of a pass, after refreshGrid(): shows the frame when `changed`
// (or when the front end must repaint) and carries out pending requests,
// such as writing "kavrol.png" or ending after the end of input.
void finishPass(bool changed);

// A start-up failure: prints `message` on standard output, shows it where the
// board would be until a key or a close (window only), and ends with `status`.
[[noreturn]] void failStartup(const char* message, int status);
