// lapboard-admin's team lists: line ends, control bytes and what messages show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/admin_messages.h"
#include "admin/team_list.h"
#include "platform/codepage437.h"

namespace {

// One team list and what reading it must give. Names and message are checked independently,
// because a refused line doesn't stop the lines after it from being read.
struct ListCase {
    const char* what;
    // A std::string and not a plain literal, so that a list can hold a NUL in the middle; such a
    // case passes its length, 7 for "a,Nu", NUL, "l" and LF.
    std::string list;
    // In the board's bytes, code page 437, while the list itself is UTF-8: an ë that goes in as
    // two bytes is expected back as \x89.
    std::vector<std::string> names;  // the teams read, in order
    // Warnings go here as well as refusals; with a warning the team is still read.
    std::string refusal;             // the first message, "" when none
};

// A CR ends a line only in a list without any LF. As soon as there is an LF, a lone CR counts as
// part of the name: in the mixed case "a,Red\rb,Blue" is one line and is refused whole, and only
// Green is left.
const ListCase ListCases[] = {
    {"LF line ends", "a,Red\nb,Blue\n", {"Red", "Blue"}, ""},
    {"CR LF line ends", "a,Red\r\nb,Blue\r\n", {"Red", "Blue"}, ""},
    {"lone CR line ends, as classic Mac spreadsheets write", "a,Red\rb,Blue", {"Red", "Blue"}, ""},
    {"lone CR line ends with a header and a last CR", "key,name\ra,Red\rb,Blue\r", {"Red", "Blue"}, ""},
    {"a lone CR inside a line of an LF file", "a,Red\rb,Blue\nc,Green\n", {"Green"},
     "geweigerd: regel 1: de naam bevat een losse CR (\\r): een regel eindigt op LF of CR LF"},
    {"a CR inside a quoted name", "a,\"Red\rTeam\"\n", {},
     "geweigerd: regel 1: de naam bevat een losse CR (\\r): een regel eindigt op LF of CR LF"},
    {"ESC inside a name", "a,Red\x1b[2JTeam\n", {}, "geweigerd: regel 1: de naam bevat het stuurteken \\x1b"},
    {"NUL inside a name", std::string("a,Nu\0l\n", 7), {}, "geweigerd: regel 1: de naam bevat het stuurteken \\0"},
    {"a tab inside a tab-separated name", "a\tRed\tWhite\n", {}, "geweigerd: regel 1: de naam bevat het stuurteken \\t"},
    {"an escape sequence as a key", "\x1b[31m,Rood\n", {},
     "geweigerd: regel 1: de toets moet precies één teken zijn, niet \"\\x1b[31m\""},
    {"a C1 control in a name", "a,Caf\xc2\x9b\n", {},
     "geweigerd: regel 1: het bord kan \"\\u009b\" niet tonen; haal het uit de naam"},
    {"a C1 control as a key", "\xc2\x9b,Rood\n", {}, "geweigerd: regel 1: toets \"\\u009b\" bestaat niet in code page 437"},
};

// Holds no state of its own; it exists to give both tables of cases the same test body.
class TeamList : public ::testing::TestWithParam<ListCase> {};

TEST_P(TeamList, ReadsTheTeamsAndRefusesWhatCannotBeAName) {
    const ListCase& c = GetParam();
    clearVerdict();
    std::vector<Team> teams = readTeamList(c.list);
    std::vector<std::string> names;
    for (const Team& t : teams) names.push_back(t.name);
    EXPECT_EQ(names, c.names) << c.what;
    // Only the first message is compared. In the list with two IJ names the second may raise a
    // warning of its own without the case having to mention it.
    EXPECT_EQ(verdict.messages.empty() ? "" : verdict.messages[0], c.refusal) << c.what;
    for (const std::string& message : verdict.messages) {
        // Read as unsigned: where char is signed, the bytes of an ë or an arrow would be negative
        // and fail the comparison with 0x20.
        for (unsigned char byte : message) EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << c.what << ": " << message;
        // The organiser's terminal reads UTF-8: no code page 437 byte slips through.
        uint32_t code;
        // Steps through the message one character at a time, by the length decodeUtf8 returns. A
        // length of 0 means malformed bytes; it fails the check and then ends the loop, which
        // would otherwise stay on the same byte forever. The initial 1 only lets the first round
        // begin.
        for (size_t i = 0, size = 1; i < message.size() && size > 0; i += size) {
            size = static_cast<size_t>(decodeUtf8(message.data() + i, static_cast<int>(message.size() - i), code));
            EXPECT_GT(size, 0u) << c.what << ": byte " << i << " of " << message;
        }
    }
}

// The prefix keeps this table's test names apart from those of the second table, which runs the
// same body; two equal prefixes would clash.
INSTANTIATE_TEST_SUITE_P(Cases, TeamList, ::testing::ValuesIn(ListCases));

// Team lists as the spreadsheets clubs use save them: Dutch Excel's
// semicolons with a byte order mark and CR LF, LibreOffice's commas, headers
// in either language, a category column, letters the board cannot show.
const ListCase SpreadsheetCases[] = {
    {"Dutch Excel: BOM, semicolons, CR LF, a Dutch header",
     "\xEF\xBB\xBFtoets;teamnaam\r\na;Red Runners\r\nb;\"Rood; Wit & Blauw\"\r\n",
     {"Red Runners", "Rood; Wit & Blauw"}, ""},
    {"a capitalised Dutch header with commas", "Toets,Naam\na,Red\nb,Blue\n", {"Red", "Blue"}, ""},
    {"an English header with semicolons", "Key;Name\na;Red\n", {"Red"}, ""},
    {"a quoted header", "\"toets\";\"naam\"\n\"a\";\"Red\"\n", {"Red"}, ""},
    {"semicolons without a header", "a;Red\nb;Blue\n", {"Red", "Blue"}, ""},
    {"a semicolon key, quoted, in a semicolon list", "a;Red\n\";\";Semi\n", {"Red", "Semi"}, ""},
    {"a comma inside a semicolon name stays", "a;Rood, Wit\n", {"Rood, Wit"}, ""},
    {"a category column, named by the header", "toets;naam;categorie\r\na;Red;heren\r\nb;Blue;dames\r\nc;Zoë;\r\n",
     {"Red", "Blue", "Zo\x89"}, ""},
    {"a category column with commas and quotes", "Key,Name,Category\na,\"Rood, Wit\",gemengd\nb,Blue,\"alumni\"\n",
     {"Rood, Wit", "Blue"}, ""},
    {"a category column in a tab list", "toets\tnaam\tcategorie\na\tRed\theren\n", {"Red"}, ""},
    {"a third column without a header says what to do", "a;Red;heren\n", {"Red;heren"},
     "waarschuwing: regel 1: de naam bevat \";\"; is wat erna komt een derde kolom? Zet dan de kopregel "
     "toets;naam;categorie bovenaan"},
    {"letters outside code page 437 become the nearest letter, with a warning",
     "a;Zwemclub \u00c8ve & Zo\u00eb\nb;\u00d8stfold \u0160k\n", {"Zwemclub Eve & Zo\x89", "Ostfold Sk"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u00c8 \u2192 E; de naam wordt "
     "\"Zwemclub Eve & Zo\u00eb\""},
    {"two changes in one name are named together", "a,\u0141\u00f3d\u017a\n", {"L\xa2" "dz"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u0141 \u2192 L, \u017a \u2192 z; de naam "
     "wordt \"L\u00f3dz\""},
    // Letters with two or three marks lose them one at a time, outermost
    // first, until the board has the letter: it keeps a mark it can show.
    {"A with ring and acute keeps its ring", "a,\u01falesund\n", {"\x8flesund"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u01fa \u2192 \u00c5; de naam wordt "
     "\"\u00c5lesund\""},
    {"e with circumflex and dot below loses both", "a,Vi\u1ec7t Nam\n", {"Viet Nam"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u1ec7 \u2192 e; de naam wordt \"Viet Nam\""},
    {"o with circumflex and tilde keeps its circumflex", "a,Ph\u1ed7\n", {"Ph\x93"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u1ed7 \u2192 \u00f4; de naam wordt "
     "\"Ph\u00f4\""},
    {"two marks on each of several letters", "a,\u1e16\u1e68\u1eb6 \u01d6\n", {"ESA \x81"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u1e16 \u2192 E, \u1e68 \u2192 S, "
     "\u1eb6 \u2192 A, \u01d6 \u2192 \u00fc; de naam wordt \"ESA \u00fc\""},
    {"Omega with three marks comes to the board's Omega", "a,\u1faf Club\n", {"\xea Club"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u1faf \u2192 \u03a9; de naam wordt "
     "\"\u03a9 Club\""},
    {"the Dutch IJ as one letter becomes I and J", "a,\u0132sselmeer\nb,\u0133zer\n", {"IJsselmeer", "ijzer"},
     "waarschuwing: regel 1: het bord kan niet elke letter tonen: \u0132 \u2192 IJ; de naam wordt \"IJsselmeer\""},
    {"a letter with no stand-in is still refused", "a,Team \u0416\n", {},
     "geweigerd: regel 1: het bord kan \"\u0416\" niet tonen; haal het uit de naam"},
    {"a line with no separator", "\xEF\xBB\xBFtoets;naam\r\nRed Runners\r\n", {},
     "geweigerd: regel 2: verwacht een toets, een scheidingsteken (tab, komma of puntkomma) en een naam"},
};

// In adding cases above, mind that a hex escape takes in every hex digit after it: "L\xa2" and
// "dz" are separate literals because the d would otherwise become part of the escape.
INSTANTIATE_TEST_SUITE_P(Spreadsheets, TeamList, ::testing::ValuesIn(SpreadsheetCases));

TEST(ShownText, EscapesEveryControlAndEveryByteThatIsNotUtf8) {
    EXPECT_EQ(shownText("Café Zürich"), "Café Zürich");
    // The length, 8, is given because the text has a NUL as its second byte; without it the string
    // would end after the a.
    EXPECT_EQ(shownText(std::string("a\0b\x1b\x7f\r\n\t", 8)), "a\\0b\\x1b\\x7f\\r\\n\\t");
    // Well-formed UTF-8 for a control character, hence shown by its code point and not byte by
    // byte. The literal is split so that the 2 isn't read as part of the escape.
    EXPECT_EQ(shownText("\xc2\x9b" "2J"), "\\u009b2J");
    // A lone E9 announces a longer UTF-8 character that never comes, so it is shown as a raw byte.
    EXPECT_EQ(shownText("Caf\xe9"), "Caf\\xe9");
}

}  // namespace

#include "admin/planned_start.h"

namespace {

TEST(PlannedStart, ReadsTimesAndDatesAsTheOrganiserWritesThem) {
    // Seconds of the day: 07:05:09 is 7 * 3600 + 5 * 60 + 9 = 25509. Midnight is a valid 0, so a
    // refusal is -1 and callers can't test for zero. Hours need two digits, and 24:00 is past the
    // range.
    const std::pair<const char*, int32_t> times[] = {
        {"19:00", 68400}, {"07:05:09", 25509}, {"00:00", 0}, {"23:59:59", 86399}, {"24:00", -1}, {"7:00", -1},
        {"19:60", -1},    {"19:00:60", -1},    {"19.00", -1}, {"19:00:0", -1},    {"", -1},      {"19:00 ", -1}};
    for (const auto& t : times) EXPECT_EQ(parseClockText(t.first), t.second) << t.first;
    CalendarDate date{};
    EXPECT_TRUE(parseDateText("2028-02-29", date));
    // Packs the three fields into one number, so that a single comparison checks them all: 2028 *
    // 10000 + 2 * 100 + 29.
    EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 20280229);
    // 29 February is good in 2028 but not in 2026, which is no leap year. The last entry shows
    // that the whole text must be a date, not just its beginning.
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-12-32", "20-12-2026", "2026-1-05", "2026-12-20x"})
        EXPECT_FALSE(parseDateText(bad, date)) << bad;
}

}  // namespace
