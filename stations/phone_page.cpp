// The phone's page, by its paths.
#include "stations/phone_page.h"

#include <cstring>

// The arrays are declared without a size, so sizeof cannot measure them here; each length comes as
// its own constant.
extern const char PhonePageHtml[];
extern const char PhonePageCss[];
extern const char PhonePageJs[];
extern const int PhonePageHtmlLength;
extern const int PhonePageCssLength;
extern const int PhonePageJsLength;

namespace {

PhonePageFile files[PhonePageFileCount];

void fill() {
    // Static storage starts zeroed, so a null first path means the table is still unfilled.
    if (files[0].path) return;
    files[0] = {PhonePagePath, "text/html; charset=utf-8", PhonePageHtml, PhonePageHtmlLength};
    files[1] = {"/telefoon.css", "text/css; charset=utf-8", PhonePageCss, PhonePageCssLength};
    files[2] = {"/telefoon.js", "text/javascript; charset=utf-8", PhonePageJs, PhonePageJsLength};
}

}  // namespace

const PhonePageFile* phonePageFile(const char* path) {
    fill();
    // `path` must not be null; "/telefoon?x=1" matches no entry.
    for (const PhonePageFile& file : files)
        if (std::strcmp(file.path, path) == 0) return &file;
    return nullptr;
}

// Points to PhonePageFileCount entries in static storage, which the caller must not free.
const PhonePageFile* phonePageFiles() {
    fill();
    return files;
}
