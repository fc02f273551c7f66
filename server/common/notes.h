// notes.h - the notes channel: what a server tells the launcher that started it and that the
// reply cannot carry (the file behind each image, its outline), on a channel of its own that
// never reaches the client. The launcher that wants notes hands the server one end of a local
// stream socket pair and names its descriptor in ORDA_NOTES_FD; the launch path removes an
// inherited value always. The server writes to it only when the descriptor is a local
// (AF_UNIX) stream socket that is not the connection on descriptors 0, 1 and 2: a value that
// names anything else is ignored, so no note can reach a client whatever the environment says.
//
// A note is one line of text: "image POSITION PATH COUNT LON LAT ..." for an image, written
// before the image is sent (so a launcher that reads what is waiting on the channel before it
// decodes the reply finds the note of every image it decodes). PATH is the file's path with
// every byte outside '!'..'~' and every '%' written as %XX; the COUNT points are the outline
// (footprint.h). Writes block (the launcher reads the channel beside the reply); a channel the
// launcher closed is given up silently. The channel itself is the library's (tv/diag.h), which
// also says there why a request found nothing or failed ("diag KIND TEXT" lines).
#ifndef SERVER_COMMON_NOTES_H
#define SERVER_COMMON_NOTES_H

#include <cstdint>

#include "footprint.h"
#include "tv/diag.h"

// The variable that names the notes channel's descriptor (the library checks it: tv/diag.h).
constexpr const char *kNotesVariable = TV_NOTES_VARIABLE;

// Writes the note of an image about to be sent: its position, its file's path and its outline
// (nullptr or count 0: none). Nothing when there is no channel.
void NoteImage(int32_t position, const char *path, const Outline *outline);

#endif
