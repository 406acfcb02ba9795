# velmovpn_add_test(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [GUI])
#
# Builds one QtTest executable and registers it with CTest. Every test runs with its own HOME,
# XDG_CONFIG_HOME and state directories under the build tree, the recording route/dhclient first
# on PATH and the route servers pointed at a loopback port where nothing listens, so that no test
# can touch the real machine even if it forgets to set these itself. GUI tests get the slow
# unwinder, without which leak reports stop short of the platform plugin's frames and its
# suppression in tests/lsan.supp cannot match.
function(velmovpn_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test velmovpn_testsupport ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  file(MAKE_DIRECTORY ${home}/config ${home}/vpnclient ${home}/scm ${home}/log)
  # Qt insists on a runtime directory only its owner may enter.
  file(CHMOD ${home} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(asan_options detect_leaks=1:abort_on_error=0)
  if(T_GUI)
    string(APPEND asan_options :fast_unwind_on_malloc=0)
  endif()
  set(env
    "HOME=${home}"
    "XDG_CONFIG_HOME=${home}/config"
    "XDG_RUNTIME_DIR=${home}"
    "PATH=${PROJECT_SOURCE_DIR}/platform/bin:$ENV{PATH}"
    "VELMOVPN_ROUTE_LOG=${home}/route.log"
    "VELMOVPN_ROUTE_SERVERS=127.0.0.1:9,127.0.0.1:9"
    "VELMOVPN_VPNCLIENT_DIR=${home}/vpnclient"
    "VELMOVPN_SCM_DIR=${home}/scm"
    "VELMOVPN_LOG_DIR=${home}/log"
    "VELMOVPN_BIN_DIR=${VELMOVPN_BIN_DIR}"
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=${asan_options}"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
