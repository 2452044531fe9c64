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

// The working copies of the two pairing tables, one each for the whole run. A command changes them
// in memory, and only a save brings the change to disk. After a wipe their contents are gone, so
// anything still needed from them has to be looked up before.
StationKeys keys;
PhoneKeys phones;

const char* const NameRule = "een stationsnaam is 1 tot 16 tekens A-Z a-z 0-9 _ -";

// The table; with `replaceOld`, one of the earlier form is started anew
// (its secrets let one station sign as another), and `replaced` says so.
bool loadKeys(bool replaceOld = false, bool* replaced = nullptr) {
    char problem[300];
    bool oldForm = false;
    if (loadStationKeys(StationKeysFileName, keys, problem, sizeof problem, &oldForm)) return true;
    // `replaced` is written without a test for null, so whoever passes replaceOld must pass it
    // too. Only stationAdd() does; the other commands refuse a table of the earlier form. The old
    // file stays on disk until saveKeys() writes over it.
    if (oldForm && replaceOld) {
        *replaced = true;
        return true;
    }
    refuse(StationKeysFileName, problem);
    return false;
}

bool loadPhones() {
    char problem[300];
    if (loadPhoneKeys(PhoneKeysFileName, phones, problem, sizeof problem)) return true;
    refuse(PhoneKeysFileName, problem);
    return false;
}

// Reports its own failure, so a caller only has to return ExitRefused. It leaves the table in
// memory, and wiping it on success and on failure is up to the caller.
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
    // With no address found, this prints one line with the word ADRES to fill in; otherwise the
    // loop prints one ready command per address, up to eight, and the organiser picks the one in
    // the hall's network.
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

// The page's path at the board's station endpoint.
constexpr const char* PhonePagePath = "/telefoon";

// A phone's pairing: a secret it shares with the board alone, in
// kavrol.phones, and the URL that carries it in its fragment, which no
// browser sends: it reaches no server log and no proxy.
int phoneAdd(const std::string& name, const std::string& port, bool strict) {
    // commandStation() has checked the name and the port before this call, so both are printed and
    // put in the URL as they are.
    if (!loadKeys() || !loadPhones()) return ExitRefused;
    // Phones and stations share one set of names, although each has its own file. stationRemove()
    // gets only a name, so the same name in both tables would leave unclear which one is meant.
    if (findStationKey(keys, name.c_str()) != nullptr || findPhoneKey(phones, name.c_str()) != nullptr) {
        wipeStationKeys(keys);
        wipePhoneKeys(phones);
        refuse(name, "is al gekoppeld; een nieuwe code pas na lapboard-admin station remove " + name);
        return ExitRefused;
    }
    // The station table was needed for the name check alone, so its keys leave memory before the
    // rest of the work.
    wipeStationKeys(keys);
    if (phones.count >= MaxPhones) {
        wipePhoneKeys(phones);
        refuse(name, "er zijn al " + std::to_string(MaxPhones) + " telefoons gekoppeld; verwijder er eerst een");
        return ExitRefused;
    }
    // Only a warning: pairing may be done before the race is made.
    if (fileNameFree(StandingsFileName)) warn("", "er is (nog) geen race in deze map: geen kavrol.dat");
    uint8_t secret[PhoneSecretBytes];
    if (!randomBytes(secret, sizeof secret)) {
        wipePhoneKeys(phones);
        refuse("", "geen bron van willekeurige getallen voor de sleutel; niets veranderd");
        return ExitRefused;
    }
    addPhoneKey(phones, name.c_str(), secret, clockMillis());
    // The save comes before anything is shown, so a code on the screen is one the board can find
    // in the file.
    bool saved = savePhoneKeys(PhoneKeysFileName, phones);
    wipePhoneKeys(phones);
    // Two hex digits for each byte and one place for the closing zero.
    char hex[2 * PhoneSecretBytes + 1];
    hexOf(secret, sizeof secret, hex);
    // From here the secret lives on in `hex` alone, which the loop below needs for each URL. Both
    // the failure path and the end of the loop wipe it.
    wipeBytes(secret, sizeof secret);
    if (!saved) {
        wipeBytes(hex, sizeof hex);
        refuse(PhoneKeysFileName, "kan niet geschreven worden; niets veranderd");
        return ExitRefused;
    }
    std::printf("telefoon %s gekoppeld (in %s)\n", name.c_str(), PhoneKeysFileName);
    std::printf("Scan de code met de camera van de telefoon, of open het adres in zijn browser:\n");
    std::string addresses[8];
    int count = localAddresses(addresses, 8, true, true);
    // With no address found, the word ADRES takes the place of one. The loop then still prints one
    // URL to complete by hand, and the test on addresses[0] after it adds the explanation.
    if (count == 0) addresses[count++] = "ADRES";
    std::string shownPort = port.empty() ? "POORT" : port;
    // Each address gets its own URL and picture with the same secret, so whichever one the phone
    // can reach gives the same pairing.
    for (int i = 0; i < count; i++) {
        bool ipv6 = addresses[i].find(':') != std::string::npos;
        std::string url = "http://" + std::string(ipv6 ? "[" : "") + addresses[i] + (ipv6 ? "]" : "") + ":" +
                          shownPort + PhonePagePath + "#" + name + ":" + hex;
        std::printf("  %s\n", url.c_str());
        std::string picture = qrCodeTerminalText(url);
        std::fputs(picture.c_str(), stdout);
        // The URL and its picture both carry the secret, so their bytes are overwritten before the
        // strings give their memory back.
        wipeBytes(&url[0], url.size());
        wipeBytes(&picture[0], picture.size());
    }
    wipeBytes(hex, sizeof hex);
    if (addresses[0] == "ADRES") std::printf("met ADRES het adres van deze laptop in het netwerk van de zaal.\n");
    if (count > 1) std::printf("Kies het adres van deze laptop in het netwerk van de zaal.\n");
    if (port.empty()) std::printf("POORT is de poort van lapboard --stations ADRES:POORT (of geef --port).\n");
    std::printf("Het adres wordt niet nog eens getoond en staat in geen logboek. Kwijt: station remove %s,\n"
                "dan station add %s --phone. Een draaiend scorebord neemt de telefoon vanzelf op.\n",
                name.c_str(), name.c_str());
    // The result is not looked at here. A failed write leaves the stream's error flag set, and
    // main() turns that into a refusal at the end.
    std::fflush(stdout);
    return finish(strict);
}

int stationAdd(const std::string& name, const std::string& port, bool strict) {
    // Checked before anything else, since the messages after this print the name as it is. Here it
    // still goes through shownText().
    if (!validStationName(name.c_str())) {
        refuse("", "\"" + shownText(name) + "\" kan geen station heten: " + NameRule);
        return ExitRefused;
    }
    // The order of the tests matters: std::stoi throws on text without a number and on one too
    // large for an int, so it runs only on one to five digits. "99999" gets that far and fails on
    // 65535, "0" fails on 1, and "12a" never reaches it. An empty port is allowed and is shown as
    // POORT.
    if (!port.empty() && (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
                          std::stoi(port) < 1 || std::stoi(port) > 65535)) {
        refuse("--port", "\"" + shownText(port) + "\" is geen poort (1 tot 65535)");
        return ExitRefused;
    }
    bool replaced = false;
    if (!loadKeys(true, &replaced) || !loadPhones()) return ExitRefused;
    // The answer is kept in a flag so that the phone table can be wiped at once, before the exits
    // below.
    bool phoneOfName = findPhoneKey(phones, name.c_str()) != nullptr;
    wipePhoneKeys(phones);
    if (findStationKey(keys, name.c_str()) != nullptr || phoneOfName) {
        refuse(name, "is al gekoppeld; een nieuwe code pas na lapboard-admin station remove " + name);
        return ExitRefused;
    }
    // Tested before any key is made, so a full table is refused with nothing changed.
    if (keys.count >= MaxStations) {
        refuse(name, "er zijn al " + std::to_string(MaxStations) + " stations gekoppeld; verwijder er eerst een");
        return ExitRefused;
    }
    if (fileNameFree(StandingsFileName)) warn("", "er is (nog) geen race in deze map: geen kavrol.dat");
    // The station trusts the key this directory signs with: the board's, made with the first station.
    static OwnKey board;
    bool tableChanged = false;
    char problem[300];
    // This can itself add to the table, when the board has no signing key yet. tableChanged needs
    // no look afterwards, because the new station makes saveKeys() write the whole table anyway.
    if (!boardSigningKey(keys, board, clockMillis(), tableChanged, problem, sizeof problem)) {
        wipeStationKeys(keys);
        refuse("", std::string(problem) + "; niets veranderd");
        return ExitRefused;
    }
    uint8_t boardKey[StationKeyBytes], pin[BoardPinBytes];
    // `made` carries the result past the wipes, so the board's key and the station's secret key
    // are cleared whether or not a step failed, and one test below handles all failures.
    bool made = ownPublicKey(board, boardKey);
    wipeBytes(&board, sizeof board);
    boardPinOf(boardKey, pin);
    // The station's secret goes into its pairing code alone; the table gets its public key.
    uint8_t seed[StationKeyBytes], publicKey[StationKeyBytes], secretKey[SigningKeyBytes];
    // The && keeps the steps in order: without random bytes no key pair is made from the seed. The
    // pair follows from the seed, so the pairing code needs to carry only that, and the secret key
    // made here can be wiped straight away.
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
    // The code is formed before the result of the save is tested, so that the seed and the table
    // are wiped in one place for both outcomes. After a failed save the code is wiped unseen, as
    // no station could use it.
    formatPairingCode(name.c_str(), seed, pin, code);
    wipeBytes(seed, sizeof seed);
    wipeStationKeys(keys);
    if (!saved) {
        wipeBytes(code, sizeof code);
        return ExitRefused;
    }
    // The picture holds the same secret as the text of the code, so both are wiped once the last
    // line with the code is printed.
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
    // Has to wait until here, because printStationCommand() puts the code in each of its command
    // lines.
    wipeBytes(code, sizeof code);
    wipeBytes(&picture[0], picture.size());
    return finish(strict);
}

int stationRemove(const std::string& name, bool strict) {
    if (!loadKeys() || !loadPhones()) return ExitRefused;
    // The phones are tried first, and the station table comes next only when no phone has the
    // name. When a phone is removed, kavrol.stations is not written at all.
    if (removePhoneKey(phones, name.c_str()) == StationChange::Done) {
        wipeStationKeys(keys);
        bool saved = savePhoneKeys(PhoneKeysFileName, phones);
        wipePhoneKeys(phones);
        if (!saved) {
            refuse(PhoneKeysFileName, "kan niet geschreven worden; niets veranderd");
            return ExitRefused;
        }
        std::printf("telefoon %s verwijderd: het scorebord weigert zijn verzoeken vanaf nu\n", name.c_str());
        return finish(strict);
    }
    wipePhoneKeys(phones);
    if (removeStationKey(keys, name.c_str()) != StationChange::Done) {
        wipeStationKeys(keys);
        // The name was not checked on the way in, unlike with add, so it goes through shownText()
        // here. The messages of success need no such step, as a name found in a table is printed
        // there.
        refuse(shownText(name), "is geen gekoppeld station; zie lapboard-admin station list");
        return ExitRefused;
    }
    // Until this save the station is gone from memory only. When it fails, the file still lists
    // the station and the board goes on accepting it, so no removal is reported.
    bool saved = saveKeys();
    wipeStationKeys(keys);
    if (!saved) return ExitRefused;
    std::printf("station %s verwijderd: het scorebord weigert zijn verzoeken vanaf nu\n", name.c_str());
    return finish(strict);
}

int stationList(bool strict) {
    if (!loadKeys() || !loadPhones()) return ExitRefused;
    // Both tables must be empty for this line; with phones alone the list starts directly with
    // them.
    if (keys.count == 0 && phones.count == 0) std::printf("geen stations gekoppeld\n");
    // The width of 16 is the longest name allowed, which keeps the dates in one column.
    for (int i = 0; i < keys.count; i++)
        std::printf("%-16s  gekoppeld %s\n", keys.stations[i].name,
                    localDateAndTimeText(keys.stations[i].addedMillis).c_str());
    for (int i = 0; i < phones.count; i++)
        std::printf("%-16s  gekoppeld %s  (telefoon)\n", phones.phones[i].name,
                    localDateAndTimeText(phones.phones[i].addedMillis).c_str());
    wipeStationKeys(keys);
    wipePhoneKeys(phones);
    return finish(strict);
}

}  // namespace

int commandStation(const std::vector<std::string>& args, const std::string& port, bool strict) {
    std::vector<std::string> rest;
    bool phone = false;
    // --phone may stand anywhere after "station": "add --phone zaal1" and "add zaal1 --phone" both
    // leave "add" and "zaal1" in `rest`, so the counts below see only the verb and the name.
    for (const std::string& a : args) {
        if (a == "--phone") phone = true;
        else rest.push_back(a);
    }
    std::string verb = rest.empty() ? "" : rest[0];
    if (phone && verb != "add") {
        refuse("--phone", "hoort alleen bij station add");
        return ExitRefused;
    }
    // With --phone but no name, or one word too many, this is skipped. The tests further down then
    // fail on the same count and the call ends at the usage line, so --phone never ends up adding
    // an ordinary station.
    if (phone && rest.size() == 2) {
        if (!validStationName(rest[1].c_str())) {
            refuse("", "\"" + shownText(rest[1]) + "\" kan geen telefoon heten: " + NameRule);
            return ExitRefused;
        }
        // As in stationAdd(), the digits and the length are tested before std::stoi, which would
        // throw on other text.
        if (!port.empty() && (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
                              std::stoi(port) < 1 || std::stoi(port) > 65535)) {
            refuse("--port", "\"" + shownText(port) + "\" is geen poort (1 tot 65535)");
            return ExitRefused;
        }
        return phoneAdd(rest[1], port, strict);
    }
    if (!port.empty() && verb != "add") {
        refuse("--port", "hoort alleen bij station add");
        return ExitRefused;
    }
    // The exact count refuses extra words: "remove a b" gets the usage line instead of removing
    // only "a".
    if ((verb == "add" || verb == "remove") && rest.size() == 2)
        return verb == "add" ? stationAdd(rest[1], port, strict) : stationRemove(rest[1], strict);
    if (verb == "list" && rest.size() == 1) return stationList(strict);
    refuse("", "gebruik: lapboard-admin station add NAAM [--phone] [--port POORT] | station remove NAAM | station list");
    return ExitRefused;
}
