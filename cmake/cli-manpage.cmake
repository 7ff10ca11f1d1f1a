# Writes the manual page of vornbd-cli from its own help texts (cmake -P):
#   -DCLI=<vornbd-cli> -DHELP2MAN=<help2man> -DVERSION=<version> -DINCLUDE=<static .h2m>
#   -DWORK=<scratch .h2m> -DOUT=<page>
# The top-level help becomes the usual sections; each subcommand's help (its usage, arguments
# and options) is added as a subsection of COMMANDS, so the page follows the program.

function(runHelp out)
    execute_process(COMMAND ${CLI} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${CLI} ${ARGN} --help failed (${rc}): ${err}")
    endif()
    string(REPLACE "${CLI}" "vornbd-cli" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# roff: backslashes escaped, a line starting with a control character made plain text.
function(roffLines out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

runHelp(top)
# The paragraph after the last blank line is the footer every subcommand repeats.
string(FIND "${top}" "\n\n" lastBreak REVERSE)
string(SUBSTRING "${top}" ${lastBreak} -1 footer)
# The subcommands: the first word of each line of the "Subcommands:" block.
string(REGEX MATCH "\nSubcommands:\n(([ ]+[^\n]*\n)+)" block "${top}")
if(NOT block)
    message(FATAL_ERROR "no subcommand list in the help of ${CLI}")
endif()
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "\n${CMAKE_MATCH_1}")

file(READ "${INCLUDE}" page)
string(APPEND page "\n[COMMANDS]\n")
foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    runHelp(text ${name})
    string(REPLACE "${footer}" "\n" text "${text}")
    # The first line repeats the one-line summary; the rest starts at "Usage:".
    string(FIND "${text}" "Usage:" usage)
    string(SUBSTRING "${text}" 0 ${usage} summary)
    string(SUBSTRING "${text}" ${usage} -1 text)
    string(STRIP "${summary}" summary)
    string(STRIP "${text}" text)
    roffLines(summary "${summary}")
    roffLines(text "${text}")
    string(APPEND page ".SS ${name}\n${summary}\n.PP\n.nf\n${text}\n.fi\n")
endforeach()
file(WRITE "${WORK}" "${page}")

execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
            --name=inspect,\ edit\ and\ export\ VornBD\ configuration\ files
            --section=1 --include=${WORK} --output=${OUT} ${CLI}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed (${rc}): ${err}")
endif()
