// QR codes through libqrencode, drawn as one SVG path.
#include "platform/qr_code.h"

#include <qrencode.h>

std::string qrCodeSvg(const std::string& text) {
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (!code) return "";
    const int quiet = 4;
    int size = code->width + 2 * quiet;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(size) + " " + std::to_string(size) +
                      "\" shape-rendering=\"crispEdges\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
                      "<path fill=\"#000\" d=\"";
    // One rectangle per run of dark modules in a row.
    for (int y = 0; y < code->width; y++) {
        for (int x = 0; x < code->width;) {
            if (!(code->data[y * code->width + x] & 1)) {
                x++;
                continue;
            }
            int run = 1;
            while (x + run < code->width && (code->data[y * code->width + x + run] & 1)) run++;
            svg += "M" + std::to_string(x + quiet) + " " + std::to_string(y + quiet) + "h" + std::to_string(run) +
                   "v1h-" + std::to_string(run) + "z";
            x += run;
        }
    }
    svg += "\"/>\n</svg>\n";
    QRcode_free(code);
    return svg;
}
