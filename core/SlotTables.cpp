/*
 * Tracks which numbered slots of each connection family are in use: a caller finds a free number,
 * claims it when it takes the connection, and releases it on close. The finders never hand out row
 * 0 and return 0 when nothing is free. The methods here check the number's range first, so an
 * out-of-range number is ignored or reads as empty.
 */
#include "core/SlotTables.h"

SlotTable::SlotTable(int rows, int searched)
    : searched_(searched), markers_(size_t(rows)), formatFlags_(size_t(rows)), columns_(size_t(rows))
{
}

int SlotTable::FindFreeSlot() const
{
    // The loop is bounded by both searched and the declared rows, so a search count too large for
    // the table cannot index past it; for 52 rows with 50 searched, rows 1..50 are tried.
    for (int n = 1; n <= searched_ && n < rows(); ++n)
        if (markers_[size_t(n)].isEmpty())
            return n;
    return 0;
}

void SlotTable::ClaimSlot(int n)
{
    if (valid(n))
        markers_[size_t(n)] = QString::number(n);
}

void SlotTable::ReleaseSlot(int n)
{
    if (!valid(n))
        return;
    markers_[size_t(n)].clear();
    formatFlags_[size_t(n)].clear();
    columns_[size_t(n)][1].clear();
    columns_[size_t(n)][2].clear();
}

QString SlotTable::IsSlotActive(const QString &numberText) const
{
    bool ok = false;
    const int n = numberText.toInt(&ok);
    // The text must match the stored marker exactly. For example, "07" converts to 7 but fails the
    // comparison with the marker "7".
    if (!ok || !valid(n) || markers_[size_t(n)] != numberText)
        return {};
    return numberText;
}

bool SlotTable::isActive(int n) const
{
    return valid(n) && n > 0 && !markers_[size_t(n)].isEmpty();
}

int SlotTable::CountActiveSlots() const
{
    int count = 0;
    // This counts one row past the searched range, still capped by rows(); with 50 searched, rows
    // 1..51 are counted.
    for (int n = 1; n <= searched_ + 1 && n < rows(); ++n)
        count += markers_[size_t(n)].isEmpty() ? 0 : 1;
    return count;
}

void SlotTable::SetFormatFlag(int n, const QString &flag)
{
    if (valid(n))
        formatFlags_[size_t(n)] = flag;
}

QString SlotTable::FormatFlag(int n) const { return valid(n) ? formatFlags_[size_t(n)] : QString(); }

void SlotTable::SetColumn(int n, int column, const QString &text)
{
    if (valid(n) && column >= 1 && column <= 5)
        columns_[size_t(n)][size_t(column)] = text;
}

QString SlotTable::Column(int n, int column) const
{
    return (valid(n) && column >= 1 && column <= 5) ? columns_[size_t(n)][size_t(column)] : QString();
}

int ConsoleSlotTable::FindAndClaim()
{
    // Only numbers 1..1000 are handed out, although the flag vector holds 65536 entries.
    for (int n = 1; n <= 1000; ++n)
        if (!claimed_[size_t(n)]) {
            claimed_[size_t(n)] = true;
            return n;
        }
    return 0;
}

void ConsoleSlotTable::ReleaseSlot(int n)
{
    if (n > 0 && n < int(claimed_.size()))
        claimed_[size_t(n)] = false;
}

bool ConsoleSlotTable::isActive(int n) const { return n > 0 && n < int(claimed_.size()) && claimed_[size_t(n)]; }

VantorUnitTable::VantorUnitTable() : rows_(Rows) { Initialise(); }

void VantorUnitTable::Initialise()
{
    // Each row's element is its own index, and ReleaseSlot keeps it. FindVantorElement therefore
    // returns the number of the row the unit logged in on.
    for (int i = 0; i < Rows; ++i)
        rows_[size_t(i)] = VantorUnit{i, 0, 0, 0, 0};
}

int VantorUnitTable::FindFreeSlot() const
{
    for (int n = 1; n < Rows; ++n)
        if (rows_[size_t(n)].inUse == 0)
            return n;
    return 0;
}

void VantorUnitTable::ReleaseSlot(int n)
{
    if (n < 1 || n >= Rows)
        return;
    VantorUnit &u = rows_[size_t(n)];
    u.unitNumber = u.loggedIn = u.idleCountdown = u.inUse = 0;
}

int VantorUnitTable::FindVantorElement(qint32 unitNumber) const
{
    // Only logged-in rows name a unit: a free or not yet logged-in row also holds unit
    // number 0, and a message for "unit 0" must not reach whichever link sits there.
    for (int n = 1; n < Rows; ++n)
        if (rows_[size_t(n)].loggedIn == 1 && rows_[size_t(n)].unitNumber == unitNumber)
            return rows_[size_t(n)].element;
    return 0;
}

int VantorUnitTable::CountLoggedInUnits() const
{
    int count = 0;
    for (int n = 1; n < Rows; ++n)
        count += rows_[size_t(n)].loggedIn == 1 ? 1 : 0;
    return count;
}

int GatewaySlotTable::FindFreeSlot() const
{
    for (int n = 1; n <= 25; ++n)
        if (!flags_[size_t(n)])
            return n;
    return 0;
}

void GatewaySlotTable::SetBusy(int n, bool busy)
{
    if (n >= 1 && n <= 25)
        flags_[size_t(n)] = busy;
}
