// Reading the organiser's team list: a UTF-8 text of one team a line, its
// key, a tab, a comma or a semicolon, its name, and optionally its category.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A UTF-8 text (a name, a category, the race's name) as code page 437 bytes,
// with the nearest letter for one the board lacks (warned) and a refusal,
// through refuse() under `where`, for a text that cannot be held.
bool cp437Text(const std::string& text, const std::string& where, std::string& out);

struct Team {
    uint8_t key;
    std::string name;   // code page 437 bytes
    std::string where;  // how messages name the team: "regel 3", "team 2 (Blue)"
    std::string category;  // code page 437 bytes, "" for none
};

// The code page 437 byte of a key written as one UTF-8 character, or -1.
int keyByteOf(const std::string& text);

// Splits the text into lines. In a text holding any LF, lines end at LF
// (a CR just before it is dropped, any other CR stays in its line); in a text
// without LF, a CR ends a line, as classic Mac spreadsheets write.
std::vector<std::string> teamListLines(const std::string& text);

// Reads the team list, as a spreadsheet saves it: an optional UTF-8 byte
// order mark; columns separated by tabs, or by commas or semicolons (the
// first line decides); an optional header line in Dutch or English
// ("toets;teamnaam", "key,name", "Toets,Naam,Categorie"). Without a header
// naming a third column, all after the key's separator is the name; with
// one, the third column is the category, kept with the team in the journal.
// A name letter that code page 437 lacks becomes its nearest letter (È → E),
// with a warning naming each change. Every unusable line is refused through
// refuse() with its line number; the teams of the usable lines are returned.
// More than MaxGroups teams is refused at the first line too many.
std::vector<Team> readTeamList(const std::string& bytes);
