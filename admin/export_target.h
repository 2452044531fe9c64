// Where an export may be written: never over a file of the race.
#pragma once

#include <string>

// True for a name of the race's own family in any directory, compared
// without regard to case (FAT and similar file systems ignore it):
// "kavrol.*" (the standings, the backup, the temporaries of a save, the
// journal, the picture) and "kavrol-*" (the archives of earlier races).
bool isRaceFileName(const std::string& name);

// Writes an export: to standard output when `target` is empty, otherwise to
// the file `target` leads to (after following links), through a temporary
// file and a rename. Refuses, writing nothing, a target that is a file of a
// race or anything but a regular file. Returns false after a refusal.
bool writeExport(const std::string& target, const std::string& text);
