# The tests of a Windows build, as Windows programs that start linklist.exe
# beside them: on Windows itself, and here under Wine from a cross build,
# which ctest runs through CMAKE_CROSSCOMPILING_EMULATOR.

# Under Wine, every program runs in the prefix that the wine fixture makes,
# with fixed addresses where the system allows (see wine-prefix.sh). The
# fixture shares the prefix's temporary folder, where the tests make their
# folders, as \\localhost\linklist-temp, and every program is told so by
# LINKLIST_TEST_SHARE, as on a Windows runner (.github/workflows/windows.yml).
# A CMAKE_CROSSCOMPILING_EMULATOR given on the command line wins.
set(native_fixture)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WINE_LOADER wine)
  if(WINE_LOADER)
    set(wine_prefix ${PROJECT_BINARY_DIR}/wine-prefix)
    set(fixed_addresses)
    execute_process(COMMAND setarch x86_64 -R true RESULT_VARIABLE setarch_status
                    OUTPUT_QUIET ERROR_QUIET)
    if(setarch_status EQUAL 0)
      set(fixed_addresses setarch x86_64 -R)
    endif()
    set(wine_share localhost/linklist-temp)
    string(REPLACE "/" "\\" test_share "\\\\${wine_share}")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${fixed_addresses} env WINEPREFIX=${wine_prefix} WINEDEBUG=-all
        LINKLIST_TEST_SHARE=${test_share} ${WINE_LOADER})
    add_test(NAME fixture.wine.start
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/wine-prefix.sh start ${wine_prefix}
                     ${wine_share})
    add_test(NAME fixture.wine.stop
             COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/wine-prefix.sh stop ${wine_prefix})
    set_tests_properties(fixture.wine.start PROPERTIES FIXTURES_SETUP wine ${timeout})
    set_tests_properties(fixture.wine.stop PROPERTIES FIXTURES_CLEANUP wine ${timeout})
    set(native_fixture FIXTURES_REQUIRED wine)
  else()
    message(STATUS "No Wine: the Windows test programs are built but not run")
  endif()
endif()

# The tests' own Windows program, tests/windows/helper.cpp, built with the
# seam's source so that it can take the seam's steps itself.
add_executable(windows_helper windows/helper.cpp)
set_target_properties(windows_helper PROPERTIES OUTPUT_NAME helper)
target_link_libraries(windows_helper PRIVATE linklist_units)
if(NOT MSVC)
  target_compile_options(windows_helper PRIVATE -municode)
  target_link_options(windows_helper PRIVATE -municode $<$<BOOL:${LINKLIST_STATIC}>:-static>)
endif()

add_executable(unit_tests unit/unit_tests.cpp unit/windows_path_rules_tests.cpp)
target_link_libraries(unit_tests PRIVATE linklist_units test_support)

add_executable(e2e_tests end_to_end/e2e_tests.cpp end_to_end/fault_tests.cpp
  end_to_end/stress_tests.cpp)
target_link_libraries(e2e_tests PRIVATE test_support)

add_executable(windows_seam_tests windows/seam_tests.cpp)
target_link_libraries(windows_seam_tests PRIVATE test_support)

add_executable(windows_names_tests windows/names_tests.cpp)
target_link_libraries(windows_names_tests PRIVATE test_support)
add_executable(windows_paths_tests windows/paths_tests.cpp)
target_link_libraries(windows_paths_tests PRIVATE test_support)

# What only a Windows test program can set up: a lock on a list opened for
# appending alone, a list whose ACL denies reading it.
add_executable(windows_native_tests windows/native_tests.cpp)
target_include_directories(windows_native_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(windows_native_tests PRIVATE test_support)

# Every test program of a Windows build, for what packages them.
set(LINKLIST_NATIVE_TEST_PROGRAMS unit_tests e2e_tests windows_names_tests windows_paths_tests
    windows_seam_tests windows_native_tests)
set(LINKLIST_NATIVE_TEST_PROGRAMS ${LINKLIST_NATIVE_TEST_PROGRAMS} PARENT_SCOPE)

set(native_arguments --tool=$<TARGET_FILE:linklist> --helper=$<TARGET_FILE:windows_helper>)
# Listing a program's tests starts Wine before the wine fixture has made the
# prefix: the first to list it makes it, which takes seconds. ctest names a
# test as its program does (NO_PRETTY_VALUES, see tests/CMakeLists.txt).
set(discovery NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${LINKLIST_TEST_TIMEOUT})
gtest_discover_tests(unit_tests TEST_PREFIX native. PROPERTIES ${native_fixture} ${timeout} ${discovery})
foreach(program ${LINKLIST_NATIVE_TEST_PROGRAMS})
  if(program STREQUAL unit_tests)
    continue()
  endif()
  gtest_discover_tests(${program}
    TEST_PREFIX native.
    EXTRA_ARGS ${native_arguments}
    PROPERTIES ${native_fixture} ${timeout}
    ${discovery})
  add_dependencies(${program} linklist windows_helper)
endforeach()
