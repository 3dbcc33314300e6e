# Gives a Windows program its version resource and the program's icon: its four-number
# file version takes the build number only when the build number is one.
function(wrenhaven_windows_resource target description)
  if(WRENHAVEN_BUILD_NUMBER MATCHES "^[0-9]+$" AND WRENHAVEN_BUILD_NUMBER LESS 65536)
    set(WRENHAVEN_BUILD_NUMERIC ${WRENHAVEN_BUILD_NUMBER})
  else()
    set(WRENHAVEN_BUILD_NUMERIC 0)
  endif()
  set(_rc_name ${target})
  set(_rc_description "${description}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
