pragma Singleton
import QtQuick

// The program's look: the colour scheme grown from the brand's dark blue, with an
// orange accent, for light and dark windows, and the sizes every screen shares.
// The app root sets `dark` from the system; screens read everything else.
QtObject {
    property bool dark: false

    // Colours that carry meaning; the same in light and dark.
    readonly property color brand: "#0E3D5C"
    readonly property color accent: "#FF8B0E"
    readonly property color refusal: "#B3402F"
    readonly property color warning: "#8A4200"
    // A check's message under a field: the error red, lightened where the ground is dark.
    readonly property color fieldProblem: dark ? "#FFB4AB" : refusal
    // The server's refusal as text on a card or dialog: the same red where it reads at
    // 4.5:1 or better, lightened on a dark ground where it would not.
    readonly property color refusalText: dark ? "#FFB4AB" : refusal
    // The sign-in's error box: a 10 % tint of the error red, its text the red itself
    // where that reads at 4.5:1, lightened on a dark card where it would not.
    readonly property color errorBoxGround: Qt.rgba(refusal.r, refusal.g, refusal.b, 0.10)
    readonly property color errorBoxInk: refusalText
    readonly property color inProgress: "#FF8B0E"
    readonly property color ready: "#1A6B45"
    // The green of a finished operation as an icon: lighter on a dark ground.
    readonly property color readyInk: dark ? "#7AD8A6" : ready
    readonly property color brandInk: "#FFFFFF"

    // The scheme.
    readonly property color primary: dark ? "#97CBF9" : "#2A628A"
    readonly property color primaryInk: dark ? "#00324F" : "#FFFFFF"
    readonly property color primaryContainer: dark ? "#0B4A6F" : "#CCE5FF"
    readonly property color primaryContainerInk: dark ? "#CCE5FF" : "#001D31"
    readonly property color secondary: accent
    readonly property color secondaryInk: dark ? "#2B1600" : "#FFFFFF"
    readonly property color secondaryContainer: dark ? "#394856" : "#D4E4F6"
    readonly property color secondaryContainerInk: dark ? "#D4E4F6" : "#0D1D2A"
    readonly property color background: dark ? "#101418" : "#F7F9FF"
    readonly property color surface: dark ? "#101418" : "#F7F9FF"
    readonly property color surfaceContainerLow: dark ? "#181C20" : "#F1F4F9"
    readonly property color surfaceContainer: dark ? "#1C2024" : "#EBEEF3"
    readonly property color surfaceContainerHigh: dark ? "#272A2F" : "#E5E8ED"
    readonly property color surfaceContainerHighest: dark ? "#32353A" : "#DFE3E8"
    readonly property color surfaceInk: dark ? "#E0E2E8" : "#181C20"
    readonly property color surfaceVariantInk: dark ? "#C1C7CE" : "#41474D"
    readonly property color outline: dark ? "#8B9198" : "#72787E"
    readonly property color outlineVariant: dark ? "#41474D" : "#C1C7CE"
    readonly property color inverseSurface: dark ? "#E0E2E8" : "#2D3135"
    readonly property color inverseSurfaceInk: dark ? "#2D3135" : "#EEF1F6"
    readonly property color disabled: Qt.rgba(surfaceInk.r, surfaceInk.g, surfaceInk.b, 0.38)
    readonly property color disabledContainer: Qt.rgba(surfaceInk.r, surfaceInk.g, surfaceInk.b, 0.12)

    // Top bars: brand blue in light and dark, white start-aligned title, no shadow.
    readonly property color topBarBackground: brand
    readonly property color topBarForeground: brandInk
    readonly property int topBarHeight: 64
    readonly property int topBarTitleSize: 20

    // Buttons.
    readonly property int buttonHeight: 56
    readonly property int buttonLabelSize: 16
    readonly property int buttonRadius: 10

    // Text fields: outlined.
    readonly property int fieldRadius: 10
    readonly property int fieldPaddingH: 14
    readonly property int fieldPaddingV: 18
    readonly property int fieldTextSize: 16

    // Cards: flat with a hairline outline.
    readonly property int cardRadius: 12
    // Dialogs and sheets: one surface, one corner, one scrim behind them in both themes.
    readonly property int dialogRadius: 28
    readonly property color dialogBackground: dark ? surfaceContainerHigh : cardBackground
    readonly property color scrim: Qt.rgba(0, 0, 0, dark ? 0.5 : 0.32)
    readonly property color cardOutline: outlineVariant
    readonly property color cardBackground: dark ? surfaceContainer : "#FFFFFF"
    // Behind a screen of cards: a shade off the cards themselves.
    readonly property color cardGround: dark ? background : surfaceContainer

    // List rows.
    readonly property int listRowPaddingV: 12

    // Text.
    readonly property int bodySize: 14
    readonly property int smallSize: 12
    readonly property int titleSize: 22
    readonly property int headlineSize: 28

    // Spacing and navigation.
    readonly property int gap: 16
    readonly property int railWidth: 88
    readonly property int extendedRailWidth: 240
    readonly property int bottomBarHeight: 80
    readonly property int brandMarkSize: 30
    readonly property color brandMarkGround: dark ? "#D6E6F5" : "transparent"
    readonly property int iconSize: 24

    // Icons: glyphs of the Material Icons font, cut down to these code points
    // (scripts/subset-icon-font makes fonts/MaterialIcons-Garage.ttf from the full font in
    // fonts/source/: 4 KB where the whole font was 340 KB, held twice in memory once
    // loaded). Loaded from the program's resources, so it is there on every system.
    readonly property FontLoader iconFontLoader: FontLoader { source: "fonts/MaterialIcons-Garage.ttf" }
    readonly property string iconFont: iconFontLoader.name
    readonly property var iconCodepoints: ({
        // The destinations and the brand mark.
        door: 0xEFFD,          // door_front
        spanner: 0xE869,       // build
        lorry: 0xE558,         // local_shipping
        grid: 0xE9B0,          // grid_view
        gear: 0xE8B8,          // settings
        carRepair: 0xEA56,     // car_repair
        // Actions and states.
        refresh: 0xE5D5,
        search: 0xE8B6,
        cloud_off: 0xE2C1,
        wifi_off: 0xE648,
        error_outline: 0xE001,
        check_circle_outline: 0xE92D,
        hourglass: 0xE88B,     // hourglass_empty
        hourglass_empty: 0xE88B,
        lock_clock: 0xEF57,
        send: 0xE163,
        arrow_back: 0xE5C4,
        arrow_forward: 0xE5C8,
        arrow_upward: 0xE5D8,
        arrow_downward: 0xE5DB,
        chevron_left: 0xE5CB,
        chevron_right: 0xE5CC,
        expand_less: 0xE5CE,
        expand_more: 0xE5CF,
        // This device.
        person: 0xE7FD,
        dns: 0xE875,           // the server
        info_outline: 0xE88F,
        cloud_done: 0xE2BF,
        schedule: 0xE8B5,      // a clock
        logout: 0xE9BA,
        // The driver's runs and the technician's jobs.
        download: 0xF090,
        upload: 0xF09B,
        navigation: 0xE55D,
        warning_amber: 0xF083,
        check: 0xE5CA,
        note_add: 0xE89C,
        check_circle: 0xE86C
    })

    // The warning amber as text: on a dark ground the brand amber is too dark to read,
    // so a light tone of it takes its place there.
    readonly property color warningInk: dark ? "#FFB77C" : warning

    // The strip over a list shown from the cache.
    readonly property color staleTint: Qt.rgba(warning.r, warning.g, warning.b, 0.12)
    readonly property int staleIconSize: 18
    readonly property int staleTextSize: 13

    // The centred panel of an empty or failed list.
    readonly property int panelMaxWidth: 420
    readonly property int panelPadding: 32
    readonly property int panelIconSize: 44
    // Secondary text: messages under a title.
    readonly property color secondaryText: surfaceVariantInk

    // How far a list's top is pulled down to reload it.
    readonly property int pullDistance: 72

    // The ring around the control that has the keyboard's focus: at least 3:1 against
    // the grounds it is drawn on.
    readonly property color focusRing: dark ? "#97CBF9" : "#2A628A"

    // Touch targets.
    readonly property int touchTarget: 48
}
