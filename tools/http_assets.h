// http_assets.h - what orda-http serves besides its JSON, built into the program when it is
// built (tools/http/embed.cmake): the browser page and the world outline. Both texts live for
// the whole run.
#ifndef TV_TOOLS_HTTP_ASSETS_H
#define TV_TOOLS_HTTP_ASSETS_H

namespace http_assets {

// The page served at /ui (tools/http/ui.html).
extern const char kUiHtml[];

// Shorelines of the larger land masses as text: a line starting with '>' begins a segment,
// every other line is "LONGITUDE LATITUDE" in degrees. Made from the GSHHG crude shorelines
// by the Generic Mapping Tools when the build finds them; empty otherwise.
extern const char kWorldOutline[];

} // namespace http_assets

#endif
