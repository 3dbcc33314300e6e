import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// The signed-in face: the destinations the user's roles allow, on a rail (720 and
// wider, with labels from 1100) or a bottom bar, the chosen screen, and the sync
// banner under it.
Item {
    id: shell

    property BriefMessages messages

    readonly property int layout: controller.layoutFor(width)
    readonly property bool wide: layout !== ShellController.BottomBar
    // What the bottom of the window holds under the screen (the sync banner and the
    // bottom bar); the window's brief message rises above it.
    readonly property real bottomReserve: syncBannerSlot.height + (wide ? 0 : bar.height)

    objectName: "homeShell"

    ShellController {
        id: controller
        objectName: "shellController"
        services: Services
        messages: shell.messages
        window: shell.Window.window
    }

    NavigationRail {
        id: rail
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        visible: shell.wide
        width: visible ? implicitWidth : 0
        extended: shell.layout === ShellController.ExtendedRail
        model: controller.destinations
        currentIndex: controller.currentIndex
        onActivated: (index) => controller.selectedIndex = index
    }

    Rectangle {
        id: divider
        objectName: "railDivider"
        anchors.left: rail.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        visible: shell.wide
        width: visible ? 1 : 0
        color: GarageTheme.outlineVariant
    }

    ColumnLayout {
        id: content
        objectName: "shellContent"
        anchors.left: divider.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: shell.wide ? parent.bottom : bar.top
        spacing: 0

        Loader {
            id: page
            objectName: "destinationPage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // By address: only the screens opened are ever loaded.
            source: ({
                arrival: "qrc:/Wrenhaven/features/arrival/ArrivalScreen.qml",
                technician: "qrc:/Wrenhaven/features/technician/TechnicianScreen.qml",
                driver: "qrc:/Wrenhaven/features/driver/DriverScreen.qml",
                board: "qrc:/Wrenhaven/features/board/BoardScreen.qml",
                settings: "qrc:/Wrenhaven/features/settings/SettingsScreen.qml"
            })[controller.currentKey] || ""
        }

        // The sync banner's place: under every screen, above the bottom bar.
        Item {
            id: syncBannerSlot
            objectName: "syncBannerSlot"
            Layout.fillWidth: true
            implicitHeight: childrenRect.height

            SyncBanner { width: parent.width }
        }
    }

    NavigationBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !shell.wide
        height: visible ? implicitHeight : 0
        model: controller.destinations
        currentIndex: controller.currentIndex
        onActivated: (index) => controller.selectedIndex = index
    }
}
