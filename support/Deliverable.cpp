#include "support/Deliverable.h"

#ifndef KESTOVA_FILE_VERSION
#define KESTOVA_FILE_VERSION "1, 1, 0, 4"
#endif
#ifndef MARIVEL_FILE_VERSION
#define MARIVEL_FILE_VERSION "1, 0, 0, 4"
#endif

const Deliverable kKestova = {
    "Kestova", "CRIDEzer",           519, false, 0, 0, "Software\\Korvane\\Kestova\\Log",
    "LPC",     KESTOVA_FILE_VERSION,
};

const Deliverable kMarivel = {
    "Marivel", "CDIZOvod",           521, true, 0xFFFF, 529, "Software\\Korvane\\Marivel\\Log",
    "ATM",     MARIVEL_FILE_VERSION,
};
