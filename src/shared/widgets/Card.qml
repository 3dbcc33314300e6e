import QtQuick
import QtQuick.Controls
import Wrenhaven

// A flat card: rounded, outlined by a hairline, no shadow.
Pane {
    padding: GarageTheme.gap

    background: Rectangle {
        radius: GarageTheme.cardRadius
        color: GarageTheme.cardBackground
        border.width: 1
        border.color: GarageTheme.cardOutline
    }
}
