#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class QDialog;
class QWidget;

// What the user is asked for in a file chooser.
struct TFileChoice {
    QString Title;
    // Filters as the toolkit writes them: "Name (*.a *.b)", several joined by ";;".
    QString Filter;
    bool Save = false;
    // Opening: several files may be chosen.
    bool Multiple = false;
    // Saving: the name offered.
    QString CurrentName;
};

// The desktop's own file chooser, offered by its portal (org.freedesktop.portal.FileChooser) on
// the session bus. Main thread only.
class TPortalFileChooser : public QObject
{
    Q_OBJECT

public:
    explicit TPortalFileChooser(QDBusConnection bus);

    // Shows the chooser over Parent's window, which takes no input meanwhile, and waits for the
    // user: the files chosen, empty when the user cancelled. Nothing when the desktop offers no
    // such chooser (no bus, no portal, or the portal refused the call): the caller shows its own.
    std::optional<QStringList> Ask(QWidget *parent, const TFileChoice &choice);

private Q_SLOTS:
    void Response(uint response, const QVariantMap &results);

private:
    QString RequestPath(const QString &token) const;
    void Listen(const QString &path);
    void StopListening(const QString &path);

    QDBusConnection Bus;
    uint32_t Requests = 0;
    // While a chooser shows: the window that waits for its answer, and the answer.
    QDialog *Waiting = nullptr;
    QStringList Chosen;
};
