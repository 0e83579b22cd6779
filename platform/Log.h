#pragma once

#include <QLoggingCategory>
#include <QString>

// One logging category per subsystem. Plain lines go through qCInfo/qCWarning; verbose lines go
// through VLOG(category), which writes only while verbose logging is on.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)

namespace Log {

// Whether verbose lines are written. Decided once at start by initialize(); off before that.
bool verbose();

// Turns verbose logging on when the file "debug" exists in the application-support folder.
// Called once at start-up; tests may call it again after creating or removing the file.
void initialize();

// For tests and for the debug-mode switch of the communication center.
void setVerbose(bool on);

// What a secret is, which decides how much of it a log line may show.
enum class Secret {
    Token,    // tickets, session tokens: a short prefix helps tell two of them apart
    Password, // passwords, claim values: nothing but the length
};

// A secret in a form fit for a log line. A token shows a short prefix and the length, e.g.
// "8AbC…(40 chars)" (short tokens show no prefix at all); a password shows only the length,
// "…(12 chars)".
QString redact(const QString& secret, Secret kind = Secret::Token);

// A URL or query text fit for a log line: the user part of every address in it ("user:password@",
// plain or percent-encoded) is dropped, and the values of "Ticket" and "Secret" pairs (key in any
// letter case) are replaced by their redact() form; everything else is kept.
QString redactUrl(const QString& text);

} // namespace Log

#define VLOG(category) \
    if (!Log::verbose()) {} else qCInfo(category)
