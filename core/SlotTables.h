#pragma once
#include <QString>
#include <array>
#include <vector>

// Which connection numbers of a TCP family are in use. Slot n always describes
// connection element n of the family's socket array; the lowest free number wins.
class SlotTable {
public:
    // rows: declared rows 0..rows-1; searched: rows 1..searched are handed out.
    SlotTable(int rows, int searched);

    int FindFreeSlot() const;                // lowest free in 1..searched, 0 when none
    void ClaimSlot(int n);
    void ReleaseSlot(int n);                 // marker and the row's other columns
    QString IsSlotActive(const QString &numberText) const;  // the text back, or empty
    bool isActive(int n) const;              // the same check without the text round trip
    int CountActiveSlots() const;            // rows 1..searched+1 in use
    int rows() const { return int(markers_.size()); }
    int searched() const { return searched_; }

    // Mapping clients only: "5" after the client asked for stamped lines.
    void SetFormatFlag(int n, const QString &flag);
    QString FormatFlag(int n) const;
    bool isStamped(int n) const { return valid(n) && formatFlags_[size_t(n)] == QLatin1String("5"); }

    // Airlink devices: five text columns per row (1..5).
    void SetColumn(int n, int column, const QString &text);
    QString Column(int n, int column) const;

private:
    bool valid(int n) const { return n >= 0 && n < int(markers_.size()); }
    int searched_;
    std::vector<QString> markers_;
    std::vector<QString> formatFlags_;
    std::vector<std::array<QString, 6>> columns_;
};

// Console numbers: found and claimed in one step; released when the console closes so a
// long-running server keeps taking consoles.
class ConsoleSlotTable {
public:
    int FindAndClaim();  // the claimed number, or 0 when none is free
    void ReleaseSlot(int n);
    bool isActive(int n) const;

private:
    std::vector<bool> claimed_ = std::vector<bool>(65536, false);
};

// One row of the Vantor II unit table.
struct VantorUnit {
    qint32 element = 0;
    qint32 unitNumber = 0;
    qint32 loggedIn = 0;
    qint32 idleCountdown = 0;
    qint32 inUse = 0;
};

class VantorUnitTable {
public:
    static constexpr int Rows = 1001;  // 0..1000
    VantorUnitTable();
    void Initialise();                  // element number i in row i, everything else 0
    int FindFreeSlot() const;           // lowest row 1..1000 with in-use 0; 0 when none
    void ReleaseSlot(int n);            // keeps the element number
    int FindVantorElement(qint32 unitNumber) const;  // element of the logged-in unit, 0 when none
    int CountLoggedInUnits() const;
    VantorUnit &operator[](int n) { return rows_[size_t(n)]; }
    const VantorUnit &operator[](int n) const { return rows_[size_t(n)]; }

private:
    std::vector<VantorUnit> rows_;
};

// Payment gateway request controls: busy flags 1..25.
class GatewaySlotTable {
public:
    int FindFreeSlot() const;
    void SetBusy(int n, bool busy);
    bool busy(int n) const { return n >= 1 && n <= 25 && flags_[size_t(n)]; }

private:
    std::array<bool, 26> flags_{};
};

// Every family's table, created empty at startup.
struct SlotTables {
    SlotTable ClientSlots{52, 50};
    SlotTable BackfillSlots{52, 50};
    SlotTable AirlinkClientSlots{52, 50};
    SlotTable FleetSyncSlots{52, 50};
    SlotTable ThirdPartySlots{52, 50};
    SlotTable AirlinkDeviceSlots{101, 100};
    SlotTable TolvaSlots{52, 50};
    ConsoleSlotTable ConsoleSlots;
    VantorUnitTable VantorUnits;
    GatewaySlotTable GatewaySlots;
};

// Refusal bounds: a found number at or above these is not accepted.
constexpr int kClientRefusalBound = 51;
constexpr int kAirlinkDeviceRefusalBound = 101;
constexpr int kVantorRefusalBound = 1000;
