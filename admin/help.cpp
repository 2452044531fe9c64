// The help texts: the general one and one per command, in Dutch.
#include "admin/help.h"

namespace {

const char* const GeneralHelp =
    "lapboard-admin: bereidt de race in deze map voor, controleert, zet terug en exporteert.\n"
    "\n"
    "  lapboard-admin new TEAMS [--force]   schrijft kavrol.dat uit een teamlijst\n"
    "  lapboard-admin check                 controleert kavrol.dat\n"
    "  lapboard-admin reset                 nieuwe race met dezelfde teams\n"
    "  lapboard-admin export csv|html [BESTAND]\n"
    "                                       de stand als CSV of als HTML-pagina\n"
    "\n"
    "  --strict   status 1 bij alleen waarschuwingen\n"
    "  --help     uitleg, ook per opdracht: lapboard-admin new --help\n"
    "  --version  de versie\n"
    "\n"
    "Status: 0 in orde, 1 waarschuwingen (met --strict), 2 geweigerd.\n";

const char* const NewHelp =
    "lapboard-admin new TEAMS [--force] [--strict]\n"
    "\n"
    "Schrijft een voorbereide kavrol.dat (starttijd 0, elk team 0 ronden) uit TEAMS:\n"
    "een UTF-8-tekstbestand met per regel een team: de toets, een tab of komma, en de\n"
    "naam (een CSV- of tab-export van een spreadsheet; een kopregel key,name mag).\n"
    "Regels eindigen op LF of CR LF, of op CR in een bestand zonder LF.\n"
    "Namen worden code page 437. Geweigerd, en dan wordt niets geschreven: een toets\n"
    "die nooit kan tellen (byte 0, 3, 10, 13, \"-\"), een toets die geen teken van code\n"
    "page 437 is, een naam met \"%\", met een stuurteken (zoals een losse CR) of met\n"
    "een teken buiten code page 437, meer dan 30 teams, een bestaande kavrol.dat\n"
    "(tenzij --force: de oude race wordt eerst bewaard als kavrol-JJJJMMDD-UUMM.dat),\n"
    "en een scorebord dat in deze map draait. De map blijft vergrendeld tot de nieuwe\n"
    "kavrol.dat geschreven is. Waarschuwingen: twee teams op een toets, toetsen die\n"
    "alleen in hoofdletter verschillen, namen langer dan 25 of 20 tekens.\n";

const char* const CheckHelp =
    "lapboard-admin check [--strict]\n"
    "\n"
    "Leest kavrol.dat met de lader van het scorebord en meldt dezelfde weigeringen en\n"
    "waarschuwingen als new, met een overzicht: teams, starttijd en stand van de race\n"
    "(nog niet gestart, bezig, afgelopen).\n";

const char* const ResetHelp =
    "lapboard-admin reset [--strict]\n"
    "\n"
    "Bewaart de race als kavrol-JJJJMMDD-UUMM.dat en begint een nieuwe met dezelfde\n"
    "teams: starttijd 0 en elk team terug op 0 ronden. Geweigerd terwijl een scorebord\n"
    "in deze map draait; de map blijft vergrendeld tot de nieuwe race geschreven is.\n";

const char* const ExportHelp =
    "lapboard-admin export csv|html [BESTAND] [--strict]\n"
    "\n"
    "Schrijft de stand als CSV (UTF-8: plaats, naam, ronden, snelste, traagste en\n"
    "gemiddelde ronde als m:ss) of als een zelfstandige HTML-pagina, naar\n"
    "standaarduitvoer of naar BESTAND. De plaatsen volgen het bord: bij gelijke ronden\n"
    "staat het team voor dat het aantal het eerst bereikte. BESTAND wordt in zijn\n"
    "geheel vervangen (via een tijdelijk bestand) en mag geen bestand van de race zijn\n"
    "(kavrol.* of kavrol-*).\n";

}  // namespace

const char* helpFor(const std::string& command) {
    if (command == "new") return NewHelp;
    if (command == "check") return CheckHelp;
    if (command == "reset") return ResetHelp;
    if (command == "export") return ExportHelp;
    return GeneralHelp;
}
