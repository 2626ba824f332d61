// Catalog file of the update server and the firmware information answer.
#include "server/lib/Catalog.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "common/atomic_file.h"
#include "common/utf8.h"

namespace kserver {

// Finds and records releases in memory, converts the whole catalog to and from a JSON file, and
// renders one release as XML. List order carries meaning: the last entry of a target answers for
// the folder name "latest", and loading and saving both keep the order. An added release reaches
// the disk when saveCatalog next writes the catalog, so a caller loads, adds and then saves.
const Release* Catalog::find(const std::string& target, const std::string& dir) const {
    auto it = targets.find(target);
    if (it == targets.end() || it->second.empty()) return nullptr;
    // Points into the target's vector, so a later add for that target may invalidate it.
    if (dir == "latest") return &it->second.back();
    for (const Release& r : it->second)
        if (r.dir == dir) return &r;
    return nullptr;
}

void Catalog::add(const std::string& target, const Release& release) {
    auto& list = targets[target];
    for (Release& r : list) {
        if (r.dir == release.dir) {
            // Replaces in place, so the position stays: with folders A and B listed, adding A
            // again leaves B the latest.
            r = release;
            return;
        }
    }
    list.push_back(release);
}

bool loadCatalog(const std::string& path, Catalog* out, std::string* error) {
    out->targets.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    try {
        nlohmann::json j = nlohmann::json::parse(in);
        for (const auto& [name, releases] : j.at("targets").items()) {
            for (const auto& r : releases) {
                Release rel;
                rel.ver = r.at("ver").get<std::string>();
                rel.dir = r.at("dir").get<std::string>();
                if (r.contains("is_d")) rel.isD = r.at("is_d").get<std::string>();
                if (r.contains("is_i")) rel.isI = r.at("is_i").get<std::string>();
                out->targets[name].push_back(rel);
            }
        }
    } catch (const std::exception& e) {
        if (error) *error = path + ": " + e.what();
        // Drops the targets read before the error, so a failed load leaves no partial catalog.
        out->targets.clear();
        return false;
    }
    return true;
}

bool saveCatalog(const std::string& path, const Catalog& catalog, std::string* error) {
    nlohmann::json targets = nlohmann::json::object();
    for (const auto& [name, releases] : catalog.targets) {
        nlohmann::json list = nlohmann::json::array();
        for (const Release& r : releases) {
            // Names the server puts in its documents are text: bytes that are not UTF-8
            // are refused here rather than written in some altered form.
            std::vector<const std::string*> texts = {&name, &r.ver, &r.dir};
            if (r.isD) texts.push_back(&*r.isD);
            if (r.isI) texts.push_back(&*r.isI);
            for (const std::string* t : texts)
                if (!kutf8::valid(*t)) {
                    if (error) *error = path + ": '" + kutf8::replaced(*t) + "' is not UTF-8 text";
                    return false;
                }
            nlohmann::json o = {{"ver", r.ver}, {"dir", r.dir}};
            if (r.isD) o["is_d"] = *r.isD;
            if (r.isI) o["is_i"] = *r.isI;
            list.push_back(o);
        }
        targets[name] = list;
    }
    // The content tool runs as root beside the served tree: no fixed temporary name.
    return kfile::writeFileAtomically(path, nlohmann::json{{"targets", targets}}.dump(2) + "\n", 0644, error);
}

namespace {

// Looks at each input character once, so the ampersand of an inserted entity isn't escaped again.
std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string firmwareInfoXml(const Release& r) {
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fwinfo>\n"
      << "  <ver>" << xmlEscaped(r.ver) << "</ver>\n"
      << "  <dir>" << xmlEscaped(r.dir) << "</dir>\n";
    // A text that is set but empty still gives an element; an unset one gives none.
    if (r.isD) x << "  <is_d>" << xmlEscaped(*r.isD) << "</is_d>\n";
    if (r.isI) x << "  <is_i>" << xmlEscaped(*r.isI) << "</is_i>\n";
    x << "</fwinfo>\n";
    return x.str();
}

}  // namespace kserver
