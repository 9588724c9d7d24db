/*
 * Gives each of the twelve status items its window caption, and stores a new set of counts while
 * signalling the window only when a count actually changed.
 */
#include "clients/StatusValues.h"

QString StatusValues::caption(Item i)
{
    static const char *const captions[Count] = {
        "Active Vantor II Connections = ",
        "Total Receive Vantor II Errors =",
        "Total Received Vantor II Packets = ",
        "Total Sent Vantor II Packets = ",
        "Number of Client Connections = ",
        "Number of Client Back-fill  = ",
        "FleetSync Client Connections = ",
        "Number of Third Party Connections =",
        "Tolva Connections = ",
        "Total Receive TCP/IP Errors =",
        "Total Received TCP/IP Packets = ",
        "Total Sent TCP/IP Packets = ",
    };
    // An index outside 0..Count-1 gets an empty caption instead of reading past the table.
    return (i >= 0 && i < Count) ? QString::fromLatin1(captions[i]) : QString();
}

void StatusValues::set(const Values &values)
{
    if (values == values_)
        return;
    values_ = values;
    Q_EMIT changed();
}
