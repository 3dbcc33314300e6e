# The Qt headers each family of targets precompiles. QtTest stays out: what qtest.h
# declares depends on each test's own macros (its build folder, Gui or not).
set(WRENHAVEN_PCH_CORE
  <algorithm> <chrono> <functional> <memory> <optional> <stdexcept> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QObject>
  <QPointer> <QRandomGenerator> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <QNetworkAccessManager> <QNetworkReply> <QCoro/QCoroTask>)
set(WRENHAVEN_PCH_UI ${WRENHAVEN_PCH_CORE}
  <QColor> <QGuiApplication> <QQmlComponent> <QQmlEngine> <QQuickItem> <QQuickWindow>
  <QtQml/qqmlprivate.h> <QCoro/QCoroQmlTask>)
set(WRENHAVEN_PCH_SERVER
  <algorithm> <chrono> <functional> <memory> <optional> <stdexcept>
  <QByteArray> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QHash> <QHostAddress>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QObject> <QRandomGenerator>
  <QString> <QStringList> <QTcpSocket> <QTimer> <QSqlDatabase> <QSqlQuery>)

# wrenhaven_precompile_headers(<target> CORE|UI|SERVER): the target precompiles that set.
function(wrenhaven_precompile_headers target family)
  if(WRENHAVEN_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${WRENHAVEN_PCH_${family}})
  endif()
endfunction()

# wrenhaven_reuse_precompiled_headers(<target> <from>): the target reuses what <from>
# precompiled, which needs <from>'s include folders (it links <from>, or what <from> links).
function(wrenhaven_reuse_precompiled_headers target from)
  if(WRENHAVEN_PRECOMPILED_HEADERS AND TARGET ${from})
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# The family a target belongs to, from the libraries it links: the UI's, the core's or
# the demo server's; nothing for the rest.
function(wrenhaven_reuse_precompiled_headers_for target)
  set(libraries ${ARGN})
  if("wrenhaven_app" IN_LIST libraries OR "wrenhaven_ui_harness" IN_LIST libraries)
    wrenhaven_reuse_precompiled_headers(${target} wrenhaven_app)
  elseif("wrenhaven_core" IN_LIST libraries)
    wrenhaven_reuse_precompiled_headers(${target} wrenhaven_core)
  elseif("wrenhaven_demo_server_core" IN_LIST libraries)
    wrenhaven_reuse_precompiled_headers(${target} wrenhaven_demo_server_core)
  endif()
endfunction()
