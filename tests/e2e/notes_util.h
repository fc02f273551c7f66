// notes_util.h - the listing of the notes tests: a request run through the launch path as the
// gateway runs it (httpgw::RunListing, korvanix for MODIS and pelixond for TMI, the programs
// of this build), each image handed to the caller with its note (nullptr when none came).
#ifndef TESTS_E2E_NOTES_UTIL_H
#define TESTS_E2E_NOTES_UTIL_H

#include <functional>
#include <string>

#include "http_gateway.h"
#include "imagenote.h"

namespace e2e {

inline httpgw::RunEnd
ListWithNotes(const httpgw::Collection &c, const std::string &text, const std::string &workdir,
              const std::function<void(const T0ReplyImage &, const notes::ImageNote *)> &each) {
  httpgw::RunConfig config;
  config.binDir = std::string(TV_BIN_DIR);
  config.routes = {{"MODIS", "korvanix"}, {"TMI", "pelixond"}};
  config.workdir = workdir;
  config.timeoutSeconds = 60;
  return httpgw::RunListing(config, c, text, 0, "",
                            [&](const T0ReplyImage &image, const notes::ImageNote *note) {
                              each(image, note);
                              return true;
                            });
}

} // namespace e2e

#endif
