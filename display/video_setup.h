// The video set-up: text mode, the register load that makes plane 2 readable
// as plain bytes, the font copy, then the 320 x 200 256-colour mode.
#pragma once

// Loads the register tables (with the attribute controller's 1 ms pauses and
// the final 500 ms pause) that map each plane as plain bytes at A0000h.
void programPlanarMode();

// Copies plane 2 (8192 bytes from A0000h through read map 2) into fontImage.
void captureFont();

// Runs the whole sequence once: mode 3, programPlanarMode, captureFont, mode
// 13h, then points frameBuffer at the window and fills glyphTable.
void setUpVideo();
