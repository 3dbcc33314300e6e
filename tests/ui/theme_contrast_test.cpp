#include "features/technician/job_card.h"
#include "shared/theme/contrast.h"

#include <QColor>
#include <QFile>
#include <QRawFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(WrenhavenPlugin)

// Every text colour of the theme on the grounds it is drawn on, light and dark, read
// from the theme itself: a colour changed there without a look at its ground fails here.
class ThemeContrastTest : public QObject
{
    Q_OBJECT

    QQmlEngine _engine;
    std::unique_ptr<QObject> _holder;
    QObject *_theme = nullptr;

    // The theme's colour of that name; invalid when the theme has none.
    [[nodiscard]] QColor colour(const QByteArray &name) const { return _theme->property(name.constData()).value<QColor>(); }

private slots:
    void initTestCase()
    {
        _engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&_engine);
        component.setData("import QtQml\nimport Wrenhaven\nQtObject { readonly property var theme: GarageTheme }",
                          QUrl(QStringLiteral("qrc:/theme_holder.qml")));
        _holder.reset(component.create());
        QVERIFY2(_holder, qPrintable(component.errorString()));
        _theme = _holder->property("theme").value<QObject *>();
        QVERIFY(_theme);
    }

    void ratiosFollowTheFormula_data()
    {
        QTest::addColumn<QColor>("ink");
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<double>("expected");

        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("the same colour") << QColor("#B3402F") << QColor("#B3402F") << 1.0;
        // The lightest grey that still reads on white, a well-known figure.
        QTest::newRow("#767676 on white") << QColor("#767676") << QColor(Qt::white) << 4.54;
        QTest::newRow("#777777 on white") << QColor("#777777") << QColor(Qt::white) << 4.48;
        // Half-transparent black over white shows as mid grey.
        QTest::newRow("translucent ink") << QColor::fromRgbF(0, 0, 0, 0.5) << QColor(Qt::white) << 3.98;
    }

    void ratiosFollowTheFormula()
    {
        QFETCH(QColor, ink);
        QFETCH(QColor, ground);
        QFETCH(double, expected);
        QCOMPARE(qRound(Contrast::ratio(ink, ground) * 100) / 100.0, expected);
    }

    void themePairsAreReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("ink");
        QTest::addColumn<QByteArray>("ground");
        // Where the ground is a translucent tint: what it lies on.
        QTest::addColumn<QByteArray>("under");
        QTest::addColumn<double>("minimum");

        struct Pair
        {
            const char *ink, *ground, *under;
            double minimum;
        };
        const Pair pairs[] = {
            // Text on the grounds of pages, cards, the rail, the bar and dialogs.
            {"surfaceInk", "background", "", Contrast::textMinimum},
            {"surfaceInk", "cardBackground", "", Contrast::textMinimum},
            {"surfaceInk", "surfaceContainerLow", "", Contrast::textMinimum},
            {"surfaceInk", "surfaceContainerHigh", "", Contrast::textMinimum},
            {"surfaceInk", "secondaryContainer", "", Contrast::textMinimum},
            {"secondaryText", "background", "", Contrast::textMinimum},
            {"secondaryText", "cardBackground", "", Contrast::textMinimum},
            {"secondaryText", "surfaceContainerHigh", "", Contrast::textMinimum},
            {"surfaceVariantInk", "surfaceContainerLow", "", Contrast::textMinimum},
            {"surfaceVariantInk", "surfaceContainer", "", Contrast::textMinimum},
            // Buttons.
            {"primary", "background", "", Contrast::textMinimum},
            {"primary", "cardBackground", "", Contrast::textMinimum},
            {"primary", "surfaceContainerHigh", "", Contrast::textMinimum},
            {"primaryInk", "primary", "", Contrast::textMinimum},
            {"secondaryContainerInk", "secondaryContainer", "", Contrast::textMinimum},
            {"brand", "accent", "", Contrast::textMinimum},
            {"topBarForeground", "topBarBackground", "", Contrast::textMinimum},
            // Errors, refusals and warnings.
            {"errorBoxInk", "errorBoxGround", "cardBackground", Contrast::textMinimum},
            {"fieldProblem", "cardBackground", "", Contrast::textMinimum},
            {"refusalText", "cardBackground", "", Contrast::textMinimum},
            {"refusalText", "surfaceContainerHigh", "", Contrast::textMinimum},
            {"warningInk", "background", "", Contrast::textMinimum},
            {"warningInk", "staleTint", "background", Contrast::textMinimum},
            // The sync banner and the brief message.
            {"brandInk", "brand", "", Contrast::textMinimum},
            {"brandInk", "refusal", "", Contrast::textMinimum},
            {"brandInk", "warning", "", Contrast::textMinimum},
            {"inverseSurfaceInk", "inverseSurface", "", Contrast::textMinimum},
            // The keyboard's focus ring, an outline, on the grounds it is drawn on.
            {"focusRing", "background", "", Contrast::outlineMinimum},
            {"focusRing", "cardBackground", "", Contrast::outlineMinimum},
            {"focusRing", "surfaceContainerLow", "", Contrast::outlineMinimum},
            {"focusRing", "surfaceContainer", "", Contrast::outlineMinimum},
        };
        for (const bool dark : {false, true}) {
            for (const Pair &pair : pairs) {
                QTest::addRow("%s: %s on %s", dark ? "dark" : "light", pair.ink, pair.ground)
                    << dark << QByteArray(pair.ink) << QByteArray(pair.ground) << QByteArray(pair.under)
                    << pair.minimum;
            }
        }
    }

    void themePairsAreReadable()
    {
        QFETCH(bool, dark);
        QFETCH(QByteArray, ink);
        QFETCH(QByteArray, ground);
        QFETCH(QByteArray, under);
        QFETCH(double, minimum);

        _theme->setProperty("dark", dark);
        for (const QByteArray &name : {ink, ground, under.isEmpty() ? ground : under})
            QVERIFY2(colour(name).isValid(), name.constData());
        QColor groundColour = colour(ground);
        if (!under.isEmpty())
            groundColour = Contrast::over(groundColour, colour(under));
        QCOMPARE(groundColour.alpha(), 255);
        const double ratio = Contrast::ratio(colour(ink), groundColour);
        QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1:1").arg(ratio, 0, 'f', 2)));
    }

    // The technician's status chips: the card's text colour on the chip's tint, laid
    // over the job card.
    void statusChipsAreReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("status");
        for (const bool dark : {false, true}) {
            for (const char *status : {"In Progress", "Ready", "Closed", "Open"})
                QTest::addRow("%s: %s", dark ? "dark" : "light", status) << dark << QString::fromLatin1(status);
        }
    }

    void statusChipsAreReadable()
    {
        QFETCH(bool, dark);
        QFETCH(QString, status);
        _theme->setProperty("dark", dark);
        const QColor chip = JobCard::statusChipColor(status, colour("surfaceContainerHighest"));
        const QColor ground = Contrast::over(chip, colour("cardBackground"));
        const double ratio = Contrast::ratio(colour("surfaceInk"), ground);
        QVERIFY2(ratio >= Contrast::textMinimum, qPrintable(QStringLiteral("%1:1").arg(ratio, 0, 'f', 2)));
    }

    // The icon font carries only the glyphs the theme names: an icon added to the theme
    // without making the font again would draw as nothing.
    void everyIconOfTheThemeIsInItsFont()
    {
        const QVariantMap codepoints = _theme->property("iconCodepoints").toMap();
        QVERIFY(codepoints.size() > 30);
        QFile file(QStringLiteral(":/Wrenhaven/shared/theme/fonts/MaterialIcons-Garage.ttf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QRawFont font(file.readAll(), 24);
        QVERIFY(font.isValid());
        for (auto it = codepoints.cbegin(); it != codepoints.cend(); ++it)
            QVERIFY2(font.supportsCharacter(char32_t(it.value().toUInt())), qPrintable(it.key()));
        QTRY_VERIFY(!_theme->property("iconFont").toString().isEmpty());
    }
};

QTEST_MAIN(ThemeContrastTest)
#include "theme_contrast_test.moc"
