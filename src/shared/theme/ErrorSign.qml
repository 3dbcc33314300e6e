import QtQuick
import Wrenhaven

// An exclamation mark in a circle outline.
GarageIcon {
    name: "error_outline"
    color: "white"
    size: 48
}
