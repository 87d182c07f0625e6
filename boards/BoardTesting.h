/*
 * Extra entry points of the simulated boards, for tests and demos only. Real
 * boards do not have them: look them up with dlsym and do without when they
 * are missing.
 */
#ifndef TALVANE_BOARDS_BOARDTESTING_H
#define TALVANE_BOARDS_BOARDTESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Packets and bytes MP4Sys_ReadStreamData has handed out for a DSP index
 * since the latest MP4Sys_InitDSPs (still readable after MP4Sys_DeInitDSPs).
 * 0, or -1 for an index the latest init did not have. */
int32_t SimBoard_GetCounters(int32_t channelIndex, uint64_t *packets, uint64_t *bytes);
typedef int32_t (*SimBoard_GetCounters_Fn)(int32_t, uint64_t *, uint64_t *);

/* 1 while the DSP is hung by the stall_after setting (until MP4Sys_ResetDSP),
 * 0 when it is not, -1 for an unknown index. */
int32_t SimBoard_IsStalled(int32_t channelIndex);
typedef int32_t (*SimBoard_IsStalled_Fn)(int32_t);

/* The configuration file the board reads at MP4Sys_InitDSPs, as a
 * NUL-terminated path cut to `room` bytes; returns its full length. */
int32_t SimBoard_GetConfigPath(char *text, int32_t room);
typedef int32_t (*SimBoard_GetConfigPath_Fn)(char *, int32_t);

#ifdef __cplusplus
}
#endif

#endif
