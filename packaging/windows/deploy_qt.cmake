# What windeployqt would put beside the programs of a cross-built Windows installation:
# Qt's libraries, the plugins they load, the QML modules the program imports, MinGW's
# runtime and a qt.conf that points Qt at them.
set(_qt_prefix "${QT6_INSTALL_PREFIX}")
set(_bin ${CMAKE_INSTALL_BINDIR})

# Qt's libraries: all the toolchain has, less those for tests, tools, shader baking
# (nothing here compiles shaders at run time) and the QML modules not shipped (below).
file(GLOB _qt_dlls "${_qt_prefix}/${QT6_INSTALL_BINS}/Qt6*.dll")
list(FILTER _qt_dlls EXCLUDE REGEX
  "Qt6(Test|QuickTest|ShaderTools|Xml|QmlCompiler|QmlDom|QmlLint|QmlLocalStorage|QmlXmlListModel|QuickParticles|QuickDialogs2[A-Za-z]*|QuickControls2(Fusion|Imagine|Universal)[A-Za-z]*|Labs[A-Za-z]*)\\.dll$")
install(FILES ${_qt_dlls} DESTINATION ${_bin})

# Plugins: the window system, TLS through Schannel, the network's reachability, and
# SQLite for the demo server.
set(_plugins "${_qt_prefix}/${QT6_INSTALL_PLUGINS}")
install(FILES "${_plugins}/platforms/qwindows.dll" DESTINATION ${_bin}/plugins/platforms)
install(DIRECTORY "${_plugins}/tls/" DESTINATION ${_bin}/plugins/tls FILES_MATCHING PATTERN "*.dll")
# (A MinGW-built Qt 6.4 has none: its headers lack what the Network List Manager needs.)
if(EXISTS "${_plugins}/networkinformation")
  install(DIRECTORY "${_plugins}/networkinformation/" DESTINATION ${_bin}/plugins/networkinformation
    FILES_MATCHING PATTERN "*.dll")
endif()
install(FILES "${_plugins}/sqldrivers/qsqlite.dll" DESTINATION ${_bin}/plugins/sqldrivers)

# The QML modules the program imports (QtQuick, its Controls with the Material and Basic
# styles, Layouts, Window) and those they import in turn; not the other styles,
# dialogs, particles and the like.
set(_qml "${_qt_prefix}/${QT6_INSTALL_QML}")
install(DIRECTORY "${_qml}/QtQml" DESTINATION ${_bin}/qml
  PATTERN "XmlListModel" EXCLUDE PATTERN "*.qmltypes" EXCLUDE)
install(DIRECTORY "${_qml}/QtQuick" DESTINATION ${_bin}/qml
  PATTERN "Controls/Fusion" EXCLUDE PATTERN "Controls/Imagine" EXCLUDE
  PATTERN "Controls/Universal" EXCLUDE PATTERN "Controls/designer" EXCLUDE
  PATTERN "Dialogs" EXCLUDE PATTERN "Particles" EXCLUDE PATTERN "LocalStorage" EXCLUDE
  PATTERN "NativeStyle" EXCLUDE PATTERN "Effects" EXCLUDE PATTERN "tooling" EXCLUDE
  PATTERN "*.qmltypes" EXCLUDE)

# MinGW's C++ runtime, which every program and library here links.
foreach(_runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
    OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_found}" OR NOT EXISTS "${_found}")
    message(FATAL_ERROR "MinGW's ${_runtime} was not found (looked with ${CMAKE_CXX_COMPILER})")
  endif()
  install(FILES "${_found}" DESTINATION ${_bin})
endforeach()

install(FILES "${CMAKE_CURRENT_LIST_DIR}/qt.conf" DESTINATION ${_bin})

# Qt's and MinGW's libraries come with their symbol tables (MinGW's C++ runtime is most of
# its 23 MB); only the programs are stripped by CPack's own option.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE _libraries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_bin}/*.dll\")
    foreach(_library IN LISTS _libraries)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_library}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
