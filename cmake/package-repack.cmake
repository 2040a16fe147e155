# Run by CPack after it made a package. CPack's tar.gz and zip hold the files
# in the order the file system lists them and under the building user's
# owner, so two builds on two machines differ; this packs the same staged
# files again in name order, owned by root, dated SOURCE_DATE_EPOCH, with no
# time stamp or extra attributes beyond the file modes. The Debian package
# is made that way by CPack, but the modes of its three ar members follow the
# umask: they are written again as 0644, owned by root and dated
# SOURCE_DATE_EPOCH, as dpkg-deb writes them.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP|DEB)$" OR NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
list(GET CPACK_PACKAGE_FILES 0 package)
get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
get_filename_component(name ${CPACK_TEMPORARY_DIRECTORY} NAME)

# A field of an ar member's header: `text`, padded with spaces to `width`.
function(ar_field out text width)
  string(LENGTH "${text}" length)
  math(EXPR padding "${width} - ${length}")
  string(REPEAT " " ${padding} spaces)
  set(${out} "${${out}}${text}${spaces}" PARENT_SCOPE)
endfunction()

if(CPACK_GENERATOR STREQUAL DEB)
  # The ar archive is plain: a magic line, then for each member a 60-byte
  # text header (name, date, owner, group, octal mode, size, "`" and a line
  # feed) and its bytes, padded to an even size with a line feed. GNU ar's
  # deterministic mode would date the members 0, 1970-01-01; the headers are
  # written here and joined to the members with cat.
  find_program(CAT_PROGRAM cat)
  if(NOT CAT_PROGRAM)
    message(WARNING "cat is missing: the ar member modes of ${package} follow the umask")
    return()
  endif()
  set(headers ${top}/ar-headers)
  file(REMOVE_RECURSE ${headers})
  file(WRITE ${headers}/magic "!<arch>\n")
  file(WRITE ${headers}/padding "\n")
  set(parts ${headers}/magic)
  foreach(member debian-binary control.tar.gz data.tar.gz)
    file(SIZE ${CPACK_TEMPORARY_DIRECTORY}/${member} size)
    set(header)
    ar_field(header ${member} 16)
    ar_field(header ${epoch} 12)
    ar_field(header 0 6)
    ar_field(header 0 6)
    ar_field(header 100644 8)
    ar_field(header ${size} 10)
    file(WRITE ${headers}/${member} "${header}`\n")
    list(APPEND parts ${headers}/${member} ${CPACK_TEMPORARY_DIRECTORY}/${member})
    math(EXPR odd "${size} % 2")
    if(odd)
      list(APPEND parts ${headers}/padding)
    endif()
  endforeach()
  execute_process(COMMAND ${CAT_PROGRAM} ${parts} OUTPUT_FILE ${package}.new RESULT_VARIABLE failed)
elseif(CPACK_GENERATOR STREQUAL TGZ)
  find_program(TAR_PROGRAM tar)
  find_program(GZIP_PROGRAM gzip)
  if(NOT TAR_PROGRAM OR NOT GZIP_PROGRAM)
    message(WARNING "tar or gzip is missing: ${package} is CPack's own, not reproducible")
    return()
  endif()
  execute_process(
    COMMAND ${TAR_PROGRAM} --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
            --mode=a+rX,u+w,go-w --format=gnu -cf - ${name}
    COMMAND ${GZIP_PROGRAM} -9 -n
    WORKING_DIRECTORY ${top} OUTPUT_FILE ${package}.new RESULT_VARIABLE failed)
else()
  # The members sit under the folder the files are staged in, or at the
  # zip's top where CPack is told to leave that folder out.
  set(base ${top})
  if(DEFINED CPACK_INCLUDE_TOPLEVEL_DIRECTORY AND NOT CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
    set(base ${CPACK_TEMPORARY_DIRECTORY})
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${base} ${CPACK_TEMPORARY_DIRECTORY}/*)
  include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
  reproducible_zip(failed ${package}.new ${base} ${epoch} ${files})
  if(failed STREQUAL "zip or touch is missing")
    message(WARNING "zip or touch is missing: ${package} is CPack's own, not reproducible")
    return()
  endif()
endif()
if(failed)
  message(FATAL_ERROR "Repacking ${package} failed: ${failed}")
endif()
file(RENAME ${package}.new ${package})
