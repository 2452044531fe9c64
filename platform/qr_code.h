// QR codes as SVG pictures, for a poster with the page's address, and as
// text for a terminal, for a pairing code.
#pragma once

#include <string>

// An SVG picture of the text as a QR code (medium error correction), with a
// quiet zone of four modules. Empty when the text cannot be encoded.
std::string qrCodeSvg(const std::string& text);

// The text as a QR code (medium error correction) drawn in a terminal with
// UTF-8 half blocks, two rows of modules a line: the glyphs are the light
// modules and the quiet zone of four, the blanks the dark ones, as on a
// terminal of light letters on a dark background. LF-ended lines; empty
// when the text cannot be encoded.
std::string qrCodeTerminalText(const std::string& text);
