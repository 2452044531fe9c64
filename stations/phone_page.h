// The page a phone counts with, as the board's station endpoint serves it:
// its HTML, its style and its script (with @noble/hashes bundled in), made
// at build time from stations/phone_page/. Nothing of it is loaded from
// elsewhere, and it loads nothing after itself.
#pragma once

constexpr const char* PhonePagePath = "/telefoon";

struct PhonePageFile {
    const char* path;
    const char* contentType;
    const char* text;
    int length;
};

// The file served at `path` (exactly as sent, query and all), or nullptr.
const PhonePageFile* phonePageFile(const char* path);

// The page's three files, for its weight.
constexpr int PhonePageFileCount = 3;
const PhonePageFile* phonePageFiles();
