#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <chrono>

// The brief message at the bottom of the window. The app root owns one, so a message
// outlives the screen that asked for it. A new message replaces the one showing.
class BriefMessages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(Tone tone READ tone NOTIFY changed)
    Q_PROPERTY(bool showing READ showing NOTIFY changed)

public:
    enum class Tone { Normal, Refusal };
    Q_ENUM(Tone)

    static constexpr std::chrono::milliseconds duration{4'000};

    explicit BriefMessages(QObject *parent = nullptr);

    [[nodiscard]] QString text() const { return _text; }
    [[nodiscard]] Tone tone() const { return _tone; }
    [[nodiscard]] bool showing() const { return _timer.isActive(); }

    Q_INVOKABLE void show(const QString &text, BriefMessages::Tone tone = Tone::Normal);
    Q_INVOKABLE void dismiss();

signals:
    void changed();

private:
    QString _text;
    Tone _tone = Tone::Normal;
    QTimer _timer;
};
