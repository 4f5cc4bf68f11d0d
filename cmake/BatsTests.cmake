# Registers every *.bats file below a directory as one CTest test. The suites run
# as an ordinary user (tests/lib/as-test-user) because root ignores file
# permissions and makes xdg-utils register things for the whole system.
# EXCLUDE names directories whose suites run elsewhere (korvel_add_rootfs_tests,
# korvel_add_root_bats_tests).
function(korvel_add_bats_tests dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE suites CONFIGURE_DEPENDS "${dir}/*.bats")
  foreach(excluded IN LISTS arg_EXCLUDE)
    list(FILTER suites EXCLUDE REGEX "^${excluded}/")
  endforeach()
  foreach(suite IN LISTS suites)
    file(RELATIVE_PATH name "${CMAKE_SOURCE_DIR}" "${suite}")
    string(REGEX REPLACE "\\.bats$" "" name "${name}")
    add_test(NAME "${name}"
             COMMAND "${CMAKE_SOURCE_DIR}/tests/lib/as-test-user" bats --print-output-on-failure "${suite}")
    set_tests_properties("${name}" PROPERTIES
      ENVIRONMENT "KORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORVEL_BUILD_DIR=${CMAKE_BINARY_DIR}"
      TIMEOUT 1500
      # All suites share one test user, and the install and uninstall suites end
      # that user's Korvel processes, so they must not run side by side.
      RESOURCE_LOCK korvel-tester)
  endforeach()
endfunction()

# Registers the distribution matrix: one test per Debian release, which runs the
# end-to-end checks in that release's root file system (tests/matrix/run). It
# needs root and a mirror; without either it reports itself skipped (77).
function(korvel_add_matrix_tests)
  foreach(suite IN LISTS ARGN)
    add_test(NAME "tests/matrix/${suite}"
             COMMAND "${CMAKE_SOURCE_DIR}/tests/matrix/run" "${suite}")
    korvel_rootfs_test_properties("tests/matrix/${suite}")
  endforeach()
endfunction()

# The properties of a test that runs in a root file system of the matrix.
function(korvel_rootfs_test_properties name)
  set_tests_properties("${name}" PROPERTIES
    ENVIRONMENT "KORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORVEL_BUILD_DIR=${CMAKE_BINARY_DIR}"
    SKIP_RETURN_CODE 77
    # A first run makes the root file system with debootstrap.
    TIMEOUT 1800
    # One at a time: each makes its root file system and runs a desktop.
    RESOURCE_LOCK korvel-matrix)
endfunction()

# Registers every *.bats file below a directory as one CTest test that runs in
# the root file system ROOT of the matrix (tests/matrix/run ROOT SUITE), such
# as bookworm-gnome-shell for the suites under a real GNOME Shell. Like the
# matrix it needs root and a mirror, and reports itself skipped (77) without.
# SUFFIX is added to each test's name (tests/real-desktops/plasma@trixie), so that
# one suite runs in several roots; SUITES keeps only the suites of those
# names; SESSION names the session type the suites start (KORVEL_SESSION_TYPE:
# x11 or wayland).
function(korvel_add_rootfs_tests root dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SUFFIX;SESSION" "SUITES")
  file(GLOB_RECURSE suites CONFIGURE_DEPENDS "${dir}/*.bats")
  foreach(suite IN LISTS suites)
    get_filename_component(base "${suite}" NAME_WE)
    if(arg_SUITES AND NOT base IN_LIST arg_SUITES)
      continue()
    endif()
    file(RELATIVE_PATH path "${CMAKE_SOURCE_DIR}" "${suite}")
    string(REGEX REPLACE "\\.bats$" "${arg_SUFFIX}" name "${path}")
    add_test(NAME "${name}"
             COMMAND "${CMAKE_SOURCE_DIR}/tests/matrix/run" "${root}" "${path}")
    korvel_rootfs_test_properties("${name}")
    if(arg_SESSION)
      set_property(TEST "${name}" APPEND PROPERTY ENVIRONMENT "KORVEL_SESSION_TYPE=${arg_SESSION}")
    endif()
  endforeach()
endfunction()

# Registers every *.bats file in a directory as one CTest test that runs as the
# caller, root in CI: suites of what root does for the test user. They skip
# themselves without root.
function(korvel_add_root_bats_tests dir)
  file(GLOB suites CONFIGURE_DEPENDS "${dir}/*.bats")
  foreach(suite IN LISTS suites)
    file(RELATIVE_PATH name "${CMAKE_SOURCE_DIR}" "${suite}")
    string(REGEX REPLACE "\\.bats$" "" name "${name}")
    add_test(NAME "${name}" COMMAND bats --print-output-on-failure "${suite}")
    set_tests_properties("${name}" PROPERTIES
      ENVIRONMENT "KORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KORVEL_BUILD_DIR=${CMAKE_BINARY_DIR}"
      TIMEOUT 300
      # They run commands as the test user, whose Korvel the other suites end.
      RESOURCE_LOCK korvel-tester)
  endforeach()
endfunction()
