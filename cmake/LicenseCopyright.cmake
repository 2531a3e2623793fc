# QUIMBALET_COPYRIGHT: the copyright line of the licence (LICENSE), the one place it is written,
# and QUIMBALET_COPYRIGHT_RC, the same as a resource script's string: every program's version
# information ("LegalCopyright") is made from it. Included where a program's resources are.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QUIMBALET_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT QUIMBALET_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no line starting with \"Copyright \"")
endif()
# As a resource script's string: a quote is written twice.
string(REPLACE "\"" "\"\"" QUIMBALET_COPYRIGHT_RC "${QUIMBALET_COPYRIGHT}")
# A new licence configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
