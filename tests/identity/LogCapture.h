#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the log lines written, on any thread, while it exists, for tests that count or inspect
// what was logged. One capture at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines of the given category, e.g. "velmora.orvane".
    QStringList lines(const QString& category) const;
    // Every line, each as "category: message".
    QStringList allLines() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler m_previous = nullptr;
    QList<QPair<QString, QString>> m_lines;
};
