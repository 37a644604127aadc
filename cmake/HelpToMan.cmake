# Writes a man page from a program's --help, so that the two never disagree.
#   cmake -DPROGRAM=<path> -DNAME=<name> -DVERSION=<version> -DOUTPUT=<file.1> -P HelpToMan.cmake
# The help is "Usage: NAME SYNOPSIS", description lines, then blocks headed
# "Options:" or "Examples:" and free paragraphs (see tools/CommandLine.cpp).
cmake_policy(VERSION 3.20)
# In a sanitizer build the leak check at exit must not decide about a man page.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${PROGRAM} --help
                OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${rc}")
endif()

# Text as roff: backslashes and dashes taken literally, no line read as a request.
function(roff_escape out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\n$" "" help "${help}")
string(FIND "${help}" "\n" end)
string(SUBSTRING "${help}" 0 ${end} usage)
math(EXPR end "${end} + 1")
string(SUBSTRING "${help}" ${end} -1 rest)
string(REGEX REPLACE "^Usage: ${NAME} " "" synopsis "${usage}")

# NAME: the first sentence of the description (sentences end in ".  ").
string(REGEX MATCH "^[^\n]+(\n[^\n]+)*" summary "${rest}")
string(REPLACE "\n" " " summary "${summary}")
string(REGEX REPLACE "\\.  .*$" "" summary "${summary}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
roff_escape(summary "${summary}")

string(TOUPPER "${NAME}" title)
roff_escape(synopsis "${synopsis}")
set(page ".TH ${title} 1 \"\" \"qtx2mat ${VERSION}\" \"User Commands\"\n.SH NAME\n")
set(section "")   # "" for the description before the first heading
set(first TRUE)
set(gap FALSE)
# One line at a time (help texts hold semicolons, so no CMake lists here).
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    set(line "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" ${end} -1 rest)
  endif()
  roff_escape(text "${line}")
  if(first)
    string(APPEND page "${NAME} \\- ${summary}\n.SH SYNOPSIS\n.B ${NAME}\n${synopsis}\n.SH DESCRIPTION\n.nf\n${text}\n")
    set(first FALSE)
  elseif(line MATCHES "^([A-Z][a-z]+):$")
    string(TOUPPER "${CMAKE_MATCH_1}" section)
    string(APPEND page ".fi\n.SH ${section}\n.nf\n")
    set(gap FALSE)
  elseif(line STREQUAL "")
    set(gap TRUE)
  else()
    if(gap AND (section STREQUAL "OPTIONS" OR section STREQUAL "EXAMPLES"))
      # Free text after the blocks: what the help says about output and exit status.
      set(section NOTES)
      string(APPEND page ".fi\n.SH NOTES\n.nf\n")
    elseif(gap)
      string(APPEND page ".fi\n.PP\n.nf\n")
    endif()
    set(gap FALSE)
    string(APPEND page "${text}\n")
  endif()
endwhile()
string(APPEND page ".fi\n")
file(WRITE ${OUTPUT} "${page}")
