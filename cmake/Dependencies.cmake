# Third-party libraries, all from Debian packages (scripts/setup installs them).
find_package(Threads REQUIRED)

if(WIN32)
  # Header-only Boost and nlohmann/json come from the host through a folder that
  # holds just those two trees, so no other host header can leak into the build.
  set(VELTO_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
  file(MAKE_DIRECTORY ${VELTO_HOST_INCLUDE})
  foreach(tree boost nlohmann)
    if(NOT EXISTS ${VELTO_HOST_INCLUDE}/${tree})
      file(CREATE_LINK /usr/include/${tree} ${VELTO_HOST_INCLUDE}/${tree} SYMBOLIC)
    endif()
  endforeach()
  add_library(velto_thirdparty INTERFACE)
  target_include_directories(velto_thirdparty SYSTEM INTERFACE ${VELTO_HOST_INCLUDE})
  target_compile_definitions(velto_thirdparty INTERFACE BOOST_ALL_NO_LIB)

  # libgpg-error's static build needs Winsock; Asio needs Winsock and mswsock.
  add_library(velto_gcrypt INTERFACE)
  target_link_libraries(velto_gcrypt INTERFACE gcrypt gpg-error ws2_32)

  # The HTTP client: WinHTTP, with crypt32 for checking certificate chains.
  add_library(velto_http INTERFACE)
  target_link_libraries(velto_http INTERFACE winhttp crypt32)
else()
  find_package(Boost 1.74 REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(velto_thirdparty INTERFACE)
  target_link_libraries(velto_thirdparty INTERFACE Boost::headers nlohmann_json::nlohmann_json)
  add_library(velto_gcrypt INTERFACE)
  target_link_libraries(velto_gcrypt INTERFACE PkgConfig::GCRYPT)

  # The HTTP client: libcurl (OpenSSL flavour, the system's CA bundle).
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  add_library(velto_http INTERFACE)
  target_link_libraries(velto_http INTERFACE PkgConfig::CURL)
endif()

if(VELTO_TESTS AND NOT VELTO_FUZZ)
  if(WIN32)
    # Debian ships GoogleTest as sources; build them with the cross compiler.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
  endif()
endif()
