# Puts one page of the user interface together from its source and the parts it
# names, so that the program still serves one self-contained document:
#
#   cmake -DPAGE=<page source> -DOUTPUT=<assembled page> -P cmake/AssemblePage.cmake
#
# A line of the source that is exactly one of
#
#   /* @include <name>.css */      (inside the <style> element)
#   // @include <name>.js          (inside the <script> element)
#   <!-- @include <name>.html -->  (in the markup)
#
# (leading blanks allowed) is replaced, line feed and all, by the bytes of the part
# <name> in the source's own folder. Every other byte is copied as it is. A line that
# mentions @include in any other form, a part that is missing, a part that names
# another part, or a part that does not end with a line feed stops the build with a
# message that names the page, the line and the part.
cmake_minimum_required(VERSION 3.25)

if(NOT PAGE OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DPAGE=<page source> -DOUTPUT=<assembled page> -P AssemblePage.cmake")
endif()
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "page source ${PAGE} not found")
endif()
get_filename_component(parts_dir "${PAGE}" DIRECTORY)

# Number of line feeds in <text>.
function(count_lines text out)
  string(REGEX REPLACE "[^\n]+" "" feeds "${text}")
  string(LENGTH "${feeds}" n)
  set(${out} ${n} PARENT_SCOPE)
endfunction()

file(READ "${PAGE}" rest)
set(assembled "")
set(line_no 1)
while(TRUE)
  string(FIND "${rest}" "@include" at)
  if(at EQUAL -1)
    break()
  endif()
  # The whole line that holds the marker: from the line feed before it to the one after.
  string(SUBSTRING "${rest}" 0 ${at} head)
  string(FIND "${head}" "\n" start REVERSE)
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${rest}" 0 ${start} before)
  string(SUBSTRING "${rest}" ${start} -1 rest)
  count_lines("${before}" feeds)
  math(EXPR line_no "${line_no} + ${feeds}")
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    string(LENGTH "${rest}" end)
    set(after_line "")
  else()
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${rest}" ${next} -1 after_line)
  endif()
  string(SUBSTRING "${rest}" 0 ${end} marker)

  set(name "")
  if(marker MATCHES "^[ \t]*/\\* @include ([A-Za-z0-9_-]+\\.css) \\*/$")
    set(name "${CMAKE_MATCH_1}")
  elseif(marker MATCHES "^[ \t]*// @include ([A-Za-z0-9_-]+\\.js)$")
    set(name "${CMAKE_MATCH_1}")
  elseif(marker MATCHES "^[ \t]*<!-- @include ([A-Za-z0-9_-]+\\.html) -->$")
    set(name "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${PAGE}:${line_no}: unknown include marker: ${marker}\n"
      "A marker is a line of its own: /* @include <name>.css */ in the style sheet, // @include <name>.js in the script "
      "or <!-- @include <name>.html --> in the markup.")
  endif()
  set(part "${parts_dir}/${name}")
  if(NOT EXISTS "${part}" OR IS_DIRECTORY "${part}")
    message(FATAL_ERROR "${PAGE}:${line_no}: the part ${name} is missing (looked for ${part})")
  endif()
  file(READ "${part}" bytes)
  string(FIND "${bytes}" "@include" nested)
  if(NOT nested EQUAL -1)
    message(FATAL_ERROR "${part}: a part may not include another part (${PAGE}:${line_no} includes it)")
  endif()
  string(LENGTH "${bytes}" size)
  if(size GREATER 0)
    math(EXPR last "${size} - 1")
    string(SUBSTRING "${bytes}" ${last} 1 final)
  endif()
  if(size EQUAL 0 OR NOT final STREQUAL "\n")
    message(FATAL_ERROR "${part}: a part must end with a line feed (${PAGE}:${line_no} includes it)")
  endif()

  string(APPEND assembled "${before}${bytes}")
  set(rest "${after_line}")
  math(EXPR line_no "${line_no} + 1")
endwhile()
string(APPEND assembled "${rest}")

# Written under a temporary name and then moved, so an interrupted build never leaves
# half a page behind to be embedded.
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUTPUT}.tmp" "${assembled}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
