// The update server's whole interface written out as plain files, with an nginx site
// that serves them, so that any web server, cache or CDN can stand in for
// kestrum-update-server.
//
// OUT/htdocs/     firmware/ and bootmedia/ files, manifest and manifest.sig, as served
// OUT/answers/    fum/NNNNNN.xml: the firmware information answer of one folder and name
//                 (each release's folder, and "latest"); flood/NNNNNN.listing: the
//                 encrypted listing of one folder. Numbered, so no name can collide
// OUT/nginx.conf  an http-level include: the maps from the query keys the answers
//                 depend on (d and f; d) to those files, and the server block
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kserver {

struct StaticSite {
    std::string listen = "80";   // nginx listen parameter: port or address:port
    std::string serverName = "_";
};

struct StaticReport {
    std::size_t files = 0;      // copied under htdocs/
    std::size_t answers = 0;    // firmware information answers
    std::size_t listings = 0;   // folder listings
    std::vector<std::string> skipped;  // what nginx could not serve the same way, and why
};

// Writes root's content into out, which must not exist yet or be an empty directory
// (nothing there is followed or replaced). False with a reason on any failure.
bool writeStaticContent(const std::string& root, const std::string& out, const StaticSite& site,
                        StaticReport* report, std::string* error);

}  // namespace kserver
