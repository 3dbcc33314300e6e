import QtQuick
import QtQuick.Shapes

// An outlined circle with an exclamation mark.
Item {
    id: sign

    property color color: "white"
    property real size: 48

    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        antialiasing: true
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            strokeColor: sign.color
            strokeWidth: sign.size / 12
            fillColor: "transparent"
            PathAngleArc {
                centerX: sign.size / 2
                centerY: sign.size / 2
                radiusX: sign.size / 2 - sign.size / 24 - 2
                radiusY: radiusX
                startAngle: 0
                sweepAngle: 360
            }
        }
    }

    Rectangle {
        x: (sign.size - width) / 2
        y: sign.size * 0.27
        width: sign.size / 12
        height: sign.size * 0.30
        radius: width / 2
        color: sign.color
    }

    Rectangle {
        x: (sign.size - width) / 2
        y: sign.size * 0.65
        width: sign.size / 10
        height: width
        radius: width / 2
        color: sign.color
    }
}
