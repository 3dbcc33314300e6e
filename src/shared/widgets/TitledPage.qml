import QtQuick
import QtQuick.Controls
import Wrenhaven

// A page under a top bar with its title.
Page {
    id: page

    header: TopBar { title: page.title }
    background: Rectangle { color: GarageTheme.background }
}
