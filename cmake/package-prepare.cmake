# Run by CPack on the staged files, before it packs them. Packages are dated
# by the commit they are made from (SOURCE_DATE_EPOCH, unless it is set
# already): CPack gives that time to every member of a Debian package and of
# its archives, and package-repack.cmake does the same.
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set_source_date_epoch(${CPACK_LINKLIST_SOURCE_DIR})

# The Debian package alone carries lintian's notes on its static binary.
# (file(INSTALL) would put it under DESTDIR, which CPack sets to that folder.)
if(CPACK_GENERATOR STREQUAL DEB)
  set(destdir $ENV{DESTDIR})
  unset(ENV{DESTDIR})
  file(INSTALL ${CPACK_LINKLIST_SOURCE_DIR}/packaging/debian/linklist.lintian-overrides
       DESTINATION ${CPACK_TEMPORARY_DIRECTORY}/usr/share/lintian/overrides
       RENAME linklist FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(ENV{DESTDIR} ${destdir})
endif()

# Folders get the same mode whatever the umask; install() has set the files'.
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(entry ${CPACK_TEMPORARY_DIRECTORY} ${entries})
  if(IS_DIRECTORY ${entry} AND NOT IS_SYMLINK ${entry})
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
