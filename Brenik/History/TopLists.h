// What the history takes for a top list: an alert in the form of a points
// top list (its entries numbered from 0: "symbol0", "last0", "change0", ...),
// whatever window it is for. Read from the alert's own fields, so the rule
// holds for every history file, old or new.
#pragma once

#include "Pipeline/ParsedAlert.h"

inline bool IsTopList(const TParsedAlert& Alert)
{
    return !Alert.Field("symbol0").isEmpty();
}
