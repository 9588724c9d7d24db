#pragma once
#include "billing/BillingFields.h"
#include <QByteArray>
#include <array>

// The fourteen billing line layouts, numbered as "Billing_Type" stores them.
inline constexpr int BillingLayoutCount = 14;

// What the Program Options dialog shows for each layout: the list text and the example
// label (a label only: the line itself comes from BillingLine).
struct BillingLayoutText {
    const char *listText;
    const char *example;
};
extern const std::array<BillingLayoutText, BillingLayoutCount> kBillingLayoutTexts;

// The line for the fields in layout `billingType`, terminator included. Empty for a layout
// number outside 0..13.
QByteArray BillingLine(int billingType, const BillingFields &fields);
