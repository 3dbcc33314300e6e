import QtQuick
import Wrenhaven

// One icon: a glyph of Google's Material Icons font (Apache-2.0, fonts/), drawn as
// text, so a list row pays for one glyph from the shared cache and nothing more.
// name: the program's own names ("door", "spanner", "lorry", "grid", "gear",
// "carRepair", "hourglass", …) or any name of GarageTheme.iconCodepoints.
Text {
    id: icon

    property string name
    property real size: GarageTheme.iconSize

    width: size
    height: size
    color: "black"
    text: GarageTheme.iconCodepoints[name] ? String.fromCodePoint(GarageTheme.iconCodepoints[name]) : ""
    font.family: GarageTheme.iconFont
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    // Icons are pictures: a screen reader names the control that holds one instead.
    Accessible.ignored: true
}
