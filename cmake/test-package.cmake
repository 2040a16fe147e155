# The test package of a Windows build, linklist-VERSION-Windows-tests.zip,
# made by the target test_package: what a Windows machine with no compiler
# needs to run the tests with one command. At its top: every test program
# (LINKLIST_NATIVE_TEST_PROGRAMS), the tests' helper, this build's
# linklist.exe, byte for byte the one the tool's zip holds, run-tests.cmd,
# which runs every program against it (or against the linklist.exe it is
# given) and writes a JUnit report, and the licences of the tool and of
# GoogleTest and, with MinGW-w64, winpthreads, which every test program
# holds. Included by tests/CMakeLists.txt
# in a Windows build, once the test programs are made.
set(LINKLIST_GOOGLETEST_LICENSE /usr/share/doc/googletest/copyright CACHE FILEPATH
    "GoogleTest's licence, which the test package gives (Debian's copyright file of package googletest)")

set(test_package ${PROJECT_BINARY_DIR}/linklist-${PROJECT_VERSION}-Windows-tests.zip)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows-tests/run-tests.cmd run-tests.cmd
               @ONLY NEWLINE_STYLE CRLF)
set(test_package_files $<TARGET_FILE:linklist> $<TARGET_FILE:windows_helper>
    ${CMAKE_CURRENT_BINARY_DIR}/run-tests.cmd ${PROJECT_BINARY_DIR}/LICENSE.txt)
set(test_package_members linklist.exe $<TARGET_FILE_NAME:windows_helper> run-tests.cmd LICENSE.txt)
foreach(program IN LISTS LINKLIST_NATIVE_TEST_PROGRAMS)
  list(APPEND test_package_files $<TARGET_FILE:${program}>)
  list(APPEND test_package_members $<TARGET_FILE_NAME:${program}>)
endforeach()
# GoogleTest's licence as Notepad shows it: its own part of Debian's
# copyright file (not that of Debian's packaging), with CR LF line ends.
if(EXISTS ${LINKLIST_GOOGLETEST_LICENSE})
  file(READ ${LINKLIST_GOOGLETEST_LICENSE} license)
  string(FIND "${license}" "\nFiles: debian/" packaging)
  if(packaging GREATER -1)
    string(SUBSTRING "${license}" 0 ${packaging} license)
  endif()
  string(REGEX REPLACE "[ \t]*\r?\n" "\r\n" license "${license}\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/GoogleTest-LICENSE.txt "${license}")
  list(APPEND test_package_files ${CMAKE_CURRENT_BINARY_DIR}/GoogleTest-LICENSE.txt)
  list(APPEND test_package_members GoogleTest-LICENSE.txt)
else()
  message(WARNING "${LINKLIST_GOOGLETEST_LICENSE} is missing: the test package lacks GoogleTest's licence")
endif()
# With MinGW-w64 every test program holds winpthreads too, which GoogleTest's
# threads take (linklist.exe holds none of it: its link map names no such
# library). Its notice is its part of Debian's copyright file of package
# mingw-w64-common: the paragraphs of winpthreads' files that a program
# holds, and the licence texts they name, with CR LF line ends.
set(LINKLIST_WINPTHREADS_LICENSE /usr/share/doc/mingw-w64-common/copyright CACHE FILEPATH
    "winpthreads' licence, which the test package gives (Debian's copyright file of package mingw-w64-common)")
function(copyright_paragraph text start out)
  string(FIND "${text}" "\n${start}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LINKLIST_WINPTHREADS_LICENSE} has no paragraph ${start}")
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} paragraph)
  set(${out} "${${out}}${paragraph}\n\n" PARENT_SCOPE)
endfunction()
if(MINGW AND EXISTS ${LINKLIST_WINPTHREADS_LICENSE})
  file(READ ${LINKLIST_WINPTHREADS_LICENSE} copyright)
  set(license)
  foreach(start "Files: mingw-w64-libraries/winpthreads/*"
                "Files: mingw-w64-libraries/winpthreads/include/pthread.h"
                "Files: mingw-w64-libraries/winpthreads/src/clock.c"
                "License: expat\n ")
    copyright_paragraph("${copyright}" "${start}" license)
  endforeach()
  string(REGEX REPLACE "[ \t]*\r?\n" "\r\n" license "${license}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/winpthreads-LICENSE.txt "${license}")
  list(APPEND test_package_files ${CMAKE_CURRENT_BINARY_DIR}/winpthreads-LICENSE.txt)
  list(APPEND test_package_members winpthreads-LICENSE.txt)
elseif(MINGW)
  message(WARNING "${LINKLIST_WINPTHREADS_LICENSE} is missing: the test package lacks winpthreads' licence")
endif()
# Without a link time stamp, as linklist.exe: two builds give the same package.
if(NOT MSVC)
  foreach(program windows_helper ${LINKLIST_NATIVE_TEST_PROGRAMS})
    target_link_options(${program} PRIVATE -Wl,--no-insert-timestamp)
  endforeach()
endif()
add_custom_command(OUTPUT ${test_package}
  COMMAND ${CMAKE_COMMAND} -D SOURCE=${PROJECT_SOURCE_DIR} -D ZIP=${test_package}
          -D STAGE=${CMAKE_CURRENT_BINARY_DIR}/test-package -P ${PROJECT_SOURCE_DIR}/cmake/test-package-make.cmake
          ${test_package_files}
  DEPENDS ${test_package_files} linklist windows_helper ${LINKLIST_NATIVE_TEST_PROGRAMS}
          ${PROJECT_SOURCE_DIR}/cmake/test-package-make.cmake ${PROJECT_SOURCE_DIR}/cmake/reproducible.cmake
  COMMENT "Making the test package"
  VERBATIM)
add_custom_target(test_package DEPENDS ${test_package})

# Here, from a cross build: the test package made, unpacked and run under
# Wine, beside the tool's zip of the same build.
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX AND native_fixture)
  set(tool_zip ${PROJECT_BINARY_DIR}/package/linklist-${PROJECT_VERSION}-Windows.zip)
  add_test(NAME package.windows-tests.make
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target test_package)
  add_test(NAME package.windows-tests.tool-zip
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake -B ${PROJECT_BINARY_DIR}/package)
  set_tests_properties(package.windows-tests.make package.windows-tests.tool-zip PROPERTIES
    FIXTURES_SETUP test_package ${timeout})
  # Two builds in one folder at once would race: CPack brings it up to date too.
  set_tests_properties(package.windows-tests.tool-zip PROPERTIES DEPENDS package.windows-tests.make)
  set(wine_environment "WINEPREFIX=${wine_prefix};LINKLIST_WINE=${WINE_LOADER}")
  # Its files and texts, and linklist.exe in it run on an example.
  add_test(NAME package.windows-tests.run COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packages/package_test.sh
    ${test_package} ${PROJECT_SOURCE_DIR}/examples/Example.url ${PROJECT_SOURCE_DIR} ${test_package_members})
  # Its one command, under Wine's cmd.
  add_test(NAME package.windows-tests.command COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/packages/test_package_test.sh
    ${test_package} ${tool_zip} ${test_package_members})
  set_tests_properties(package.windows-tests.run package.windows-tests.command PROPERTIES
    FIXTURES_REQUIRED "wine;test_package" ENVIRONMENT "${wine_environment}" SKIP_RETURN_CODE 77 ${timeout})
endif()
