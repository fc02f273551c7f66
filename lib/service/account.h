// account.h - what admission takes from accounting (private to the service layer).
#ifndef TV_LIB_ACCOUNT_H
#define TV_LIB_ACCOUNT_H

#include "tv/service.h"

// True while ORDA_LOGGING is set: access lists, accounting record and log are on.
bool T0loggingOn();

// True when this request is exempt: word 0 names the loopback address and the client
// (T0clientPeer: ORDA_CLIENT_ADDR, else descriptor 0) is local.
bool T0exemptRequest(const AccountingBlock *block);

#endif
