# The two data libraries the servers link, as imported targets:
#   tv_hdf4   - HDF4's SD interface built without its own netCDF layer
#   tv_netcdf - netCDF-C
# HDF4's headers and netcdf.h share an include guard, so no target may carry both.
find_path(TV_HDF4_INCLUDE_DIR mfhdf.h PATHS /usr/include/hdf NO_DEFAULT_PATH)
find_library(TV_HDF4_MFHDF_LIB mfhdfalt)
find_library(TV_HDF4_DF_LIB dfalt)
if(TV_HDF4_INCLUDE_DIR AND TV_HDF4_MFHDF_LIB AND TV_HDF4_DF_LIB)
  add_library(tv_hdf4 INTERFACE IMPORTED)
  target_include_directories(tv_hdf4 SYSTEM INTERFACE ${TV_HDF4_INCLUDE_DIR})
  target_link_libraries(tv_hdf4 INTERFACE ${TV_HDF4_MFHDF_LIB} ${TV_HDF4_DF_LIB})
else()
  message(WARNING "HDF4 (libhdf4-alt-dev) not found: the MODIS server is not built")
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TV_NETCDF IMPORTED_TARGET netcdf)
endif()
if(TARGET PkgConfig::TV_NETCDF)
  add_library(tv_netcdf INTERFACE IMPORTED)
  target_link_libraries(tv_netcdf INTERFACE PkgConfig::TV_NETCDF)
else()
  message(WARNING "netCDF-C (libnetcdf-dev) not found: the TMI server is not built")
endif()
