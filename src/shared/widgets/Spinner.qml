import QtQuick
import QtQuick.Controls

// A busy indicator made only while it is shown. A BusyIndicator that stops keeps its
// fade-out running for about half a second, hidden or not, and the window is drawn
// again on every frame of it although nothing on screen changes; a spinner that is
// gone when hidden leaves nothing running.
Loader {
    id: spinner

    property bool shown: false
    // Around the ring; below zero leaves the style's own.
    property real padding: -1
    property string accessibleName

    active: shown
    visible: shown

    sourceComponent: BusyIndicator {
        running: true
        Accessible.name: spinner.accessibleName

        Binding on padding {
            when: spinner.padding >= 0
            value: spinner.padding
        }
    }
}
