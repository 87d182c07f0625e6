/*
 * A board library that exports 30 of the 62 entry points: the
 * channel functions, but nothing for previews, the stream, pictures or
 * motion. The binding must leave the missing slots empty and calls through
 * them must fail safely.
 */
#include "capture/tmsdk_abi.h"

/* Returns 1, which the test reads as a successful init; with no library bound the same call gives
   0, so the two cases differ. */
int32_t MP4Sys_InitDSPs(void) { return 1; }
int32_t MP4Sys_DeInitDSPs(void) { return 0; }
int32_t MP4Sys_ResetDSP(int32_t dspIndex) { return dspIndex; }
/* Three, not the 0 an empty slot returns, so a bound call cannot be mistaken for an unbound one. */
int32_t MP4Sys_GetTotalDSPs(void) { return 3; }
/* Handles are 100 plus the index, so channel 2 opens as 102, the value the test expects back
   unchanged. */
TMChannelHandle MP4Sys_ChannelOpen(int32_t channelIndex) { return 100 + channelIndex; }
int32_t MP4Sys_ChannelClose(TMChannelHandle h) { (void)h; return 0; }
/* Returns the sum of all five arguments, so a dropped argument changes the result. */
int32_t MP4Sys_SetVideoPara(TMChannelHandle h, int32_t b, int32_t c, int32_t s, int32_t u) {
    return (int32_t)(h + b + c + s + u);
}
/* Only the low byte of the standard comes back: for 0x80000000 that is 0. */
int32_t MP4Sys_SetVideoStandard(TMChannelHandle h, uint32_t standard) { (void)h; return (int32_t)(standard & 0xff); }
int32_t MP4Sys_SetStreamType(TMChannelHandle h, int32_t t) { (void)h; return t; }
int32_t MP4Sys_SetEncoderPictureFormat(TMChannelHandle h, int32_t f) { (void)h; return f; }
/* Returns the first count plus the last, for example 10 and 25 give 35; the middle two are
   ignored. */
int32_t MP4Sys_SetIBPMode(TMChannelHandle h, int32_t k, int32_t b, int32_t p, int32_t r) { (void)h; (void)b; (void)p; return k + r; }
int32_t MP4Sys_SetDefaultQuant(TMChannelHandle h, int32_t i, int32_t p, int32_t b) { (void)h; return i + p + b; }
int32_t MP4Sys_SetupBitrateControl(TMChannelHandle h, int32_t m, int32_t c) { (void)h; (void)c; return m; }
int32_t MP4Sys_SetLanguage(TMChannelHandle h, int32_t l) { (void)h; return l; }
int32_t MP4Sys_SetOsd(TMChannelHandle h, int32_t e) { (void)h; return e; }
/* Returns its second argument and reads neither text pointer, so null lines are accepted. */
int32_t MP4Sys_SetOsdDisplayMode(TMChannelHandle h, int32_t b, int32_t t, int32_t w, const uint16_t *l1, const uint16_t *l2) {
    (void)h; (void)t; (void)w; (void)l1; (void)l2; return b;
}
/* Both version calls write 1 and 2 through their pointers without a null check, so callers must
   pass real storage. */
int32_t MP4Sys_GetSdkVersion(uint32_t *v, uint32_t *b) { *v = 1; *b = 2; return 0; }
int32_t MP4Sys_GetDriverVersion(uint32_t *v, uint32_t *b) { *v = 1; *b = 2; return 0; }
int32_t MP4Sys_GetCapability(TMChannelHandle h, uint32_t *c) { (void)h; *c = 0; return 0; }
int32_t MP4Sys_GetBoardCount(void) { return 1; }
/* Reports success without filling the info structure. */
int32_t MP4Sys_GetBoardInfo(int32_t board, TMBoardInfo *info) { (void)board; (void)info; return 0; }
int32_t MP4Sys_GetLastErrorCode(void) { return 0; }
/* Writes nothing into text, whatever room is given. */
int32_t MP4Sys_GetErrorText(int32_t code, char *text, int32_t room) { (void)code; (void)text; (void)room; return 0; }
int32_t MP4Sys_SetOverlayColorKey(uint32_t rgb) { (void)rgb; return 0; }
int32_t MP4Sys_RestoreOverlay(void) { return 0; }
int32_t MP4Sys_SetMessageWindow(void *w, uint32_t m) { (void)w; (void)m; return 0; }
/* Returns the rectangle count it was given and does not read the rectangles. */
int32_t MP4Sys_SetupMosaic(TMChannelHandle h, const TMRect *r, int32_t n) { (void)h; (void)r; return n; }
int32_t MP4Sys_StopMosaic(TMChannelHandle h) { (void)h; return 0; }
int32_t MP4Sys_SetLogo(TMChannelHandle h, int32_t x, int32_t y, int32_t w, int32_t hh, const uint8_t *i) {
    (void)h; (void)x; (void)y; (void)w; (void)hh; (void)i; return 0;
}
int32_t MP4Sys_StopLogo(TMChannelHandle h) { (void)h; return 0; }
