# Writes OUT, the definition of the tool's version and the source revision it
# is built from, at every build; the file changes (and the tool is relinked)
# only when the revision does. Outside a git checkout the revision is
# "unknown".
# A source tree unpacked inside some other checkout is not that checkout.
execute_process(COMMAND git -C "${SRC}" rev-parse --show-toplevel
                OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
set(revision "unknown")
if(rc EQUAL 0)
  file(REAL_PATH "${SRC}" src_real)
  file(REAL_PATH "${top}" top_real)
  if(src_real STREQUAL top_real)
    execute_process(COMMAND git -C "${SRC}" describe --always --dirty --abbrev=12
                    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT described STREQUAL "")
      set(revision "${described}")
    endif()
  endif()
endif()
set(text "// Generated at build time by cmake/revision.cmake.\n#include \"version.h\"\n\nconst char kKelvoVersion[] = \"${VERSION}\";\nconst char kKelvoRevision[] = \"${revision}\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
