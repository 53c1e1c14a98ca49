# A release build is reproducible: the same commit built in any folder, at any time,
# gives the same bytes (scripts/package --twice checks it).
#
#   - No build path in the output: source and build folders are mapped to "." and
#     "build" in everything the compiler records (__FILE__, debug information).
#   - No time: the linker takes the PE time stamp from SOURCE_DATE_EPOCH, which the
#     link step is given from VELTO_SOURCE_DATE_EPOCH (the commit's time) whatever
#     the environment of the build says.
#   - Archives record no time, owner or mode (ar D, ranlib -D).
#   - Nothing random: the pages are assembled byte for byte and the embedded image
#     is the built (or signed) program as it is.
#
# Development builds are left as they are, so their compiler commands stay the same
# in every folder and ccache keeps working across them.
if(NOT VELTO_RELEASE)
  return()
endif()

# C and C++ only: the resource compiler takes no such option.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
  # Checked before the source folder (GCC tries the last mapping first), so that a
  # build folder inside the source tree becomes "build" rather than "./build/...".
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")

foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VELTO_SOURCE_DATE_EPOCH})
endforeach()
