// The exporters: the standings as CSV and as a self-contained HTML page.
#include "admin/exports.h"

#include <cstdio>

#include "admin/admin_messages.h"
#include "race/lap_registration.h"

namespace {

bool hasFastest(const Group& g) { return g.fastestLap != NoFastestLap; }
bool hasSlowest(const Group& g) { return g.slowestLap != 0; }
bool hasAverage(const Group& g) { return g.lastLapMark != 0 && g.laps != 0; }

std::string fastestText(const Group& g) { return hasFastest(g) ? minutesAndSeconds(g.fastestLap) : ""; }
std::string slowestText(const Group& g) { return hasSlowest(g) ? minutesAndSeconds(g.slowestLap) : ""; }
std::string averageText(const Group& g) { return hasAverage(g) ? minutesAndSeconds(averageLap(g)) : ""; }

std::string htmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::vector<Standing> standingsInOrder() {
    sortStandings();
    std::vector<Standing> rows;
    for (int i = 0; i <= groupTable.lastGroup; i++) rows.push_back({i + 1, &groupTable.groups[i]});
    return rows;
}

std::string minutesAndSeconds(int64_t seconds) {
    char text[32];
    int64_t s = seconds < 0 ? -seconds : seconds;
    std::snprintf(text, sizeof text, "%s%lld:%02lld", seconds < 0 ? "-" : "", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return text;
}

std::string csvValue(const std::string& text) {
    std::string field = text;
    if (!field.empty() && std::string("=+-@\t\r").find(field[0]) != std::string::npos) field = "'" + field;
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string exportCsv() {
    std::string out = "plaats,naam,ronden,snelste,traagste,gemiddeld\n";
    for (const Standing& s : standingsInOrder()) {
        const Group& g = *s.group;
        out += std::to_string(s.place) + "," + csvValue(utf8Of(g.name)) + "," + std::to_string(g.laps) + "," +
               fastestText(g) + "," + slowestText(g) + "," + averageText(g) + "\n";
    }
    return out;
}

std::string exportHtml() {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"nl\">\n<head>\n<meta charset=\"utf-8\">\n<title>Stand</title>\n<style>\n"
        "body { font-family: sans-serif; background: #000; color: #5f5; margin: 2em; }\n"
        "h1 { color: #f5f; }\ntable { border-collapse: collapse; }\n"
        "th, td { padding: 0.2em 0.8em; text-align: right; }\nth { color: #f5f; }\n"
        "td.naam, th.naam { text-align: left; }\ntd { color: #5ff; }\ntd.naam { color: #5f5; }\n"
        "</style>\n</head>\n<body>\n<h1>Stand</h1>\n<table>\n<thead><tr><th>Plaats</th><th class=\"naam\">Naam"
        "</th><th>Ronden</th><th>Snelste</th><th>Traagste</th><th>Gemiddeld</th></tr></thead>\n<tbody>\n";
    for (const Standing& s : standingsInOrder()) {
        const Group& g = *s.group;
        out += "<tr><td>" + std::to_string(s.place) + "</td><td class=\"naam\">" + htmlEscaped(utf8Of(g.name)) +
               "</td><td>" + std::to_string(g.laps) + "</td><td>" + fastestText(g) + "</td><td>" + slowestText(g) +
               "</td><td>" + averageText(g) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</body>\n</html>\n";
    return out;
}
