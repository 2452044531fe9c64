// lapboard: lap counter and live scoreboard for 12-hour relay races.
// --help and --version answer without looking at the directory; anything
// else on the command line is refused, so a race is never started in a
// directory the operator did not mean.
#include <cstdio>
#include <cstring>

#include "app/main_loop.h"
#include "app/station_board.h"
#include "app/station_mode.h"
#include "race/race_journal.h"

namespace {

// The status for every command line that main() refuses, returned before runStation() or
// runScoreboard() is reached. The Status list in HelpText spells out the same 2 as plain text, so
// the two have to be changed together.
constexpr int ExitUsage = 2;

// Printed with fputs, not as a printf format, so the bare % in the line for status 58 comes out as
// it stands. The doubled backslashes in the F10 example matter: a single \0 would put a null byte
// there and the help would end at that point. LAPBOARD_VERSION is joined in by the compiler and so
// has to be a string literal.
const char HelpText[] =
    "lapboard " LAPBOARD_VERSION ": rondeteller en scorebord voor 12-uursestafettes.\n"
    "\n"
    "Gebruik:\n"
    "  lapboard              start het scorebord in de map van de race (kavrol.dat)\n"
    "  lapboard --stations ADRES:POORT\n"
    "                        idem, en neemt drukken aan van gekoppelde telposten\n"
    "                        (lapboard-admin station add NAAM)\n"
    "  lapboard --station http://ADRES:POORT [--pair KOPPELCODE]\n"
    "                        een telpost, in een eigen map: telt mee op het\n"
    "                        hoofdbord op dat adres en toont zijn stand\n"
    "  lapboard --takeover --stations ADRES:POORT\n"
    "                        in de map van een telpost: wordt het hoofdbord, met\n"
    "                        alles wat het oude bord bevestigde\n"
    "  lapboard --help       deze uitleg\n"
    "  lapboard --version    de versie\n"
    "  lapboard --mirror MAP elke regel van het logboek ook naar MAP/kavrol.log\n"
    "                        (een USB-stick), direct weggeschreven; mislukt dat,\n"
    "                        dan telt het bord gewoon door en meldt het\n"
    "                        \"spiegel MAP: schrijven mislukt\"\n"
    "\n"
    "Scherm:\n"
    "  window     een venster (SDL2), als er een grafisch scherm is\n"
    "  terminal   de terminal (ncurses, minstens 40 x 12), als er geen grafisch\n"
    "             scherm is en invoer en uitvoer een terminal zijn\n"
    "  headless   anders: de toetsen zijn de bytes van standaardinvoer, een\n"
    "             speciale toets als byte 0 en zijn scancode (F10 is \\0\\x44);\n"
    "             het einde van de invoer stopt het programma\n"
    "  LAPBOARD_FRONTEND=window, terminal of headless kiest er een.\n"
    "\n"
    "Toetsen:\n"
    "  toets van een team    een ronde voor elk team op die toets (niet binnen\n"
    "                        10 seconden na zijn vorige ronde)\n"
    "  -, dan een teamtoets  schrapt de laatste ronde van dat team\n"
    "  F1, F2, F3            pagina 1, 2 of 3 van de stand (tien teams per pagina)\n"
    "  F4                    automatisch bladeren aan of uit\n"
    "  F5, toets, toets      verkeerde toets: de ronde van het eerste team naar het\n"
    "                        tweede, op haar eigen tijd\n"
    "  F9                    geluid uit of aan (tonen, bel van de terminal)\n"
    "  F10                   drukt de stand af\n"
    "  F11, Alt+Enter        volledig scherm aan of uit (venster)\n"
    "  F12                   de meldingsregel verbergen of tonen (venster)\n"
    "  Ctrl+C, Ctrl+Break    stopt; opnieuw starten gaat verder waar het gebleven was\n"
    "\n"
    "Bestanden, in de huidige map:\n"
    "  kavrol.dat              de stand, herschreven na elke toets behalve -\n"
    "  kavrol.~dt              de versie van voor de laatste keer opslaan\n"
    "  kavrol.log              het logboek: een regel per gebeurtenis\n"
    "  kavrol.~nw, kavrol.~bk  tijdelijke bestanden van het opslaan\n"
    "  kavrol.png              het bord als plaatje, bij het signaal SIGUSR1\n"
    "  kavrol.png.tmp          tijdelijk bestand van het plaatje\n"
    "  kavrol.term             op een telpost en na een overname: welk bord telt\n"
    "  kavrol-YYYYMMDD-HHMM.dat, kavrol-YYYYMMDD-HHMM.log\n"
    "                          een bewaarde race (lapboard-admin reset)\n"
    "\n"
    "Status:\n"
    "  0    venster gesloten, of einde van de invoer (headless)\n"
    "  1    geen geheugen (Out of memory)\n"
    "  2    onbekende optie of een argument\n"
    "  5    meer dan 30 teams (Te veel groepen)\n"
    "  56   geen kavrol.dat in deze map\n"
    "  57   kavrol.dat is leeg\n"
    "  58   regel 1 van kavrol.dat heeft geen %\n"
    "  59   een regel of een naam in kavrol.dat is te lang\n"
    "  60   een regel van kavrol.dat mist een veld\n"
    "  61   een getal in kavrol.dat bevat iets anders dan cijfers\n"
    "  62   een getal in kavrol.dat is te groot, of een starttijd buiten 0..86399\n"
    "  63   er draait al een lapboard in deze map\n"
    "  64   kavrol.dat kon niet gelezen worden (leesfout van schijf of stick)\n"
    "  65   kavrol.dat heeft een CR zonder LF (regeleinden van een oude Mac)\n"
    "  66   kavrol.dat is geen gewoon bestand (een map, een FIFO, een apparaat)\n"
    "  67   kavrol.dat is een symbolische link: start waar het echte bestand staat\n"
    "  68   kavrol.log hoort bij een andere race en kan niet opzij gezet worden\n"
    "  69   een telpost kan niet opgezet worden (koppelcode, kopie, adres)\n"
    "  129  SIGHUP\n"
    "  130  Ctrl+C, Ctrl+Break of SIGINT\n"
    "  143  SIGTERM\n"
    "\n"
    "Meer: man lapboard, man kavrol.dat, lapboard-admin --help.\n";

}  // namespace

// One walk over the arguments gathers the options; combinations are judged only after it, so the
// order in which options are typed makes no difference.
int main(int argc, char** argv) {
    // Only noted during the walk, so a bad option after them is still refused: "--help --foo"
    // prints no help and ends with ExitUsage.
    bool help = false, version = false;
    // Null means the option was not given. This one points straight into argv, which lives as long
    // as the process.
    const char* stationUrl = nullptr;
    const char* pairCode = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        bool valued = std::strcmp(argument, "--stations") == 0 || std::strcmp(argument, "--station") == 0 ||
                      std::strcmp(argument, "--pair") == 0;
        // Checked once for the three options, so that each ++i below stays inside argv: with
        // "lapboard --stations", argc is 2 and i is 1, and 1 + 1 >= 2 refuses it. --mirror has its
        // own check because it turns down an empty value too.
        if (valued && i + 1 >= argc) {
            std::fprintf(stderr, "lapboard: %s verwacht een waarde; zie lapboard --help\n", argument);
            return ExitUsage;
        }
        if (std::strcmp(argument, "--stations") == 0) {
            // The ++i here is the only step to the value; the copy below reads the same argv[i].
            // With >= the terminating null still fits, and an address that is too long is refused
            // instead of cut into a different one.
            if (std::strlen(argv[++i]) >= sizeof stationSettings.listen) {
                std::fprintf(stderr, "lapboard: --stations: adres te lang\n");
                return ExitUsage;
            }
            std::snprintf(stationSettings.listen, sizeof stationSettings.listen, "%s", argv[i]);
        } else if (std::strcmp(argument, "--station") == 0) {
            stationUrl = argv[++i];
        } else if (std::strcmp(argument, "--pair") == 0) {
            // The code is a secret: copied, and wiped from the command line
            // that other users of the machine can read.
            static char code[128];
            // Static, because pairCode still points at it after this block, up to the call of
            // runStation(). The copy has to come before the memset, or it would hold only x's.
            std::snprintf(code, sizeof code, "%s", argv[++i]);
            std::memset(argv[i], 'x', std::strlen(argv[i]));
            pairCode = code;
        } else if (std::strcmp(argument, "--takeover") == 0) {
            // Whether this may stand is decided after the loop, since --stations may still follow.
            stationSettings.takeover = true;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            help = true;
        } else if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0) {
            version = true;
        } else if (std::strcmp(argument, "--mirror") == 0) {
            // A second copy of the journal, on a USB stick: its failure never stops the counting.
            if (i + 1 >= argc || argv[i + 1][0] == '\0' || !setJournalMirror(argv[++i])) {
                // Reached in three cases: no next word, an empty one, or a name setJournalMirror()
                // turns down. The bounds test comes first in the condition, so argv[i + 1] is read
                // only when it exists.
                std::fprintf(stderr, "lapboard: --mirror mist een map (of de naam is te lang)\n");
                return ExitUsage;
            }
        } else if (argument[0] == '-') {
            // Has to stay below the known options, which start with a dash as well. A lone "-"
            // ends here too.
            std::fprintf(stderr, "lapboard: onbekende optie \"%s\"; zie lapboard --help\n", argument);
            return ExitUsage;
        } else {
            std::fprintf(stderr, "lapboard: neemt geen argumenten; start het in de map van de race (zie lapboard --help)\n");
            return ExitUsage;
        }
    }
    // Comes before the combination checks, so "--takeover --help" still gives the help. With both
    // flags set, help wins.
    if (help || version) {
        std::fputs(help ? HelpText : "lapboard " LAPBOARD_VERSION "\n", stdout);
        // Output to a file or pipe is buffered, so a full disk may show only at the flush; ferror
        // also catches a write that failed earlier.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (stationUrl && (stationSettings.listen[0] || stationSettings.takeover)) {
        std::fputs("lapboard: --station gaat niet samen met --stations of --takeover\n", stderr);
        return ExitUsage;
    }
    // Tests the pointer, not the text: an empty code still counts as given.
    if (pairCode && !stationUrl) {
        std::fputs("lapboard: --pair hoort bij --station\n", stderr);
        return ExitUsage;
    }
    // Together with --station it was refused above, so this catches --takeover without a listening
    // address. An empty --stations value counts as none.
    if (stationSettings.takeover && !stationSettings.listen[0]) {
        std::fputs("lapboard: --takeover verwacht ook --stations ADRES:POORT, voor de andere telposten\n", stderr);
        return ExitUsage;
    }
    if (stationUrl) runStation(stationUrl, pairCode);
    // Never returns: the process ends inside it, with the status of the front end's end or of a
    // failed start-up.
    runScoreboard();
}
