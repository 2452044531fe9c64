// QR codes through libqrencode, drawn as one SVG path.
#include "platform/qr_code.h"

#include <qrencode.h>

// Encodes the text with libqrencode and draws the resulting square of modules in two forms: an SVG
// path of horizontal runs, and half-block characters that cover two rows at once. Both functions
// let the library choose the smallest version that fits (the 0), and read the modules row by row.
// They share no state, and each owns its QRcode until it frees it.
std::string qrCodeSvg(const std::string& text) {
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (!code) return "";
    const int quiet = 4;
    int size = code->width + 2 * quiet;
    // The viewBox counts in modules: a code 21 wide gives "0 0 29 29".
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(size) + " " + std::to_string(size) +
                      "\" shape-rendering=\"crispEdges\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
                      "<path fill=\"#000\" d=\"";
    // One rectangle per run of dark modules in a row.
    for (int y = 0; y < code->width; y++) {
        for (int x = 0; x < code->width;) {
            // Bit 0 alone says dark; libqrencode keeps other facts about the module in the higher
            // bits.
            if (!(code->data[y * code->width + x] & 1)) {
                x++;
                continue;
            }
            int run = 1;
            while (x + run < code->width && (code->data[y * code->width + x + run] & 1)) run++;
            // A run of 7 from the top left corner becomes "M4 4h7v1h-7z".
            svg += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h" + std::to_string(run) +
                   "v1h-" + std::to_string(run) + "z";
            x += run;
        }
    }
    svg += "\"/>\n</svg>\n";
    QRcode_free(code);
    return svg;
}

namespace {

// Outside the code is the quiet zone, light.
bool lightModule(const QRcode* code, int x, int y) {
    if (x < 0 || y < 0 || x >= code->width || y >= code->width) return true;
    return !(code->data[y * code->width + x] & 1);
}

}  // namespace

std::string qrCodeTerminalText(const std::string& text) {
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (!code) return "";
    const int quiet = 4;
    int size = code->width + 2 * quiet;
    std::string out;
    // An odd count of rows ends in a half line of quiet zone.
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; x++) {
            bool top = lightModule(code, x - quiet, y - quiet);
            // With 29 rows the last pass has y = 28 and no row below, so bottom stays false and
            // the lower half blank.
            bool bottom = y + 1 < size && lightModule(code, x - quiet, y + 1 - quiet);
            out += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
        }
        out += "\n";
    }
    QRcode_free(code);
    return out;
}
