/* tv.h - the support library's public API: every family header. */
#ifndef TV_H
#define TV_H

#include "tv/admit.h"
#include "tv/argcmd.h"
#include "tv/argconv.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/attr.h"
#include "tv/base.h"
#include "tv/buf.h"
#include "tv/cache.h"
#include "tv/client.h"
#include "tv/dataset.h"
#include "tv/daytime.h"
#include "tv/filemask.h"
#include "tv/fixroutines.h"
#include "tv/flist.h"
#include "tv/fs.h"
#include "tv/message.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/reply.h"
#include "tv/service.h"
#include "tv/shared.h"
#include "tv/stralloc.h"
#include "tv/strrepl.h"
#include "tv/trace.h"
#include "tv/transport.h"
#include "tv/usercommon.h"
#include "tv/vec.h"

#endif
