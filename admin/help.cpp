// The help texts: the general one and one per command, in Dutch.
#include "admin/help.h"

namespace {

// Shown for an empty or unknown command, so it has to name the commands by itself. Each of the
// eight listed here has a branch in helpFor; a new command needs a line here, a text of its own
// and a branch there. The adjacent literals join into one string without anything between them, so
// a line that loses its \n runs into the next. The status list is the shared one: the value 3
// belongs to verify alone, and VerifyHelp repeats it.
const char* const GeneralHelp =
    "lapboard-admin: bereidt de race in deze map voor, controleert, zet terug en exporteert.\n"
    "\n"
    "  lapboard-admin new TEAMS [--start UU:MM[:SS] [--date JJJJ-MM-DD]] [--name NAAM] [--force]\n"
    "                                       schrijft kavrol.dat uit een teamlijst\n"
    "  lapboard-admin check                 controleert kavrol.dat\n"
    "  lapboard-admin laps [TOETS...]       elke ronde, correctie en weigering uit het logboek\n"
    "  lapboard-admin verify [--repair]     vergelijkt kavrol.dat met het logboek\n"
    "  lapboard-admin reset [--start UU:MM[:SS] [--date JJJJ-MM-DD]] [--force]\n"
    "                                       nieuwe race met dezelfde teams\n"
    "  lapboard-admin jury add|remove|move|penalty|bonus|team|rename|withdraw|revoke|list ...\n"
    "                                       een beslissing van de jury, in het logboek\n"
    "  lapboard-admin export csv|html|laps|hours|start [--excel] [BESTAND] | site MAP\n"
    "                                       de stand als CSV of HTML-pagina, elke ronde of de ronden\n"
    "                                       per uur als CSV, de startlijst als HTML-pagina, of de\n"
    "                                       uitslag als website in MAP\n"
    "  lapboard-admin station add NAAM [--phone] [--port POORT] | remove NAAM | list\n"
    "                                       een tweede telpost koppelen, ontkoppelen, tonen\n"
    "\n"
    "  --strict   status 1 bij alleen waarschuwingen\n"
    "  --help     uitleg, ook per opdracht: lapboard-admin new --help\n"
    "  --version  de versie\n"
    "\n"
    "Status: 0 in orde, 1 waarschuwingen (met --strict), 2 geweigerd,\n"
    "3 verschillen gevonden (verify).\n";

const char* const NewHelp =
    "lapboard-admin new TEAMS [--start UU:MM[:SS] [--date JJJJ-MM-DD]] [--name NAAM] [--force] [--strict]\n"
    "\n"
    "Schrijft een voorbereide kavrol.dat (elk team 0 ronden) uit TEAMS:\n"
    "een UTF-8-tekstbestand met per regel een team: de toets, een scheidingsteken\n"
    "(tab, komma, of puntkomma zoals Excel die schrijft) en de naam. Een kopregel\n"
    "mag, in het Nederlands of Engels: toets;teamnaam, toets,naam, key,name. Een derde\n"
    "kolom, de categorie, wordt gelezen als de kopregel hem noemt (toets;naam;categorie)\n"
    "en voorlopig niet bewaard. Regels eindigen op LF of CR LF, of op CR in een bestand\n"
    "zonder LF. Namen worden code page 437; een letter die het bord niet kent wordt de\n"
    "dichtstbijzijnde (\u00c8 wordt E, \u00d8 wordt O), met een waarschuwing per naam.\n"
    "Geweigerd, en dan wordt niets geschreven: een toets\n"
    "die nooit kan tellen (byte 0, 3, 10, 13, \"-\"), een toets die geen teken van code\n"
    "page 437 is, een naam met \"%\", met een stuurteken (zoals een losse CR) of met\n"
    "een teken zonder vervanger, meer dan 30 teams, een bestaande kavrol.dat\n"
    "(tenzij --force: de oude race wordt eerst bewaard als kavrol-JJJJMMDD-UUMM.dat),\n"
    "en een scorebord dat in deze map draait. De map blijft vergrendeld tot de nieuwe\n"
    "kavrol.dat geschreven is. Waarschuwingen: twee teams op een toets, toetsen die\n"
    "alleen in hoofdletter verschillen, namen langer dan 24 of 20 tekens.\n"
    "\n"
    "Zonder --start is de starttijd 0: de race begint zodra het scorebord voor het\n"
    "eerst opent. Met --start krijgt regel 1 die tijd en het logboek (kavrol.log) de\n"
    "geplande start; zonder --date is het vandaag, en een tijd die vandaag al voorbij\n"
    "is wordt geweigerd. Een --date in het verleden wordt geweigerd, tenzij --force:\n"
    "dan met een waarschuwing. Een oud logboek wordt bewaard als kavrol-JJJJMMDD-UUMM.log.\n"
    "\n"
    "--name geeft de race een naam (\"12 uur van Zeist 2027\"), voor de uitslag, de\n"
    "webpagina en check. Een derde kolom in de teamlijst, met de kopregel\n"
    "toets;naam;categorie, geeft elk team een categorie (dames, heren, gemengd):\n"
    "de uitslagen geven dan ook de plaats in de categorie. Beide staan in het logboek.\n";

// Points to new for the refusals and warnings instead of listing them, so NewHelp is the one text
// to change when such a rule changes. The three states in brackets are what a user sees of the
// race clock: a start still to come, a race under way, a race past its end.
const char* const CheckHelp =
    "lapboard-admin check [--strict]\n"
    "\n"
    "Leest kavrol.dat met de lader van het scorebord en meldt dezelfde weigeringen en\n"
    "waarschuwingen als new, met een overzicht: teams, starttijd en stand van de race\n"
    "(nog niet gestart, bezig, afgelopen). Een geplande start staat er met zijn datum\n"
    "en de tijd tot de start bij.\n";

// Leans on NewHelp for the meaning of --start, --date and --force, and spells out only what
// differs: the teams stay, their laps return to 0, and the old race is kept under a dated name. A
// change to the planning of a start in NewHelp therefore changes what this text promises too.
const char* const ResetHelp =
    "lapboard-admin reset [--start UU:MM[:SS] [--date JJJJ-MM-DD]] [--force] [--strict]\n"
    "\n"
    "Bewaart de race als kavrol-JJJJMMDD-UUMM.dat (en het logboek als .log) en\n"
    "begint een nieuwe met dezelfde teams, elk team terug op 0 ronden. --start,\n"
    "--date en --force plannen de start zoals bij new; zonder --start is de\n"
    "starttijd 0 (de race begint zodra het scorebord opent) en volgt een waarschuwing.\n"
    "Geweigerd terwijl een scorebord in deze map draait; de map blijft vergrendeld\n"
    "tot de nieuwe race geschreven is.\n";

// Describes what the exporters write, so it has to change along with them. The column names match
// the headings in exportCsv and exportLapsCsv, "Uitslag" and "Stand" are the two words of
// resultsWord, and the three prizes are the limit in prizeList. "uur 1 tot uur 12" is typed out,
// while the headings in exportHoursCsv are counted from RaceHours: another race length changes the
// columns but not this sentence. The part on --excel states the choices made in styleOf, with the
// reason for writing hours in front of a lap time.
const char* const ExportHelp =
    "lapboard-admin export csv|html|laps|hours|start [--excel] [BESTAND] | site MAP [--strict]\n"
    "\n"
    "Schrijft de stand als CSV (UTF-8: plaats, naam, ronden, snelste, traagste en\n"
    "gemiddelde ronde als m:ss) of als een zelfstandige HTML-pagina (met datum, start\n"
    "en einde als titel, de achterstand van elk team op de leider in ronden over de\n"
    "racetijd, en de rondetijden per team; ook af te drukken op A4), of elke getelde\n"
    "ronde uit het logboek als CSV (toets, naam, ronde, tijdstip, racetijd,\n"
    "rondetijd), naar standaarduitvoer of naar BESTAND.\n"
    "De HTML-pagina heet \"Uitslag\" als de race voorbij is en \"Stand\" zolang hij\n"
    "loopt, met de prijzen (de eerste drie van elke categorie en van het totaal),\n"
    "de ronden per uur, en voor 30 teams op twee A4-bladen.\n"
    "hours: de ronden van elk team in elk uur van de race als CSV (plaats, naam,\n"
    "uur 1 tot uur 12). start: de startlijst voor wie de toetsen drukt, elke toets\n"
    "groot met zijn team en categorie, op een A4-blad.\n"
    "site MAP: de uitslag als website, gewone bestanden die elke webserver zo\n"
    "serveert: index.html (de telefoonpagina) en board.html (het grote scherm)\n"
    "zoals lapboard-web ze nu toont maar zonder script, de ronden van elk team\n"
    "(teams/KK.json), standings.json en de HTML-uitslag (uitslag.html); alle\n"
    "links relatief, niets van elders. MAP wordt gemaakt als hij ontbreekt.\n"
    "Met --excel is de CSV voor een spreadsheet in het Nederlands: puntkomma's, een\n"
    "BOM, CR LF en elke tijd als u:mm:ss (Excel leest 2:36 als 2 uur 36).\n"
    "De plaatsen volgen het bord: bij gelijke ronden\n"
    "staat het team voor dat het aantal het eerst bereikte. BESTAND wordt in zijn\n"
    "geheel vervangen (via een tijdelijk bestand) en mag geen bestand van de race zijn\n"
    "(kavrol.* of kavrol-*).\n";

}  // namespace

// Defined after the unnamed namespace closes, yet still private to this source: a const at
// namespace scope has internal linkage unless it is declared extern. Callers get it through
// helpFor. The 10 seconds are part of the text and do not follow a constant.
const char* const LapsHelp =
    "lapboard-admin laps [TOETS...] [--strict]\n"
    "\n"
    "Toont uit het logboek (kavrol.log) per team, of alleen voor de teams op TOETS,\n"
    "elke ronde met nummer, tijdstip, racetijd en rondetijd, en op hun plaats de\n"
    "correcties, de geweigerde toetsen (binnen 10 seconden) en toetsen na de finish;\n"
    "daaronder de ronden die het logboek telt en die in kavrol.dat. Onleesbare\n"
    "regels van het logboek worden met hun nummer gemeld en overgeslagen.\n";

// The three statuses here are the ones in GeneralHelp seen from one command: 0 for equal, 3 for
// differences, 2 when there is no journal to compare with. Scripts may test these numbers, so the
// two texts have to agree. Without --repair the text speaks only of reporting; the changes to
// files are listed under that option.
const char* const VerifyHelp =
    "lapboard-admin verify [--repair] [--strict]\n"
    "\n"
    "Bouwt de stand opnieuw op uit de voorbereide race en het logboek en vergelijkt\n"
    "die met kavrol.dat: elk verschil (team, veld, waarde in het bestand, waarde\n"
    "volgens het logboek) wordt gemeld. Status 0 als ze gelijk zijn, 3 bij\n"
    "verschillen, 2 als de race niet te controleren is (geen logboek).\n"
    "--repair doet wat het scorebord bij het openen doet (kavrol.dat bijwerken, een\n"
    "handmatige wijziging vastleggen, een logboek van een andere race opzij zetten),\n"
    "met de map vergrendeld, en bewaart de oude als kavrol-JJJJMMDD-UUMM.dat.\n";

const char* const JuryHelp =
    "lapboard-admin jury OPDRACHT ... [--by NAAM] [--reason TEKST] [--yes] [--force]\n"
    "  [--request ID]\n"
    "\n"
    "Een beslissing van de jury, vastgelegd in het logboek met wie (--by, anders de\n"
    "gebruikersnaam), waarom (--reason) en wanneer:\n"
    "  add TOETS TIJD         een gemiste ronde op TIJD (UU:MM[:SS], of racetijd\n"
    "                         +UU:MM[:SS]); de ronde eromheen wordt in tweeën gedeeld\n"
    "  remove TOETS RONDE     ronde RONDE (het nummer uit laps) schrappen\n"
    "  move TOETS RONDE NAAR  ronde RONDE naar het team op toets NAAR, op haar eigen tijd\n"
    "  penalty TOETS N        N strafronden eraf;  bonus TOETS N: N ronden erbij\n"
    "  team TOETS NAAM [--category CATEGORIE]\n"
    "                         een team erbij, in CATEGORIE; zijn eerste ronde telt vanaf nu\n"
    "  rename TOETS NAAM      het team heet voortaan NAAM (geweigerd als het al zo heet)\n"
    "  withdraw TOETS         het team trekt zich terug: het blijft in de uitslag,\n"
    "                         zijn toets telt niet meer\n"
    "  revoke NUMMER          een eerdere beslissing terugnemen (het nummer uit list)\n"
    "  list                   alle beslissingen\n"
    "Elke opdracht toont de cijfers van het team ervoor en erna en vraagt op een\n"
    "terminal om bevestiging (--yes voor scripts). Draait het scorebord, dan legt het\n"
    "scorebord de beslissing vast (via kavrol.sock) en toont het \"jury: ...\"; anders\n"
    "doet lapboard-admin het zelf, met de map vergrendeld. Na de finish alleen met\n"
    "--force.\n"
    "Elke beslissing krijgt een verzoeknummer; antwoordt het scorebord niet, dan\n"
    "toont lapboard-admin de opdracht met --request ID: die kan veilig herhaald\n"
    "worden, een beslissing wordt nooit twee keer vastgelegd.\n";

// The order of steps matters to the reader: a name that is already paired is refused, so replacing
// a lost laptop means remove first and then add. The text quotes the output line "koppelcode: ..."
// literally, so a change to that line has to be made here as well. The limits of 7 stations and 32
// phones are typed out too. The variant with --phone has an entry of its own, because it keeps its
// key in another file and shows an address instead of a pairing code.
const char* const StationHelp =
    "lapboard-admin station add NAAM [--phone] [--port POORT] [--strict]\n"
    "lapboard-admin station remove NAAM [--strict]\n"
    "lapboard-admin station list [--strict]\n"
    "\n"
    "Een station is een tweede (of derde) laptop die ook ronden telt en ze naar dit\n"
    "scorebord stuurt (lapboard --stations ADRES:POORT). De gekoppelde stations staan\n"
    "in kavrol.stations, met hun openbare sleutel; de geheime sleutel van elk station\n"
    "staat alleen in zijn koppelcode, die van het bord in kavrol.key. Alleen de\n"
    "eigenaar mag die bestanden lezen (modus 0600); anders worden ze geweigerd.\n"
    "  add NAAM     maakt een sleutel voor station NAAM (1 tot 16 tekens A-Z a-z 0-9\n"
    "               _ -, hoofdletters tellen) en toont eenmalig de koppelcode, als\n"
    "               tekst (de regel \"koppelcode: ...\") en als QR-code, met de\n"
    "               opdracht voor het station met de adressen van deze laptop:\n"
    "               lapboard --station http://ADRES:POORT --pair CODE. --port geeft\n"
    "               de poort van --stations in die opdracht. Een naam die al\n"
    "               gekoppeld is wordt geweigerd: eerst remove. Hoogstens 7 stations.\n"
    "  remove NAAM  ontkoppelt het station: zijn verzoeken worden vanaf nu geweigerd.\n"
    "               Laptop kwijt? remove en add: de andere stations merken niets.\n"
    "  add NAAM --phone\n"
    "               koppelt een telefoon als station: een eigen geheime sleutel in\n"
    "               kavrol.phones, en eenmalig het adres van de telpagina met die\n"
    "               sleutel na het #-teken, als tekst en als QR-code om te scannen.\n"
    "               Het deel na # stuurt geen browser mee. Hoogstens 32 telefoons.\n"
    "               Een telefoon telt alleen bij het bord dat hem koppelde.\n"
    "  list         de stations en telefoons en wanneer ze gekoppeld zijn; nooit een\n"
    "               sleutel.\n"
    "Een draaiend scorebord leest kavrol.stations opnieuw als het verandert; het\n"
    "hoeft niet gestopt te worden.\n";

// Returns a pointer to a string literal: never null, valid for the whole run and not to be freed.
// The comparison is exact, so case counts and a subcommand must not be attached: "jury" finds its
// text, "Jury" and "jury add" do not.
const char* helpFor(const std::string& command) {
    if (command == "laps") return LapsHelp;
    if (command == "verify") return VerifyHelp;
    if (command == "new") return NewHelp;
    if (command == "check") return CheckHelp;
    if (command == "reset") return ResetHelp;
    if (command == "export") return ExportHelp;
    if (command == "jury") return JuryHelp;
    if (command == "station") return StationHelp;
    // The fallback is silent. A command whose branch is forgotten above gets the general text,
    // without any sign that its own is not reached.
    return GeneralHelp;
}
