// The progress callback the long drive-core and update-service routines take: one float,
// a percentage from 0 to 100 (the network client also reports -1 while a transfer of
// unknown size runs). Null means no reports. It carries no user argument: a caller that
// needs context publishes it where its callback can find it.
#pragma once

typedef void (*ProgressCallback)(float percent);
