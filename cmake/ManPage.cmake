# One program's manual page, made from what it answers to --help and
# --version: run as `cmake -DPROGRAM=path -DNAME=name -DOUT=file.1.gz -P
# ManPage.cmake` at build time (packaging/CMakeLists.txt). The page holds a
# NAME line (the first sentence of the help after its usage lines), the help
# itself as the DESCRIPTION, unfilled, and the version; it is written
# gzipped (gzip -9n, so that the same build gives the same bytes). Fails the
# build when the program does not answer.
foreach(var PROGRAM NAME OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake needs -D${var}=")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE help_status)
execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE version RESULT_VARIABLE version_status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT help_status EQUAL 0 OR NOT version_status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} does not answer --help and --version")
endif()
string(REGEX REPLACE "\n.*" "" version "${version}")

# The summary: the first sentence after the usage lines.
string(REPLACE "\n" ";" lines "${help}")
set(description "")
set(in_usage TRUE)
foreach(line IN LISTS lines)
  if(in_usage AND (line MATCHES "^usage:" OR line MATCHES "^       "))
    continue()
  endif()
  set(in_usage FALSE)
  string(STRIP "${line}" line)
  string(APPEND description " ${line}")
  if(description MATCHES "\\.( |$)")
    break()
  endif()
endforeach()
string(STRIP "${description}" description)
string(REGEX REPLACE "\\.( .*)?$" "" description "${description}")
if(description STREQUAL "")
  set(description "part of the Lorvane worker")
endif()

# roff: backslashes written as \e, minus signs as \-, and a line that begins
# with a dot or a quote kept as text.
function(roff_text in out)
  string(REPLACE "\\" "\\e" text "${in}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
roff_text("${description}" description)
roff_text("${help}" body)
roff_text("${version}" version_text)
string(TOUPPER "${NAME}" title)

set(page ".TH ${title} 1 \"\" \"${version_text}\" \"Lorvane worker\"
.SH NAME
${NAME} \\- ${description}
.SH DESCRIPTION
.nf
${body}.fi
.SH VERSION
${version_text}
.SH SEE ALSO
The README in /usr/share/doc/lorvane\\-worker/.
")
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
string(REGEX REPLACE "\\.gz$" "" plain "${OUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9n -c "${plain}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${OUT}")
endif()
