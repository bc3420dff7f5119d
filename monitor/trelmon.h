/*
 * trelmon.h - the monitor: its main routine and the five gauge threads.
 *
 * Screen rows and columns count from 1, as in the screen primitives.
 */
#ifndef TRELVO_MONITOR_TRELMON_H
#define TRELVO_MONITOR_TRELMON_H

#include "os2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The main routine; it does not return while the process runs. */
int TrelmonMain(int argc, char **argv);

void CpuHighThread(void);
void CpuLowThread(void);
USHORT ShowCpuUsage(SHORT percent);
void MemoryThread(void);
void SwapThread(void);
void SpoolThread(void);

/* Set by the main routine before the first thread starts. */
extern CHAR SwapPath[128];
extern CHAR SpoolPath[128];

/* "n" and 53 full blocks (code page 437 0xDB). */
extern const CHAR GaugeBar[55];

#ifdef __cplusplus
}
#endif

#endif
