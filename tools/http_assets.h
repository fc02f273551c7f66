// http_assets.h - what orda-http serves besides its JSON, built into the program when it is
// built (tools/http/embed.cmake): the browser page, its map library and the world outline. The
// texts live for the whole run.
#ifndef TV_TOOLS_HTTP_ASSETS_H
#define TV_TOOLS_HTTP_ASSETS_H

namespace http_assets {

// The page served at /ui (tools/http/ui.html).
extern const char kUiHtml[];

// The map library of the page, Leaflet (served at /ui/leaflet.js and /ui/leaflet.css), as
// the npm registry gives the version web/package-lock.json pins. Empty texts when the build
// did not find it (scripts/bootstrap --test installs it): the page then says so.
extern const char kLeafletJs[];
extern const char kLeafletCss[];

// Shorelines of the larger land masses as text: a line starting with '>' begins a segment,
// every other line is "LONGITUDE LATITUDE" in degrees. Made from the GSHHG crude shorelines
// by the Generic Mapping Tools when the build finds them; empty otherwise.
extern const char kWorldOutline[];

} // namespace http_assets

#endif
