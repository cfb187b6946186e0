#include "support/Deliverable.h"

#ifndef KESTOVA_FILE_VERSION
#define KESTOVA_FILE_VERSION "1, 1, 0, 4"
#endif
#ifndef MARIVEL_FILE_VERSION
#define MARIVEL_FILE_VERSION "1, 0, 0, 4"
#endif

const Deliverable kKestova = {
    "Kestova",
    "CRIDEzer",
    ResultColumn::Kestova,
    false,
    0,
    "Software\\Korvane\\Kestova\\Log",
    "LPC",
    KESTOVA_FILE_VERSION,
};

const Deliverable kMarivel = {
    "Marivel",
    "CDIZOvod",
    ResultColumn::Marivel,
    true,
    0xFFFF,
    "Software\\Korvane\\Marivel\\Log",
    "ATM",
    MARIVEL_FILE_VERSION,
};
