import QtQuick
import QtQuick.Shapes

// The program's own line icons, drawn on a 24-unit grid and scaled to `size`.
// name: "door", "spanner", "lorry", "grid", "gear" or "carRepair".
Item {
    id: icon

    property string name
    property color color: "black"
    property real size: 24
    property real strokeWidth: 1.8

    implicitWidth: size
    implicitHeight: size

    // A gear of eight teeth around a hole, as one outline.
    function gearPath() {
        const cx = 12, cy = 12, outer = 9.6, root = 7.1, hole = 3.1
        const rad = Math.PI / 180
        let d = ""
        for (let i = 0; i < 8; ++i) {
            const a = i * 45 - 90
            const points = [[a - 17, root], [a - 9, outer], [a + 9, outer], [a + 17, root]]
            for (let j = 0; j < points.length; ++j) {
                const x = (cx + points[j][1] * Math.cos(points[j][0] * rad)).toFixed(2)
                const y = (cy + points[j][1] * Math.sin(points[j][0] * rad)).toFixed(2)
                d += (i === 0 && j === 0 ? "M" : "L") + x + " " + y + " "
            }
        }
        d += "Z M" + (cx + hole) + " " + cy + " A" + hole + " " + hole + " 0 1 1 " + (cx - hole) + " " + cy
            + " A" + hole + " " + hole + " 0 1 1 " + (cx + hole) + " " + cy + " Z"
        return d
    }

    readonly property var paths: ({
        // A front door in its frame, with a panel and a handle, on the floor line.
        door: "M6 21V4.5a1.5 1.5 0 0 1 1.5-1.5h9A1.5 1.5 0 0 1 18 4.5V21 M3.5 21h17 M9 6.5h6v5H9z"
              + " M15.2 14.6a.9 .9 0 1 1-1.8 0a.9 .9 0 1 1 1.8 0z",
        // An open-ended spanner, drawn upright and turned by the shape below.
        spanner: "M10 2.42 L10 7 L14 7 L14 2.42 A5 5 0 0 1 14 11.58 L14 20 A2 2 0 0 1 10 20 L10 11.58 A5 5 0 0 1 10 2.42 Z",
        // A box lorry: cargo body, cab with a sloped front, two wheels.
        lorry: "M5 17.5H3.5a.5 .5 0 0 1-.5-.5V6.5a.5 .5 0 0 1 .5-.5H14v11.5 M9 17.5h6.5 M14 9.5h4.2l2.8 3.8v3.7a.5 .5 0 0 1-.5 .5h-1"
               + " M5 17.5a2 2 0 1 0 4 0a2 2 0 1 0-4 0z M15.5 17.5a2 2 0 1 0 4 0a2 2 0 1 0-4 0z",
        // Four rounded squares.
        grid: "M5 4h4.5a1 1 0 0 1 1 1v4.5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z"
              + " M14.5 4H19a1 1 0 0 1 1 1v4.5a1 1 0 0 1-1 1h-4.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z"
              + " M5 13.5h4.5a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1v-4.5a1 1 0 0 1 1-1z"
              + " M14.5 13.5H19a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1h-4.5a1 1 0 0 1-1-1v-4.5a1 1 0 0 1 1-1z",
        gear: gearPath(),
        // The front of a car under a double-ended spanner: the program's mark.
        carRepair: "M4.32 5.91A2.2 2.2 0 1 0 4.32 3.09 M8.2 4.5H15.8 M19.68 5.91A2.2 2.2 0 1 1 19.68 3.09"
                   + " M5.5 14L7.1 10.2A1.8 1.8 0 0 1 8.75 9.1H15.25A1.8 1.8 0 0 1 16.9 10.2L18.5 14"
                   + " M4.8 14H19.2A1.8 1.8 0 0 1 21 15.8V19A.8 .8 0 0 1 20.2 19.8H3.8A.8 .8 0 0 1 3 19V15.8A1.8 1.8 0 0 1 4.8 14Z"
                   + " M5.2 19.8V21.2H7.8V19.8 M16.2 19.8V21.2H18.8V19.8"
                   + " M7.7 16.9a.9 .9 0 1 1-1.8 0a.9 .9 0 1 1 1.8 0z M18.1 16.9a.9 .9 0 1 1-1.8 0a.9 .9 0 1 1 1.8 0z"
    })

    // Drawn off-screen with multisampling so the thin strokes stay smooth.
    Item {
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        layer.smooth: true

        Item {
            width: 24
            height: 24
            scale: icon.size / 24
            transformOrigin: Item.TopLeft

            Shape {
                anchors.fill: parent
                // The spanner reads best lying from bottom-left to top-right.
                rotation: icon.name === "spanner" ? 45 : 0

                ShapePath {
                    strokeColor: icon.color
                    strokeWidth: icon.strokeWidth
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    PathSvg { path: icon.paths[icon.name] || "" }
                }
            }
        }
    }
}
