#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

// The texts of an alarm toaster, taken from the alarm record: a title, the start time, a detail line
// and the contact and location rows, with nothing said twice.
struct AlarmToasterPresentation {
    QString title;
    QString startTime;
    std::optional<QString> detail;
    std::optional<QString> contactName;
    std::optional<QString> location;

    // The separator of the detail line's parts.
    static const QString kDetailSeparator;

    // From an alarm record (an absent record counts as empty). The start time is the time of day in
    // the local zone, in `locale`'s short format without seconds.
    static AlarmToasterPresentation fromAlarm(const std::optional<QVariantMap>& alarm,
                                              const QLocale& locale = QLocale());

    // The form two texts are compared in: trimmed, case-folded, without accents.
    static QString comparisonKey(const QString& text);

    // The deep link of the appointment: "invitations" for an assignment, else the appointment's page.
    // Nothing without an integer "AppointmentId".
    static std::optional<QString> appointmentLink(const QVariantMap& alarm);

    bool operator==(const AlarmToasterPresentation& other) const = default;
};
