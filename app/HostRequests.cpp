// Record and apply requests of the sync rows (first version: stand-alone behaviour only).
#include "HostRoad.h"

void recordRow(SyncRun&, int) {}

void passDelay(SyncRun& run, int row)
{
    Menu* m = run.menu;
    if (row < 0 || row >= m->rowCount)
        return;
    m->rows[row].applied = true;
    m->rebuild();
}
