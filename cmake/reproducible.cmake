# What makes a package the same bytes at every build of a commit, for the
# scripts that make packages (package-prepare.cmake, package-repack.cmake,
# test-package-make.cmake).

# Sets SOURCE_DATE_EPOCH in the environment, unless it is set already, to the time
# of the commit SOURCE is at, which every member of a package is dated by.
function(set_source_date_epoch source)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
  endif()
  execute_process(COMMAND git -C ${source} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  else()
    message(WARNING "No commit time for ${source} and no SOURCE_DATE_EPOCH: "
                    "the packages carry today's times and another build will differ")
  endif()
endfunction()

# reproducible_zip(RESULT ZIP BASE EPOCH FILE...): zips the files named,
# relative to the folder BASE, at the zip's top, in name order, dated EPOCH
# (seconds since 1970) as UTC, with no extra attributes beyond their modes:
# two builds of a commit give the same bytes. RESULT is empty once ZIP is
# made, else says why it is not.
function(reproducible_zip result zip base epoch)
  find_program(ZIP_PROGRAM zip)
  find_program(TOUCH_PROGRAM touch)
  if(NOT ZIP_PROGRAM OR NOT TOUCH_PROGRAM)
    set(${result} "zip or touch is missing" PARENT_SCOPE)
    return()
  endif()
  set(files ${ARGN})
  list(SORT files)
  execute_process(COMMAND ${TOUCH_PROGRAM} -d @${epoch} ${files} WORKING_DIRECTORY ${base})
  # A zip holds local times: make them those of UTC.
  set(ENV{TZ} UTC0)
  file(REMOVE ${zip})
  execute_process(COMMAND ${ZIP_PROGRAM} -X -D -9 -q ${zip} ${files}
                  WORKING_DIRECTORY ${base} RESULT_VARIABLE failed)
  if(failed)
    set(${result} "zip failed: ${failed}" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()
