#pragma once

#include <QString>

// Tells online tickets from onsite ones by their first characters (compared exactly, letter case
// included). A ticket can be neither: an empty one, or an access token of another form.
class TicketUtility {
public:
    // Begins with "8A" or "eyJhb".
    static bool IsOnlineWithTicket(const QString& ticket);
    // Begins with "7T".
    static bool IsOnsiteWithTicket(const QString& ticket);

    TicketUtility() = delete;
};
