// QR codes as SVG pictures, for a poster with the page's address.
#pragma once

#include <string>

// An SVG picture of the text as a QR code (medium error correction), with a
// quiet zone of four modules. Empty when the text cannot be encoded.
std::string qrCodeSvg(const std::string& text);
