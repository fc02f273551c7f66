#!/usr/bin/env bash
# Times a full pelixond listing ("TMI STORE ALL") over a store of fixture files against
# pelixond-nc-baseline, which makes only the netCDF calls the listing needs, on the same files.
#
#   bench/pelixond/run_listing.sh [BUILD_DIR] [FILES] [ROUNDS]
#
# BUILD_DIR (default build/bench-pelixond) is configured as a Release build without
# sanitizers when it does not exist yet; only the three programs needed are built.
# Prints the best wall time of each side over ROUNDS runs (default 5) and their ratio.
set -euo pipefail
LISTING_SERVER=pelixond LISTING_FIXTURE=tmi-fixture LISTING_BASELINE=pelixond-nc-baseline \
  LISTING_EXT=nc LISTING_TABLE="N1=TMI,N2=STORE,TYPE=IMAGE,K=TMI" \
  LISTING_REQUEST="TMI STORE ALL" LISTING_UNIT=files LISTING_BASE_LABEL=netcdf-only \
  exec "$(dirname "$0")/../listing.sh" "$@"
