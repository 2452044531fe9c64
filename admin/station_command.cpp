// lapboard-admin station add|remove|list: the counting stations paired with
// the race in kavrol.stations. The board reads the file again when it
// changes, so these run beside a running board without its lock.
#include "admin/commands.h"

#include <cstdio>
#include <string>

#include "admin/admin_messages.h"
#include "admin/planned_start.h"
#include "platform/local_addresses.h"
#include "platform/platform_clock.h"
#include "platform/platform_files.h"
#include "platform/qr_code.h"
#include "platform/station_crypto.h"
#include "race/standings_file.h"
#include "race/station_keys.h"

namespace {

StationKeys keys;

const char* const NameRule = "een stationsnaam is 1 tot 16 tekens A-Z a-z 0-9 _ -";

// The table; with `replaceOld`, one of the earlier form is started anew
// (its secrets let one station sign as another), and `replaced` says so.
bool loadKeys(bool replaceOld = false, bool* replaced = nullptr) {
    char problem[300];
    bool oldForm = false;
    if (loadStationKeys(StationKeysFileName, keys, problem, sizeof problem, &oldForm)) return true;
    if (oldForm && replaceOld) {
        *replaced = true;
        return true;
    }
    refuse(StationKeysFileName, problem);
    return false;
}

bool saveKeys() {
    bool saved = saveStationKeys(StationKeysFileName, keys);
    if (!saved) refuse(StationKeysFileName, "kan niet geschreven worden; niets veranderd");
    return saved;
}

// The board's command line and the station's, with this machine's
// addresses; POORT where the board's port is not given.
void printStationCommand(const std::string& port, const char* code) {
    std::string addresses[8];
    int count = localAddresses(addresses, 8, true, true);
    std::string shownPort = port.empty() ? "POORT" : port;
    // The board first: without --stations it answers no station at all.
    std::printf("Start het scorebord in de map van de race met (0.0.0.0: op elk netwerk van deze laptop):\n");
    std::printf("  lapboard --stations 0.0.0.0:%s\n", shownPort.c_str());
    std::printf("Start het station op zijn eigen laptop, in een eigen lege map (niet de map van de race):\n");
    if (count == 0) std::printf("  lapboard --station http://ADRES:%s --pair %s\n", shownPort.c_str(), code);
    for (int i = 0; i < count; i++) {
        bool ipv6 = addresses[i].find(':') != std::string::npos;
        std::printf("  lapboard --station http://%s%s%s:%s --pair %s\n", ipv6 ? "[" : "", addresses[i].c_str(),
                    ipv6 ? "]" : "", shownPort.c_str(), code);
    }
    if (count == 0) std::printf("met ADRES het adres van deze laptop in het netwerk van de zaal.\n");
    if (count > 1) std::printf("Kies het adres van deze laptop in het netwerk van de zaal.\n");
    if (port.empty()) std::printf("POORT is de poort van lapboard --stations ADRES:POORT (of geef --port).\n");
}

int stationAdd(const std::string& name, const std::string& port, bool strict) {
    if (!validStationName(name.c_str())) {
        refuse("", "\"" + shownText(name) + "\" kan geen station heten: " + NameRule);
        return ExitRefused;
    }
    if (!port.empty() && (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
                          std::stoi(port) < 1 || std::stoi(port) > 65535)) {
        refuse("--port", "\"" + shownText(port) + "\" is geen poort (1 tot 65535)");
        return ExitRefused;
    }
    bool replaced = false;
    if (!loadKeys(true, &replaced)) return ExitRefused;
    if (findStationKey(keys, name.c_str()) != nullptr) {
        refuse(name, "is al gekoppeld; een nieuwe code pas na lapboard-admin station remove " + name);
        return ExitRefused;
    }
    if (keys.count >= MaxStations) {
        refuse(name, "er zijn al " + std::to_string(MaxStations) + " stations gekoppeld; verwijder er eerst een");
        return ExitRefused;
    }
    if (fileNameFree(StandingsFileName)) warn("", "er is (nog) geen race in deze map: geen kavrol.dat");
    // The station trusts the key this directory signs with: the board's, made with the first station.
    static OwnKey board;
    bool tableChanged = false;
    char problem[300];
    if (!boardSigningKey(keys, board, clockMillis(), tableChanged, problem, sizeof problem)) {
        wipeStationKeys(keys);
        refuse("", std::string(problem) + "; niets veranderd");
        return ExitRefused;
    }
    uint8_t boardKey[StationKeyBytes], pin[BoardPinBytes];
    bool made = ownPublicKey(board, boardKey);
    wipeBytes(&board, sizeof board);
    boardPinOf(boardKey, pin);
    // The station's secret goes into its pairing code alone; the table gets its public key.
    uint8_t seed[StationKeyBytes], publicKey[StationKeyBytes], secretKey[SigningKeyBytes];
    made = made && randomBytes(seed, sizeof seed) && keyPairOfSeed(seed, publicKey, secretKey);
    wipeBytes(secretKey, sizeof secretKey);
    if (!made) {
        wipeBytes(seed, sizeof seed);
        wipeStationKeys(keys);
        refuse("", "geen bron van willekeurige getallen voor de sleutel; niets veranderd");
        return ExitRefused;
    }
    addStationKey(keys, name.c_str(), publicKey, clockMillis());
    bool saved = saveKeys();
    char code[PairingCodeCapacity];
    formatPairingCode(name.c_str(), seed, pin, code);
    wipeBytes(seed, sizeof seed);
    wipeStationKeys(keys);
    if (!saved) {
        wipeBytes(code, sizeof code);
        return ExitRefused;
    }
    std::string picture = qrCodeTerminalText(code);
    if (replaced)
        std::printf("%s was van een oudere lapboard, met de geheime sleutels van alle stations: vervangen. "
                    "Koppel ook de andere stations opnieuw.\n",
                    StationKeysFileName);
    std::printf("station %s gekoppeld (in %s)\n", name.c_str(), StationKeysFileName);
    std::printf("koppelcode: %s\n", code);
    std::fputs(picture.c_str(), stdout);
    printStationCommand(port, code);
    std::printf("De code wordt niet nog eens getoond en staat in geen logboek. Kwijt: station remove %s,\n"
                "dan station add %s. Een draaiend scorebord neemt het station vanzelf op.\n",
                name.c_str(), name.c_str());
    std::fflush(stdout);
    wipeBytes(code, sizeof code);
    wipeBytes(&picture[0], picture.size());
    return finish(strict);
}

int stationRemove(const std::string& name, bool strict) {
    if (!loadKeys()) return ExitRefused;
    if (removeStationKey(keys, name.c_str()) != StationChange::Done) {
        wipeStationKeys(keys);
        refuse(shownText(name), "is geen gekoppeld station; zie lapboard-admin station list");
        return ExitRefused;
    }
    bool saved = saveKeys();
    wipeStationKeys(keys);
    if (!saved) return ExitRefused;
    std::printf("station %s verwijderd: het scorebord weigert zijn verzoeken vanaf nu\n", name.c_str());
    return finish(strict);
}

int stationList(bool strict) {
    if (!loadKeys()) return ExitRefused;
    if (keys.count == 0) std::printf("geen stations gekoppeld\n");
    for (int i = 0; i < keys.count; i++)
        std::printf("%-16s  gekoppeld %s\n", keys.stations[i].name,
                    localDateAndTimeText(keys.stations[i].addedMillis).c_str());
    wipeStationKeys(keys);
    return finish(strict);
}

}  // namespace

int commandStation(const std::vector<std::string>& args, const std::string& port, bool strict) {
    std::string verb = args.empty() ? "" : args[0];
    if (!port.empty() && verb != "add") {
        refuse("--port", "hoort alleen bij station add");
        return ExitRefused;
    }
    if ((verb == "add" || verb == "remove") && args.size() == 2)
        return verb == "add" ? stationAdd(args[1], port, strict) : stationRemove(args[1], strict);
    if (verb == "list" && args.size() == 1) return stationList(strict);
    refuse("", "gebruik: lapboard-admin station add NAAM [--port POORT] | station remove NAAM | station list");
    return ExitRefused;
}
