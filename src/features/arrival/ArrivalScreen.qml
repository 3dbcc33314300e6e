import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// The reception's queue of cars that have arrived, in the server's order, each with how
// long it has waited; "Find a car" looks a car up live on the server.
AsyncList {
    id: screen

    objectName: "arrivalScreen"
    title: qsTr("Arrival")
    method: "wrenhaven.garage_reception.arrival.queue"
    parser: AsyncListController.Arrival
    emptyText: qsTr("Nobody is waiting. The queue fills as cars arrive.")

    // The sheet on show, if any: made for each opening and destroyed when it closes, so
    // nothing of a search outlives it (the property turns null once it is gone).
    property PlateSearchSheet sheet: null

    // Opens the car search over this screen.
    function search() {
        if (sheet && sheet.opened)
            return
        sheet = sheetComponent.createObject(Overlay.overlay)
        sheet.open()
    }

    actions: [
        IconButton {
            objectName: "findCarButton"
            Layout.alignment: Qt.AlignVCenter
            iconName: "search"
            tooltip: qsTr("Find a car")
            ink: GarageTheme.topBarForeground
            onClicked: screen.search()
        }
    ]

    Shortcut {
        sequences: [StandardKey.Find]
        enabled: screen.visible
        onActivated: screen.search()
    }

    Component {
        id: sheetComponent
        PlateSearchSheet {}
    }

    delegate: VisitTile {}

    // One visit: badge, plate, customer and car, and the detail line; the hourglass
    // flags a long wait. Told against the clock, so both move as the car waits; only the
    // texts change, never the tile or the list. Drawn with
    // plain items placed by hand, the way Card and a row layout would place them: a
    // Pane and two layouts a tile were most of what a new tile cost.
    // A record like a job's card: the list's keys move the focus from tile to tile, and
    // the tile shows the ring. A bare Control, not a Pane: no padding or layouts to
    // compute, nothing drawn of its own.
    component VisitTile: Control {
        id: tile

        required property var record
        readonly property var shown: ArrivalTiles.visit(record, Clock.now)
        // Where the list's keys put the focus for this record.
        readonly property Item focusTarget: tile
        readonly property bool keepsAccessibleRole: true
        readonly property bool takesKeyboardFocus: true

        objectName: "visitTile"
        // Having no controls, the tile itself is the record's stop for Tab.
        activeFocusOnTab: true
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: card.height + 8
        height: implicitHeight
        padding: 0
        Accessible.role: Accessible.ListItem
        // Qt puts a control's own role in place of the one given when a screen reader starts.
        Accessible.onRoleChanged: if (tile.Accessible.role !== Accessible.ListItem) tile.Accessible.role = Accessible.ListItem
        Accessible.name: [shown.plate, shown.customerLine, shown.detail].filter((part) => !!part).join(", ")
        // A pooled tile is only left undrawn by the list (Qt 6.4): hidden, a screen
        // reader no longer finds a car that left the queue.
        ListView.onPooled: tile.visible = false
        ListView.onReused: tile.visible = true
        Accessible.ignored: !visible

        Rectangle {
            id: card

            readonly property real rowHeight: Math.max(badge.height, lines.implicitHeight, waitIcon.visible ? waitIcon.height : 0)

            x: 12
            y: 8
            width: tile.width - 24
            height: rowHeight + 24
            radius: GarageTheme.cardRadius
            color: GarageTheme.cardBackground
            border.width: 1
            border.color: GarageTheme.cardOutline

            FocusRing {
                control: tile
                shapeRadius: GarageTheme.cardRadius
            }

            Rectangle {
                id: badge
                x: GarageTheme.gap
                y: 12 + Math.round((card.rowHeight - height) / 2)
                width: 40
                height: 40
                radius: 20
                color: GarageTheme.brand

                Text {
                    objectName: "visitBadge"
                    anchors.centerIn: parent
                    text: tile.shown.badge
                    color: GarageTheme.brandInk
                    font.pixelSize: 16
                    font.weight: Font.Bold
                }
            }

            Column {
                id: lines
                x: badge.x + badge.width + GarageTheme.gap
                y: 12 + Math.round((card.rowHeight - implicitHeight) / 2)
                width: (waitIcon.visible ? waitIcon.x - GarageTheme.gap : card.width - GarageTheme.gap) - x
                spacing: 2

                Text {
                    objectName: "visitPlate"
                    width: lines.width
                    text: tile.shown.plate
                    color: GarageTheme.surfaceInk
                    font.pixelSize: 17
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "visitCustomer"
                    width: lines.width
                    text: tile.shown.customerLine
                    color: GarageTheme.surfaceInk
                    font.pixelSize: GarageTheme.bodySize
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "visitDetail"
                    width: lines.width
                    text: tile.shown.detail
                    color: GarageTheme.secondaryText
                    font.pixelSize: GarageTheme.smallSize
                    elide: Text.ElideRight
                }
            }

            GarageIcon {
                id: waitIcon
                objectName: "longWaitIcon"
                x: card.width - GarageTheme.gap - width
                y: 12 + Math.round((card.rowHeight - height) / 2)
                visible: tile.shown.flagged
                name: "hourglass"
                color: GarageTheme.refusal
            }
        }
    }

    // The live car search, a modal sheet at the foot of the window. A screen reader names
    // it by its heading (quick_accessibility.h).
    component PlateSearchSheet: Popup {
        id: sheet

        readonly property PlateSearch search: searcher
        readonly property real keyboardHeight: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0

        objectName: "plateSearchSheet"
        parent: Overlay.overlay
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        width: Math.min(parent ? parent.width : 640, 720)
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? parent.height - height - keyboardHeight : 0
        height: Math.min(implicitHeight, parent ? parent.height * 0.9 - keyboardHeight : implicitHeight)
        padding: 24
        topPadding: 12

        function run() {
            hits.chosen = -1
            searcher.run(field.text)
        }

        function goToHit(index) {
            hits.positionViewAtIndex(index, ListView.Contain)
            hits.forceLayout()
            const row = hits.itemAtIndex(index)
            if (row)
                row.forceActiveFocus(Qt.TabFocusReason)
        }

        Overlay.modal: Rectangle { color: GarageTheme.scrim }
        readonly property ReturnsFocus _focusBack: ReturnsFocus { popup: sheet }

        onOpened: field.input.forceActiveFocus()
        onClosed: {
            searcher.close()
            destroy()
        }

        PlateSearch {
            id: searcher
            objectName: "plateSearch"
            services: Services
        }

        background: Rectangle {
            color: GarageTheme.dialogBackground
            radius: GarageTheme.dialogRadius
            // Only the top corners are round: the sheet rests on the window's foot.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: parent.color
            }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 10
                width: 32
                height: 4
                radius: 2
                color: GarageTheme.outline
            }
        }

        contentItem: ColumnLayout {
            spacing: 12

            Text {
                objectName: "sheetHeading"
                Layout.topMargin: 12
                text: qsTr("Find a car")
                color: GarageTheme.surfaceInk
                font.pixelSize: GarageTheme.titleSize
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                OutlinedField {
                    id: field
                    objectName: "searchField"
                    Layout.fillWidth: true
                    label: qsTr("Plate, phone or name")
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    enterKeyType: Qt.EnterKeySearch
                    message: searcher.message
                    onAccepted: sheet.run()
                    // Down goes from the field into the cars found.
                    Keys.onDownPressed: (event) => {
                        event.accepted = hits.count > 0
                        if (event.accepted)
                            sheet.goToHit(0)
                    }
                }

                IconButton {
                    id: searchButton
                    objectName: "searchButton"
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 6
                    enabled: !searcher.busy
                    iconName: searcher.busy ? "" : "search"
                    tooltip: qsTr("Search")
                    ink: GarageTheme.primary
                    onClicked: sheet.run()

                    Spinner {
                        objectName: "searchSpinner"
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        padding: 0
                        shown: searcher.busy
                        accessibleName: qsTr("Searching")
                    }
                }
            }

            Text {
                objectName: "searchMessage"
                Layout.fillWidth: true
                visible: searcher.message !== ""
                text: searcher.message
                color: GarageTheme.warningInk
                wrapMode: Text.Wrap
                font.pixelSize: GarageTheme.bodySize
                // Read out as the search field's description instead.
                Accessible.ignored: true
            }

            ListView {
                id: hits
                objectName: "searchHits"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: contentHeight
                visible: count > 0
                clip: true
                model: searcher.results
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Cars found")
                ScrollBar.vertical: QuietScrollBar {}

                // The one chosen with Enter, -1 for none.
                property int chosen: -1

                delegate: Control {
                    id: hitRow

                    required property var modelData
                    required property int index
                    readonly property var shown: ArrivalTiles.hit(modelData)
                    readonly property string title: shown.title
                    readonly property string subtitle: shown.subtitle
                    readonly property bool chosen: hits.chosen === index
                    readonly property bool keepsAccessibleRole: true
                    readonly property bool takesKeyboardFocus: true

                    objectName: "searchHit"
                    width: ListView.view.width
                    height: 64
                    padding: 0
                    Accessible.role: Accessible.ListItem
                    Accessible.onRoleChanged: if (hitRow.Accessible.role !== Accessible.ListItem) hitRow.Accessible.role = Accessible.ListItem
                    Accessible.name: subtitle !== "" ? title + ", " + subtitle : title
                    // What Enter does here, said before it is pressed and after.
                    Accessible.description: chosen ? qsTr("Chosen. The search only looks cars up: nothing is changed.")
                                                   : qsTr("Enter chooses this car. The search only looks cars up: nothing is changed.")

                    // Up and Down go through the cars found; up from the first, back to the field.
                    Keys.onUpPressed: {
                        if (index === 0)
                            field.input.forceActiveFocus(Qt.BacktabFocusReason)
                        else
                            sheet.goToHit(index - 1)
                    }
                    Keys.onDownPressed: {
                        if (index < hits.count - 1)
                            sheet.goToHit(index + 1)
                    }
                    Keys.onReturnPressed: hits.chosen = index
                    Keys.onEnterPressed: hits.chosen = index

                    background: Rectangle {
                        color: hitRow.chosen ? GarageTheme.secondaryContainer : "transparent"
                        radius: 4

                        FocusRing {
                            control: hitRow
                            gap: -2
                            shapeRadius: 4
                        }
                    }

                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        spacing: 2
                        Text {
                            width: parent.width
                            text: hitRow.title
                            color: hitRow.chosen ? GarageTheme.secondaryContainerInk : GarageTheme.surfaceInk
                            font.pixelSize: 16
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            width: parent.width
                            text: hitRow.subtitle
                            color: hitRow.chosen ? GarageTheme.secondaryContainerInk : GarageTheme.secondaryText
                            font.pixelSize: GarageTheme.bodySize
                            elide: Text.ElideRight
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: GarageTheme.outlineVariant
                    }
                }
            }
        }
    }
}
