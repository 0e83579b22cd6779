/*
 * Turns an alarm record into the toaster's texts. fromAlarm reads string fields trimmed, treating
 * non-strings and blanks as absent. It picks the title and formats the start time, then builds the
 * detail line and the contact and location rows, dropping any value already shown. Two values
 * count as the same when their comparisonKey is equal. appointmentLink derives the deep link
 * separately, from the record's id and its assignment flag.
 */
#include "AlarmToasterPresentation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include "RecordValues.h"

const QString AlarmToasterPresentation::kDetailSeparator = QStringLiteral(" \u2022 ");

namespace {

// A string value trimmed of white space; nothing when it is not a string or blank.
std::optional<QString> cleaned(const QVariantMap& record, const char* key)
{
    const QVariant value = record.value(QLatin1String(key));
    // Only string values count; a number under a text key is treated as absent.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool same(const QString& a, const QString& b)
{
    return AlarmToasterPresentation::comparisonKey(a) == AlarmToasterPresentation::comparisonKey(b);
}

// The time of day in the locale's short format, without seconds: an alarm's start time has none, and
// the C locale (no locale set, or LANG=C) gives its short format with them.
QString shortTime(const QTime& time, const QLocale& locale)
{
    // Removes the seconds field with its ":" or "." and any fraction after it: "HH:mm:ss" becomes
    // "HH:mm", and "h:mm:ss.zzz" becomes "h:mm".
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}(?:[.,]z{1,3})?"));
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return locale.toString(time, format);
}

// Numbers are true when non-zero. A string is true for "true" or "yes" in any case, or for a
// non-zero integer text such as "1". Any other type, null included, is false.
bool booleanValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text.toLongLong() != 0;
    }
    default:
        return false;
    }
}

} // namespace

QString AlarmToasterPresentation::comparisonKey(const QString& text)
{
    // Decomposition splits an accented letter into its base and combining marks, which the loop
    // drops; "Café" and "cafe " thus give the same key.
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_D);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        key.append(c);
    }
    return key.toCaseFolded();
}

AlarmToasterPresentation AlarmToasterPresentation::fromAlarm(const std::optional<QVariantMap>& alarm,
                                                             const QLocale& locale)
{
    const QVariantMap record = alarm.value_or(QVariantMap());
    const auto text = cleaned(record, "AppointmentText");
    const auto type = cleaned(record, "TaskName");
    const auto person = cleaned(record, "PersonFullName");
    const auto contact = cleaned(record, "ContactFullName");
    const auto place = cleaned(record, "Location");
    const QString alarmText = qtTrId("ALARMTASK_ALARM");

    AlarmToasterPresentation presentation;
    // The appointment text, else the task name, else the translated alarm text.
    presentation.title = text ? *text : type ? *type : alarmText;

    const QVariant start = record.value(QStringLiteral("StartTime"));
    // A missing, non-datetime or invalid start shows the alarm text instead of a time.
    if (start.typeId() == QMetaType::QDateTime && start.toDateTime().isValid())
        presentation.startTime = shortTime(start.toDateTime().toLocalTime().time(), locale);
    else
        presentation.startTime = alarmText;

    QStringList parts;
    // Person first, then task name, each only when it differs from the title. A task name that
    // became the title is therefore not repeated.
    for (const auto& part : {person, type}) {
        if (part && !same(*part, presentation.title))
            parts.append(*part);
    }
    if (!parts.isEmpty())
        presentation.detail = parts.join(kDetailSeparator);

    // A value repeats when it matches the title or any part of the detail line.
    const auto repeats = [&](const QString& value) {
        if (same(value, presentation.title))
            return true;
        for (const QString& part : std::as_const(parts)) {
            if (same(value, part))
                return true;
        }
        return false;
    };
    if (contact && !repeats(*contact))
        presentation.contactName = contact;
    // The location is also dropped when it matches the contact row.
    if (place && !repeats(*place) && !(presentation.contactName && same(*place, *presentation.contactName)))
        presentation.location = place;
    return presentation;
}

std::optional<QString> AlarmToasterPresentation::appointmentLink(const QVariantMap& alarm)
{
    // Without an integer id there is no link, even for an assignment.
    const std::optional<qint64> id = RecordValues::integer(alarm.value(QStringLiteral("AppointmentId")));
    if (!id)
        return std::nullopt;
    if (booleanValue(alarm.value(QStringLiteral("IsAssignment"))))
        return QStringLiteral("invitations");
    return QStringLiteral("appointment.main?appointment_id=") + QString::number(*id);
}
