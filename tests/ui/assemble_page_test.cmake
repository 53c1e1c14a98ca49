# cmake/AssemblePage.cmake puts a page together byte for byte, and refuses a missing
# part, an unknown marker, a part that names another part and a part without a final
# line feed, naming what is wrong. Run as
#   cmake -DASSEMBLER=<AssemblePage.cmake> -DFIXTURES=<tests/ui/assemble> -DWORK=<scratch folder> -P assemble_page_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The fixture page against its hand-written result: markers of all three forms (style
# sheet, markup, script) replaced, semicolons, brackets, backslashes, "${...}", comments
# and UTF-8 kept as they are.
execute_process(COMMAND ${CMAKE_COMMAND} -DPAGE=${FIXTURES}/page.html -DOUTPUT=${WORK}/out/page.html -P ${ASSEMBLER}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fixture page was refused: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/out/page.html ${FIXTURES}/expected.html RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  file(READ ${WORK}/out/page.html got)
  message(FATAL_ERROR "the assembled fixture differs from expected.html:\n${got}")
endif()

# expect_refused(<case> <page text> <message pattern>): a page in a folder of its own
# beside copies of the fixture parts must stop the assembler with that message.
function(expect_refused case text pattern)
  set(dir ${WORK}/${case})
  file(MAKE_DIRECTORY ${dir})
  file(COPY ${FIXTURES}/a.css ${FIXTURES}/b.js DESTINATION ${dir})
  file(WRITE ${dir}/page.html "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DPAGE=${dir}/page.html -DOUTPUT=${dir}/out/page.html -P ${ASSEMBLER}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${case}: the assembler accepted the page")
  endif()
  # CMake wraps long messages at blanks: compare with every run of blanks as one space.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "${case}: the message does not match '${pattern}':\n${err}")
  endif()
  if(EXISTS ${dir}/out/page.html)
    message(FATAL_ERROR "${case}: a page was written all the same")
  endif()
  message(STATUS "${case}: refused as expected")
endfunction()

expect_refused(missing "<script>\n// @include b.js\n// @include gone.js\n</script>\n"
  "page.html:3: the part gone.js is missing")
expect_refused(unknown_form "<style>\n/* @include b.js */\n</style>\n"
  "page.html:2: unknown include marker: /\\* @include b.js \\*/")
expect_refused(not_alone "<script>\nvar x = 1; // @include b.js\n</script>\n"
  "page.html:2: unknown include marker")
file(WRITE ${WORK}/nested/c.js "// @include b.js\n")
expect_refused(nested "<script>\n// @include c.js\n</script>\n"
  "c.js: a part may not include another part")
file(WRITE ${WORK}/no_feed/c.js "var c = 1;")
expect_refused(no_feed "<script>\n// @include c.js\n</script>\n"
  "c.js: a part must end with a line feed")
