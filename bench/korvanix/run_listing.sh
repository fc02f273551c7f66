#!/usr/bin/env bash
# Times a full korvanix listing ("MODIS L1B ALL") over a store of fixture granules against
# korvanix-hdf-baseline, which makes only the HDF4 calls the listing needs, on the same files.
#
#   bench/korvanix/run_listing.sh [BUILD_DIR] [GRANULES] [ROUNDS]
#
# BUILD_DIR (default build/bench-korvanix) is configured as a Release build without
# sanitizers when it does not exist yet; only the three programs needed are built.
# Prints the best wall time of each side over ROUNDS runs (default 5) and their ratio.
set -euo pipefail
LISTING_SERVER=korvanix LISTING_FIXTURE=modis-fixture LISTING_BASELINE=korvanix-hdf-baseline \
  LISTING_EXT=hdf LISTING_TABLE="N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS" \
  LISTING_REQUEST="MODIS L1B ALL" LISTING_UNIT=granules LISTING_BASE_LABEL=hdf-only \
  exec "$(dirname "$0")/../listing.sh" "$@"
