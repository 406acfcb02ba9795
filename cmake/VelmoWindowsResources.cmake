# velmovpn_windows_resources(<target> <description> [ICON <file>] [PER_MONITOR_DPI])
# On Windows, gives the program a version resource (company, product, <description>, the
# project's version) and an application manifest, both made from the templates in
# packaging/windows/resources, so the version has one home: the project() line. ICON becomes
# IDI_ICON1, the program's icon in the shell; PER_MONITOR_DPI declares per-monitor (v2) DPI
# awareness, for a program with windows. Elsewhere it does nothing.
set(VELMOVPN_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/resources)

function(velmovpn_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "PER_MONITOR_DPI" "ICON" "")
  # Windows reads four numbers; project(VERSION 1.2) leaves the third one empty.
  set(numbers ${PROJECT_VERSION_MAJOR})
  foreach(part MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  string(REPLACE ";" "." VELMOVPN_RC_VERSION "${numbers}")
  string(REPLACE ";" "," VELMOVPN_RC_NUMBERS "${numbers}")
  set(VELMOVPN_RC_NAME ${target})
  set(VELMOVPN_RC_DESCRIPTION ${description})
  set(depends)
  set(VELMOVPN_RC_ICON "")
  if(arg_ICON)
    get_filename_component(icon ${arg_ICON} ABSOLUTE)
    set(VELMOVPN_RC_ICON "IDI_ICON1 ICON \"${icon}\"")
    list(APPEND depends ${icon})
  endif()
  set(VELMOVPN_MANIFEST_DPI "")
  if(arg_PER_MONITOR_DPI)
    # Per-monitor v2 from Windows 10 1703 on; "true/pm" for the versions before it.
    string(CONCAT VELMOVPN_MANIFEST_DPI
      "\n      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
      "\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>")
  endif()
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(VELMOVPN_RC_MANIFEST ${manifest})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${VELMOVPN_RESOURCE_TEMPLATES}/program.manifest.in ${manifest} @ONLY)
  configure_file(${VELMOVPN_RESOURCE_TEMPLATES}/program.rc.in ${rc} @ONLY)
  # windres reads the manifest and the icon itself; the build would not notice their changes.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${manifest};${depends}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
