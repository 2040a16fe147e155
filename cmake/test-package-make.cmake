# Makes the test package of a Windows build (see test-package.cmake): the
# files named after the script, each at the zip's top, packed as the tool's
# zip is, in name order and dated by the commit SOURCE is at.
#   cmake -D SOURCE=DIR -D ZIP=FILE -D STAGE=DIR -P test-package-make.cmake FILE...
include(${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set(files)
set(first 0)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(first GREATER 0 AND i GREATER_EQUAL first)
    list(APPEND files "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first "${i} + 2")
  endif()
endforeach()

# The files staged under their own names, with the same modes whatever the
# umask: the programs and the command 0755, the texts 0644.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(names)
foreach(file IN LISTS files)
  get_filename_component(name ${file} NAME)
  if(name MATCHES "\\.(exe|cmd)$")
    set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(COPY ${file} DESTINATION ${STAGE} FILE_PERMISSIONS ${mode})
  list(APPEND names ${name})
endforeach()

set_source_date_epoch(${SOURCE})
set(reason "SOURCE_DATE_EPOCH is not set")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  reproducible_zip(reason ${ZIP} ${STAGE} $ENV{SOURCE_DATE_EPOCH} ${names})
endif()
if(NOT reason STREQUAL "")
  message(WARNING "${reason}: ${ZIP} is not reproducible")
  file(REMOVE ${ZIP})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${names}
                  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Making ${ZIP} failed: ${failed}")
  endif()
endif()
