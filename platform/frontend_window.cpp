// The window front end (SDL2): the frame buffer through the adapter's
// palette at the 4:3 shape of a VGA screen (320 x 240 logical, nearest
// neighbour, letterboxed in black, resizable), and the keyboard as the DOS
// console delivers it.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "platform/codepage437.h"
#include "platform/frontend_internal.h"
#include "platform/platform_process.h"
#include "platform/vga_adapter.h"

namespace {

constexpr int LogicalWidth = 320, LogicalHeight = 240;  // 320 x 200 pixels shown 4:3, letterboxed
constexpr int FrameWidth = PictureWidth, FrameHeight = PictureHeight;

SDL_Window* window = nullptr;
bool repaintNeeded = true;
// The frame as last shown, so a present sends only the cells that changed.
uint8_t shownFrame[FrameHeight][FrameWidth];

// The largest whole multiple of 320 x 240 that leaves a tenth of the desktop free.
int initialScale() {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 2;
    int scale = SDL_min(usable.w * 9 / 10 / LogicalWidth, usable.h * 9 / 10 / LogicalHeight);
    return scale < 1 ? 1 : scale;
}

// Where the 4:3 picture stands in the window: the largest that fits, centred.
struct Viewport {
    int left, top, width, height;
};

// The operator's lines go in a strip under the board, never over it: the
// status, the stations' links and the newest events, 16 logical lines each;
// the links take the places of the oldest events, so the board keeps its size. F12 hides the strip
// (for a projector that mirrors this screen) and the board takes the room.
constexpr int StripLines = 1 + 3;
constexpr int StripHeight = StripLines * 16;  // logical lines under the 240 of the board
bool stripShown = true;

Viewport largest4by3(int areaWidth, int areaHeight) {
    int width = areaWidth, height = areaWidth * 3 / 4;
    if (height > areaHeight) {
        height = areaHeight;
        width = areaHeight * 4 / 3;
    }
    return {(areaWidth - width) / 2, (areaHeight - height) / 2, width, height};
}

// The strip under a board: its text at the board's own scale, so that a
// window taller than board and strip does not stretch the lines.
int stripHeightUnder(const Viewport& board) {
    return (board.height * StripHeight + LogicalHeight - 1) / LogicalHeight;
}

// The board: the largest 4:3 picture that fits, centred; when the strip
// shows, the largest that leaves room for it, and the two stand together,
// centred top to bottom.
Viewport viewportOf(const SDL_Surface* surface) {
    if (!stripShown) return largest4by3(surface->w, surface->h);
    Viewport v = largest4by3(
        surface->w, static_cast<int>(static_cast<long>(surface->h) * LogicalHeight / (LogicalHeight + StripHeight)));
    int spare = surface->h - v.height - stripHeightUnder(v);
    v.top = spare > 0 ? spare / 2 : 0;
    return v;
}

// For each window column and line inside the viewport, the frame pixel it
// shows; made again when the viewport changes.
constexpr int MaxWindowSide = 16384;
int sourceX[MaxWindowSide], sourceY[MaxWindowSide];
Viewport mapped = {0, 0, 0, 0};

void mapViewport(const Viewport& v) {
    if (v.left == mapped.left && v.top == mapped.top && v.width == mapped.width && v.height == mapped.height) return;
    for (int dx = 0; dx < v.width && dx < MaxWindowSide; dx++) sourceX[dx] = dx * FrameWidth / v.width;
    for (int dy = 0; dy < v.height && dy < MaxWindowSide; dy++) sourceY[dy] = dy * FrameHeight / v.height;
    mapped = v;
}

// The first window position (of `side`) whose nearest frame pixel (of
// `frameSide`) is at or after `frameAt`: the inverse of the mapping above.
int firstShowing(int frameAt, int side, int frameSide) { return (frameAt * side + frameSide - 1) / frameSide; }

// Draws frame pixels [x0, x1) x [y0, y1) scaled, nearest neighbour, and
// returns the window rectangle they cover: exactly the window pixels whose
// nearest frame pixel lies inside, so no pixel of a neighbour goes stale.
SDL_Rect drawScaled(SDL_Surface* surface, const Viewport& v, const uint8_t* frame, const uint32_t colors[256],
                    int x0, int y0, int x1, int y1) {
    SDL_Rect r;
    r.x = firstShowing(x0, v.width, FrameWidth);
    r.y = firstShowing(y0, v.height, FrameHeight);
    r.w = firstShowing(x1, v.width, FrameWidth) - r.x;
    r.h = firstShowing(y1, v.height, FrameHeight) - r.y;
    uint32_t* previous = nullptr;
    for (int dy = r.y; dy < r.y + r.h; dy++) {
        uint32_t* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                     static_cast<long>(v.top + dy) * surface->pitch) + v.left;
        if (previous && sourceY[dy] == sourceY[dy - 1]) {
            std::memcpy(line + r.x, previous + r.x, static_cast<size_t>(r.w) * 4);  // a repeated frame line
        } else {
            const uint8_t* source = frame + sourceY[dy] * FrameWidth;
            for (int dx = r.x; dx < r.x + r.w; dx++) line[dx] = colors[source[sourceX[dx]]];
        }
        previous = line;
    }
    r.x += v.left;
    r.y += v.top;
    return r;
}

// The latest status, links and lines, kept for a repaint.
char shownStatus[FeedbackLength + 1];
char shownLinks[LinkLines][FeedbackLength + 1];
uint8_t shownLinkColors[LinkLines];
FeedbackLine shownLines[FeedbackLines];

// What the strip's line `line` shows: the status, then the links that are
// not empty, then the newest events.
void stripLine(int line, const char*& text, uint8_t& color, int& age) {
    text = "";
    color = 7;
    age = 0;
    if (line == 0) {
        text = shownStatus;
        return;
    }
    int next = 1;
    for (int i = 0; i < LinkLines; i++) {
        if (shownLinks[i][0] == '\0') continue;
        if (next++ == line) {
            text = shownLinks[i];
            color = shownLinkColors[i];
            return;
        }
    }
    const FeedbackLine& event = shownLines[line - next];
    text = event.text;
    color = event.color;
    age = event.age;
}

// Draws the strip: the text in the adapter's font, 40 columns across the
// board's width, older lines darker. Returns what it painted: everything
// under the board.
SDL_Rect drawStrip(SDL_Surface* surface, const Viewport& board) {
    SDL_Rect below = {0, board.top + board.height, surface->w, surface->h - (board.top + board.height)};
    SDL_FillRect(surface, &below, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_Rect strip = below;
    strip.h = SDL_min(below.h, stripHeightUnder(board));
    if (strip.h <= 0 || board.width <= 0) return below;
    for (int line = 0; line < StripLines; line++) {
        const char* text;
        uint8_t color;
        int age;
        stripLine(line, text, color, age);
        uint8_t rgb[3];
        paletteColor(color, rgb);
        int keep = age >= 3 ? 1 : 4 - age;  // in quarters
        uint32_t lit = SDL_MapRGB(surface->format, rgb[0] * keep / 4, rgb[1] * keep / 4, rgb[2] * keep / 4);
        int length = static_cast<int>(strnlen(text, FeedbackLength));
        int y0 = strip.y + line * strip.h / StripLines, y1 = strip.y + (line + 1) * strip.h / StripLines;
        for (int y = y0; y < y1; y++) {
            int glyphRow = (y - y0) * 16 / (y1 - y0);
            uint32_t* pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                           static_cast<long>(y) * surface->pitch);
            for (int x = 0; x < board.width; x++) {
                int textX = x * FrameWidth / board.width, col = textX / 8;
                if (col >= length) break;
                uint8_t ch = static_cast<uint8_t>(text[col]);
                if (VgaRomFont[ch][glyphRow] & (0x80 >> (textX % 8))) pixels[board.left + x] = lit;
            }
        }
    }
    return below;
}

// Shows the frame buffer in the window's own surface: everything after a
// resize or an expose, otherwise only the 8 x 16 cells whose pixels changed,
// and the strip when its text changed.
void present(const uint8_t* frame, bool stripChanged) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr) return;
    if (frame == nullptr || surface->format->BytesPerPixel != 4) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));  // before the video set-up
        SDL_UpdateWindowSurface(window);
        return;
    }
    uint32_t colors[256];
    for (int i = 0; i < 256; i++) {
        uint8_t rgb[3];
        paletteColor(i, rgb);
        colors[i] = SDL_MapRGB(surface->format, rgb[0], rgb[1], rgb[2]);
    }
    Viewport v = viewportOf(surface);
    if (v.width > MaxWindowSide || v.height > MaxWindowSide) return;
    mapViewport(v);
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    static SDL_Rect dirty[40 * 12 + 1];
    int dirtyCount = 0;
    if (repaintNeeded) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        drawScaled(surface, v, frame, colors, 0, 0, FrameWidth, FrameHeight);
        std::memcpy(shownFrame, frame, sizeof shownFrame);
        if (stripShown) drawStrip(surface, v);
    } else {
        if (stripShown && stripChanged) dirty[dirtyCount++] = drawStrip(surface, v);
        for (int row = 0; row < 12; row++) {
            for (int col = 0; col < 40; col++) {
                bool changed = false;
                for (int line = row * 16; line < row * 16 + 16 && !changed; line++)
                    changed = std::memcmp(&shownFrame[line][col * 8], frame + line * FrameWidth + col * 8, 8) != 0;
                if (!changed) continue;
                for (int line = row * 16; line < row * 16 + 16; line++)
                    std::memcpy(&shownFrame[line][col * 8], frame + line * FrameWidth + col * 8, 8);
                dirty[dirtyCount++] = drawScaled(surface, v, frame, colors, col * 8, row * 16, col * 8 + 8, row * 16 + 16);
            }
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    // Past a quarter of the board, one update of the whole window is cheaper.
    if (repaintNeeded || dirtyCount > 120)
        SDL_UpdateWindowSurface(window);
    else if (dirtyCount > 0)
        SDL_UpdateWindowSurfaceRects(window, dirty, dirtyCount);
    repaintNeeded = false;
}

// Whether an X window manager runs (it announces itself on the root window).
// Under Wayland the compositor always does.
bool windowManagerRunning() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* display = info.info.x11.display;
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                    &format, &count, &after, &data);
    bool running = status == Success && data != nullptr && count == 1;
    if (data) XFree(data);
    return running;
}

// Full screen asks the window manager; without one nobody would act on the
// request, so the window itself covers the display and comes back after.
bool coveringDisplay = false;
SDL_Rect windowedPlace;

void toggleFullScreen() {
    if (coveringDisplay) {
        SDL_SetWindowBordered(window, SDL_TRUE);
        SDL_SetWindowSize(window, windowedPlace.w, windowedPlace.h);
        SDL_SetWindowPosition(window, windowedPlace.x, windowedPlace.y);
        coveringDisplay = false;
    } else if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) {
        SDL_SetWindowFullscreen(window, 0);
    } else if (windowManagerRunning()) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_Rect display;
        if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &display) != 0) return;
        SDL_GetWindowPosition(window, &windowedPlace.x, &windowedPlace.y);
        SDL_GetWindowSize(window, &windowedPlace.w, &windowedPlace.h);
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowPosition(window, display.x, display.y);
        SDL_SetWindowSize(window, display.w, display.h);
        SDL_RaiseWindow(window);
        coveringDisplay = true;
    }
    repaintNeeded = true;
}

// Characters typed, as code page 437 bytes; those it has no byte for are dropped.
void pushText(const char* utf8) {
    int left = static_cast<int>(std::strlen(utf8));
    while (left > 0) {
        uint32_t c = 0;
        int size = decodeUtf8(utf8, left, c);
        if (size == 0) return;  // SDL hands over valid UTF-8; stop at anything else
        utf8 += size;
        left -= size;
        if (c < 32 || c == 127) continue;
        int byte = unicodeToCp437(c);
        if (byte > 0) pushKey(static_cast<uint8_t>(byte));
    }
}

void handleKeyDown(const SDL_KeyboardEvent& key) {
    SDL_Keycode sym = key.keysym.sym;
    Uint16 mod = key.keysym.mod;
    bool ctrl = mod & KMOD_CTRL;
    if (sym == SDLK_F11 || ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT))) {
        if (!key.repeat) toggleFullScreen();
        return;
    }
    if (sym == SDLK_F12) {
        if (!key.repeat) {
            stripShown = !stripShown;
            repaintNeeded = true;
        }
        return;
    }
    if ((ctrl && (sym == SDLK_c || sym == SDLK_PAUSE)) || sym == SDLK_CANCEL) {
        requestEnd(ExitBreak);
        return;
    }
    if (ctrl && sym >= SDLK_a && sym <= SDLK_z) {
        pushKey(static_cast<uint8_t>(sym - SDLK_a + 1));
        return;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F10) {
        pushExtendedKey(static_cast<uint8_t>(ScanF1 + (sym - SDLK_F1)));
        return;
    }
    bool numLock = mod & KMOD_NUM;
    switch (sym) {
        case SDLK_RETURN: case SDLK_KP_ENTER: pushKey(13); return;
        case SDLK_BACKSPACE: pushKey(8); return;
        case SDLK_TAB: pushKey(9); return;
        case SDLK_ESCAPE: pushKey(27); return;
        case SDLK_UP: pushExtendedKey(ScanUp); return;
        case SDLK_DOWN: pushExtendedKey(ScanDown); return;
        case SDLK_LEFT: pushExtendedKey(ScanLeft); return;
        case SDLK_RIGHT: pushExtendedKey(ScanRight); return;
        case SDLK_HOME: pushExtendedKey(ScanHome); return;
        case SDLK_END: pushExtendedKey(ScanEnd); return;
        case SDLK_PAGEUP: pushExtendedKey(ScanPageUp); return;
        case SDLK_PAGEDOWN: pushExtendedKey(ScanPageDown); return;
        case SDLK_INSERT: pushExtendedKey(ScanInsert); return;
        case SDLK_DELETE: pushExtendedKey(ScanDelete); return;
        default: break;
    }
    // Keypad digits are digits; with Num Lock on they also arrive as text.
    if (!numLock && sym >= SDLK_KP_1 && sym <= SDLK_KP_9) pushKey(static_cast<uint8_t>('1' + (sym - SDLK_KP_1)));
    if (!numLock && sym == SDLK_KP_0) pushKey('0');
}

void handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: requestEnd(0); break;
        case SDL_KEYDOWN: handleKeyDown(event.key); break;
        case SDL_TEXTINPUT:
            if (!(SDL_GetModState() & (KMOD_CTRL | KMOD_ALT))) pushText(event.text.text);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                event.window.event == SDL_WINDOWEVENT_RESIZED)
                repaintNeeded = true;
            break;
        default: break;
    }
}

void pumpEvents() {
    SDL_Event event;
    // Events after an end are left unread: no key after it counts.
    while (!endRequested() && SDL_PollEvent(&event)) handleEvent(event);
}

// Draws the text top-left in the adapter's font, line by line, 40 columns wide.
void drawMessage(const char* message) {
    uint8_t* pixels = linearWindow();
    if (pixels == nullptr) return;
    int col = 0, row = 0;
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(message); *s && row < 12; s++) {
        if (*s == '\n' || col == 40) {
            col = 0;
            row++;
            if (*s == '\n') continue;
        }
        for (int line = 0; line < 16; line++)
            for (int x = 0; x < 8; x++)
                pixels[(row * 16 + line) * FrameWidth + col * 8 + x] = (VgaRomFont[*s][line] & (0x80 >> x)) ? 7 : 0;
        col++;
    }
}

// A display was there but gave no window: the board goes on in another
// front end, and says why, so that a missing window is never a mystery.
bool windowRefused(const char* step) {
    std::fprintf(stderr, "lapboard: geen venster (%s: %s)\n", step, SDL_GetError());
    return false;
}

}  // namespace

bool windowStart() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The surface goes to X directly; SDL would otherwise route it through GL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Video alone: the sound may use SDL's audio at the same time, so every
    // way out below quits only what was started here.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return windowRefused("SDL_Init");
    // Only a desktop's window: SDL's off-screen and console drivers would
    // open a window nobody sees or types into.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
        std::fprintf(stderr, "lapboard: geen venster (SDL koos \"%s\")\n", driver ? driver : "-");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    int scale = initialScale();
    window = SDL_CreateWindow("lapboard", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, LogicalWidth * scale,
                              LogicalHeight * scale, SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        windowRefused("SDL_CreateWindow");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // The window's own surface, scaled by hand: no GL, so a machine without
    // a graphics card pays only for the cells that change.
    if (SDL_GetWindowSurface(window) == nullptr) {
        windowRefused("SDL_GetWindowSurface");
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_StartTextInput();
    repaintNeeded = true;
    present(nullptr, false);
    return true;
}

bool windowKeyWaiting() {
    pumpEvents();
    return keyBuffered();
}

// SDL's wait cannot watch a descriptor: a thread of its own polls the
// wait's descriptor and, when it is readable, pushes one event that ends
// the wait, then sleeps until the next wait arms it again. A pipe tells it
// the descriptor changed while it polls the old one.
std::mutex watchLock;
std::condition_variable watchArmed;
int watchedByThread = -1;  // the descriptor to watch while armed
bool watchIsArmed = false;
bool watcherRunning = false;
int watchChanged[2] = {-1, -1};
Uint32 wakeEvent = static_cast<Uint32>(-1);

void watchDescriptor() {
    for (;;) {
        int descriptor;
        {
            std::unique_lock<std::mutex> hold(watchLock);
            watchArmed.wait(hold, [] { return watchIsArmed && watchedByThread >= 0; });
            descriptor = watchedByThread;
        }
        struct pollfd p[2] = {{descriptor, POLLIN, 0}, {watchChanged[0], POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0) continue;
        if (p[1].revents & POLLIN) {
            char drained[64];
            while (::read(watchChanged[0], drained, sizeof drained) > 0) {}
        }
        std::lock_guard<std::mutex> hold(watchLock);
        if (p[0].revents & POLLNVAL) {
            watchIsArmed = false;  // closed under it: nothing to watch until a new one
        } else if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            watchIsArmed = false;
            SDL_Event event;
            SDL_zero(event);
            event.type = wakeEvent;
            SDL_PushEvent(&event);
        }
    }
}

// Arms the watcher for this wait; started on first need.
void armWatcher(int descriptor) {
    if (!watcherRunning) {
        wakeEvent = SDL_RegisterEvents(1);
        if (wakeEvent == static_cast<Uint32>(-1) || ::pipe2(watchChanged, O_CLOEXEC | O_NONBLOCK) != 0) return;
        watcherRunning = true;
        std::thread(watchDescriptor).detach();
    }
    std::lock_guard<std::mutex> hold(watchLock);
    if (watchedByThread != descriptor) {
        watchedByThread = descriptor;
        char changed = 1;
        if (::write(watchChanged[1], &changed, 1) < 0) {}  // a full pipe has told it already
    }
    watchIsArmed = true;
    watchArmed.notify_one();
}

void windowWait(int millis) {
    if (wakeDescriptor() >= 0) armWatcher(wakeDescriptor());
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, millis) && event.type != wakeEvent) handleEvent(event);
}

void windowFinishPass(const ConsolePicture& picture) {
    if (picture.feedbackChanged) {
        std::memcpy(shownStatus, picture.status, sizeof shownStatus);
        std::memcpy(shownLinks, picture.links, sizeof shownLinks);
        std::memcpy(shownLinkColors, picture.linkColors, sizeof shownLinkColors);
        std::memcpy(shownLines, picture.feedback, sizeof shownLines);
    }
    // An exposed or resized window is painted again even when nothing changed.
    if (picture.changed || picture.feedbackChanged || repaintNeeded) present(picture.frame, picture.feedbackChanged);
}

void windowFailStartup(const char* message, int status) {
    writeStandardOutput(message);
    drawMessage(message);
    stripShown = false;  // the message stands alone
    repaintNeeded = true;
    present(linearWindow(), false);
    SDL_Event event;
    while (SDL_WaitEvent(&event)) {
        if (event.type == SDL_QUIT || event.type == SDL_KEYDOWN) break;
        if (event.type == SDL_WINDOWEVENT) present(linearWindow(), false);
    }
    windowEnd(status);
}

void windowEnd(int status) {
    if (window) SDL_DestroyWindow(window);
    // The audio, if the sound started it, ends with the process.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    endProcess(status);
}
