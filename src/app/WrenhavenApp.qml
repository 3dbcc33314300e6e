import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Wrenhaven

// The root of the interface: the sign-in screen while nobody is signed in, the shell
// once somebody is. The session alone decides; each change builds the other face anew.
// Start-up shows the window before the services exist (not `ready`): until then it
// shows only that it is opening, and reads nothing of the services or the session.
ApplicationWindow {
    id: root

    property bool ready: true

    objectName: "wrenhavenApp"
    title: qsTr("Wrenhaven")
    width: 1100
    height: 760
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    locale: Qt.locale("en_US")
    color: GarageTheme.background

    // Qt 6.4 reads a dark desktop only on some platforms; the desktop's own setting,
    // where it has one, decides.
    Material.theme: ColourScheme.preference === ColourScheme.Dark ? Material.Dark
                  : ColourScheme.preference === ColourScheme.Light ? Material.Light : Material.System
    Material.primary: GarageTheme.brand
    Material.accent: GarageTheme.primary
    Material.background: GarageTheme.background
    Material.foreground: GarageTheme.surfaceInk

    // Shown again after being hidden or minimised: ages and times are told afresh at once.
    onVisibilityChanged: Clock.update()

    // Screens find the message host through their window, so a message outlives them.
    readonly property BriefMessages briefMessages: BriefMessages {}

    // The theme itself (light, dark or the system's) comes from qtquickcontrols2.conf.
    Binding {
        target: GarageTheme
        property: "dark"
        value: root.Material.theme === Material.Dark
    }

    // The faces are loaded by address, when first shown: the sign-in screen never
    // loads the shell and its screens (about 2 MB of types), and the window's first
    // frame waits for neither.
    readonly property string faceName: !ready ? "opening" : Services.signedIn ? "shell" : "signIn"
    onFaceNameChanged: showFace()
    Component.onCompleted: showFace()

    function showFace() {
        if (faceName === "opening")
            face.sourceComponent = opening
        else if (faceName === "signIn")
            face.setSource("qrc:/Wrenhaven/features/auth/LoginScreen.qml")
        else
            face.setSource("qrc:/Wrenhaven/app/HomeShell.qml", { messages: root.briefMessages })
    }

    Loader {
        id: face
        objectName: "face"
        anchors.fill: parent
        // The face takes the keyboard, so its first field has the focus when it opens.
        focus: true
    }

    Component {
        id: opening
        Item {
            objectName: "openingScreen"

            Text {
                objectName: "openingText"
                anchors.centerIn: parent
                text: qsTr("Opening secure storage…")
                color: GarageTheme.surfaceVariantInk
                font.pixelSize: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    // How far up from the window's foot the brief message lies over the face, once it
    // has risen: a list keeps its focused control above that.
    readonly property real coveredFromBottom: briefMessages.showing ? messageHost.anchors.bottomMargin + messageBar.height + 16 : 0

    // The message rises from above what the face keeps at the bottom (the sync banner,
    // the bottom bar) and is never drawn over it, not even while it slides in.
    Item {
        id: messageHost
        z: 100
        anchors.fill: parent
        anchors.bottomMargin: face.item && face.item.bottomReserve !== undefined ? face.item.bottomReserve : 0
        clip: true

        BriefMessageBar {
            id: messageBar
            messages: root.briefMessages
        }
    }
}
