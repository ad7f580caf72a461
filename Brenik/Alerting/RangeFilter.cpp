/*
 * Turns a filter's optional bounds into numeric limits for Passes, and converts bounds to and from
 * text: Description and BoundDisplayText write them in a locale, and ReadTypedBound reads what a
 * person types.
 */
#include "RangeFilter.h"

#include <QStringList>

#include <cmath>

TRangeFilter::TRangeFilter(const TRangeBounds& Bounds)
    : FBounds(Bounds)
{
    // Each flag is set when either bound of its pair is present; value_or keeps the infinite
    // default of an unset side, so one pair of comparisons in Passes covers both bounds.
    FPriced = Bounds.PriceMin || Bounds.PriceMax;
    FChanged = Bounds.ChangeMinPercent || Bounds.ChangeMaxPercent;
    FPriceLow = Bounds.PriceMin.value_or(FPriceLow);
    FPriceHigh = Bounds.PriceMax.value_or(FPriceHigh);
    FChangeLow = Bounds.ChangeMinPercent.value_or(FChangeLow);
    FChangeHigh = Bounds.ChangeMaxPercent.value_or(FChangeHigh);
}

QString TRangeFilter::Description(const QLocale& Locale) const
{
    // "<what> a to b", "<what> >= a", "<what> <= b", each number followed by
    // Unit.
    const auto range = [&Locale](const char* What, const std::optional<double>& Min, const std::optional<double>& Max,
                                 const QString& Unit) {
        const auto number = [&](double Value) { return BoundDisplayText(Value, Locale) + Unit; };
        const QString what = QString::fromLatin1(What);
        // Description calls this only when a bound of the pair is set, so the empty result is not
        // reached from there.
        if (Min && Max)
            return QStringLiteral("%1 %2 to %3").arg(what, number(*Min), number(*Max));
        if (Min)
            return QStringLiteral("%1 >= %2").arg(what, number(*Min));
        if (Max)
            return QStringLiteral("%1 <= %2").arg(what, number(*Max));
        return QString();
    };
    QStringList parts;
    if (FPriced)
        parts << range("price", FBounds.PriceMin, FBounds.PriceMax, QString());
    if (FChanged)
        parts << range("change", FBounds.ChangeMinPercent, FBounds.ChangeMaxPercent, QStringLiteral(" %"));
    return parts.join(QStringLiteral(", "));
}

QString BoundDisplayText(double Bound, const QLocale& Locale)
{
    QLocale locale = Locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Plain decimals for every price and percentage there is; an exponent
    // only where they would run to many digits.
    const double size = std::fabs(Bound);
    // Example: 0.0001 and 1234.5 stay plain decimals, while 1e20 and 1e-7 take the 'g' form, such
    // as "1e+20".
    const bool plain = size == 0 || (size >= 1e-6 && size < 1e15);
    return locale.toString(Bound, plain ? 'f' : 'g', QLocale::FloatingPointShortest);
}

bool ReadTypedBound(const QString& Text, std::optional<double>& Bound, const QLocale& Locale)
{
    const QString trimmed = Text.trimmed();
    if (trimmed.isEmpty()) {
        Bound.reset();
        return true;
    }
    // Without RejectGroupSeparator "1,500" would read as 1500 in the C
    // locale, and "1.500" as 1500 in a German one.
    for (QLocale locale : {QLocale::c(), Locale}) {
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double value = locale.toDouble(trimmed, &ok);
        // Bound is written only with a finite number, so a refused text leaves it as it was.
        if (ok && std::isfinite(value)) {
            Bound = value;
            return true;
        }
    }
    return false;
}
