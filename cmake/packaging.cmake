# The packages `cpack` makes in a build folder: linklist-VERSION-Windows.zip
# for Windows; linklist-VERSION-Linux.tar.gz and, where dpkg is there to name
# the architecture, a Debian package for Linux.
set(LINKLIST_MAINTAINER "The linklist developers <linklist@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_VENDOR "The linklist developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_FILE_NAME linklist-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The zip holds its files at its top, in no folder of its own: Explorer's
  # Extract All proposes a folder named after the zip and puts them straight
  # in it, or in the folder the user picks instead.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ)
  find_program(DPKG_PROGRAM dpkg)
  if(DPKG_PROGRAM)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LINKLIST_MAINTAINER})
# The binary is static: no dependencies at all.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PACKAGE_DESCRIPTION
    "linklist appends one line, the shortcut's name, a comma and its address,\n"
    "to out.txt in the current folder for every Internet Shortcut (.url) file\n"
    "it is given that holds an address. It prints nothing, takes no options\n"
    "and always exits with status 0.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})

# Two builds of one commit give byte-identical packages: see the scripts.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-prepare.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-repack.cmake)
set(CPACK_LINKLIST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
