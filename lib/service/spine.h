// spine.h - what start-up hands to completion (private to the service layer).
#ifndef TV_LIB_SERVICE_SPINE_H
#define TV_LIB_SERVICE_SPINE_H

#include "tv/service.h"

// Registers block as the request's: from now on a failed transfer to the client still writes
// its accounting record (-1010 "Transfer to the client failed", word 40 the bytes really sent);
// completion takes it back. A null block registers none.
void T0serviceBegin(AccountingBlock *block);

// Words 10-39 <- the first 120 characters of the request's record text (see
// T0sxSetRequestWords), the rest of the field filled with pad. Nothing for a null block.
void T0servicePutRequest(AccountingBlock *block, const char *request, char pad);

// The bytes T0sxhold holds, for the deadline's backstop (a signal handler): their number, with
// *bytes pointing at them; 0 when none are held or a write of them is under way (what of it
// reached the client is not known then).
int T0sxheldBytes(const unsigned char **bytes);

#endif
