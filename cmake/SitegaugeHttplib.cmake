# cpp-httplib, which the tests' HTTP servers and the benchmarks use, as the
# target PkgConfig::HTTPLIB. On the build machine Debian's package; for a
# cross build (Windows) the single header from its source package, given as
# SITEGAUGE_HTTPLIB_HEADER_DIR, since the package's library is built for Linux.
set(SITEGAUGE_HTTPLIB_HEADER_DIR "" CACHE PATH
    "Folder with a header-only httplib.h for cross builds; empty: the system's cpp-httplib package")
if(SITEGAUGE_HTTPLIB_HEADER_DIR)
  # Copied alone, so the include path brings in nothing else of that folder.
  file(COPY ${SITEGAUGE_HTTPLIB_HEADER_DIR}/httplib.h DESTINATION ${CMAKE_BINARY_DIR}/httplib-include)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  target_include_directories(PkgConfig::HTTPLIB INTERFACE ${CMAKE_BINARY_DIR}/httplib-include)
  if(WIN32)
    target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)
  endif()
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
