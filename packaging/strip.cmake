# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged files before it packs them: strips the programs
# as Debian's own packaging does, which takes the symbols and debug
# information and also the compiler's .comment and .note sections.
file(GLOB programs ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*)
foreach(program IN LISTS programs)
  file(READ ${program} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")  # ELF
    continue()
  endif()
  execute_process(
    COMMAND ${CPACK_PELK_STRIP} --remove-section=.comment --remove-section=.note ${program}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()
