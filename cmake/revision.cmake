# Writes OUT, the definition of the tool's version and the source revision it
# is built from, at every build; the file changes (and the tool is relinked)
# only when the revision does. Outside a git checkout the revision is
# "unknown".
execute_process(COMMAND git -C "${SRC}" describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR revision STREQUAL "")
  set(revision "unknown")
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
