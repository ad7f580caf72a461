// TRangeFilter: which alerts an alert window shows by their figures - a
// price range and a range of the change since the previous close, in
// percent.
//
// Rules:
//   - Four bounds, each optional: PriceMin, PriceMax, ChangeMinPercent,
//     ChangeMaxPercent. Every bound is inclusive (a price equal to PriceMin
//     passes).
//   - Passes(Last, PrevClose): the price bounds test Last; the change bounds
//     test (Last - PrevClose) / PrevClose * 100. A number that is missing
//     (NaN) fails every set bound that needs it: a missing Last fails any
//     bound, a missing or zero PrevClose fails a change bound (there is no
//     change in percent to test) but not a price bound.
//   - No bound set: everything passes, and IsActive() is false so that a
//     window can skip reading the figures altogether.
//   - A minimum above its maximum (only a hand-edited settings file has one:
//     the dialog refuses it) lets nothing pass that range.
//   - Passes costs a few comparisons and a division; it allocates nothing.
//
// Pure logic: no widget, no settings file.
#pragma once

#include <QLocale>
#include <QString>

#include <limits>
#include <optional>

struct TRangeBounds {
    std::optional<double> PriceMin;
    std::optional<double> PriceMax;
    std::optional<double> ChangeMinPercent;
    std::optional<double> ChangeMaxPercent;

    bool operator==(const TRangeBounds&) const = default;
};

class TRangeFilter {
public:
    TRangeFilter() = default;
    explicit TRangeFilter(const TRangeBounds& Bounds);

    bool IsActive() const { return FPriced || FChanged; }
    bool Passes(double Last, double PrevClose) const
    {
        // Written so that a NaN fails each comparison: !(NaN >= x) holds.
        if (FPriced && !(Last >= FPriceLow && Last <= FPriceHigh))
            return false;
        if (FChanged) {
            if (!(PrevClose < 0 || PrevClose > 0))
                return false; // zero or missing
            const double change = (Last - PrevClose) / PrevClose * 100;
            if (!(change >= FChangeLow && change <= FChangeHigh))
                return false;
        }
        return true;
    }
    const TRangeBounds& Bounds() const { return FBounds; }
    // The filter in a few words, for a menu, the numbers as Locale writes
    // them: "price 5 to 50, change >= -2 %", "price <= 50",
    // "change -1.5 % to 3 %"; empty while not active.
    QString Description(const QLocale& Locale = QLocale()) const;

private:
    TRangeBounds FBounds;
    bool FPriced = false;  // a price bound is set
    bool FChanged = false; // a change bound is set
    // An unset bound is the infinity on its side.
    double FPriceLow = -std::numeric_limits<double>::infinity();
    double FPriceHigh = std::numeric_limits<double>::infinity();
    double FChangeLow = -std::numeric_limits<double>::infinity();
    double FChangeHigh = std::numeric_limits<double>::infinity();
};

// A bound as a person reads it in Locale: plain decimals without group
// separators ("1234.5", "0.0001"), an exponent only for a number beyond
// those ("1e+20").
QString BoundDisplayText(double Bound, const QLocale& Locale = QLocale());
// A bound as a person types it: decimals with "." or with Locale's decimal
// separator, no group separators, blanks around ignored. Blank text is no
// bound. False (and Bound unchanged) for anything else, infinities and NaN
// included.
bool ReadTypedBound(const QString& Text, std::optional<double>& Bound, const QLocale& Locale = QLocale());
