/*
 * Pure prefix tests on the ticket text; nothing after the prefix is inspected.
 */
#include "TicketUtility.h"

bool TicketUtility::IsOnlineWithTicket(const QString& ticket)
{
    return ticket.startsWith(QLatin1String("8A")) || ticket.startsWith(QLatin1String("eyJhb"));
}

bool TicketUtility::IsOnsiteWithTicket(const QString& ticket)
{
    return ticket.startsWith(QLatin1String("7T"));
}
