// SPDX-License-Identifier: MIT
/*
 * os2.h - the OS/2 1.x services as this program sees them on Linux.
 *
 * Types, records, constants and service declarations, written from what the
 * program uses.  Every service returns a 16-bit code, 0 for success.  The video
 * services count rows and columns from 0; the default screen and keyboard are
 * handle 0.  Pointers are plain pointers: a far pointer is built from a
 * selector and an offset with MAKEP.
 *
 * Records are laid out byte for byte as OS/2 1.x lays them out.
 */
#ifndef TRELVO_PLATFORM_OS2_H
#define TRELVO_PLATFORM_OS2_H

#include <stdint.h>

/* ---- types -------------------------------------------------------------- */

typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef USHORT BOOL16;

typedef UCHAR *PUCHAR;
typedef BYTE *PBYTE;
typedef CHAR *PCH;
typedef CHAR *PSZ;
typedef USHORT *PUSHORT;
typedef SHORT *PSHORT;
typedef ULONG *PULONG;
typedef void *PVOID;

typedef USHORT SEL; /* segment selector */
typedef SEL *PSEL;
typedef USHORT TID; /* thread identifier; the main thread is 1 */
typedef TID *PTID;
typedef USHORT HDIR; /* directory search handle */
typedef HDIR *PHDIR;
typedef USHORT HVIO;
typedef USHORT HKBD;
typedef PVOID HSEM; /* address of a 4-byte RAM semaphore */

typedef void (*PFNTHREAD)(void);
typedef void (*PFNEXITLIST)(USHORT exitType);
typedef void (*PFNSIGHANDLER)(USHORT sigArg, USHORT sigNum);

/* Far pointer from selector and offset. */
PBYTE PlatformSelectorBase(SEL sel);
#define MAKEP(sel, off) ((PVOID)(PlatformSelectorBase(sel) + (off)))

/* ---- records ------------------------------------------------------------ */

#pragma pack(push, 1)

/* VioGetMode: set cb to the length wanted (14) before the call. */
typedef struct {
    USHORT cb;    /* 0: length of the record */
    UCHAR fbType; /* 2: VGMT_* bits */
    UCHAR color;  /* 3: colour bits (4 = 16 colours) */
    USHORT col;   /* 4: text columns */
    USHORT row;   /* 6: text rows */
    USHORT hres;  /* 8: horizontal resolution in pels */
    USHORT vres;  /* 10: vertical resolution in pels */
    UCHAR fmt_ID; /* 12 */
    UCHAR attrib; /* 13 */
} VIOMODEINFO;
typedef VIOMODEINFO *PVIOMODEINFO;

#define VGMT_OTHER 0x01    /* not a monochrome adapter */
#define VGMT_GRAPHICS 0x02 /* graphics mode */
#define VGMT_DISABLEBURST 0x04

/* VioGetCurType / VioSetCurType: attr -1 hides the cursor, 0 shows it. */
typedef struct {
    USHORT yStart;
    USHORT cEnd;
    USHORT cx;
    USHORT attr;
} VIOCURSORINFO;
typedef VIOCURSORINFO *PVIOCURSORINFO;

/* KbdCharIn key record. */
typedef struct {
    UCHAR chChar;    /* 0: character code, 0 or 0xE0 for an extended key */
    UCHAR chScan;    /* 1: scan code */
    UCHAR fbStatus;  /* 2: KBDTRF_* bits */
    UCHAR bNlsShift; /* 3 */
    USHORT fsState;  /* 4: shift state, KBDSTF_* bits */
    ULONG time;      /* 6: milliseconds */
} KBDKEYINFO;
typedef KBDKEYINFO *PKBDKEYINFO;

#define KBDTRF_FINAL_CHAR_IN 0x40 /* a complete character was read */

#define KBDSTF_RIGHTSHIFT 0x0001
#define KBDSTF_LEFTSHIFT 0x0002
#define KBDSTF_CONTROL 0x0004
#define KBDSTF_ALT 0x0008
#define KBDSTF_SCROLLLOCK_ON 0x0010
#define KBDSTF_NUMLOCK_ON 0x0020
#define KBDSTF_CAPSLOCK_ON 0x0040
#define KBDSTF_INSERT_ON 0x0080
#define KBDSTF_LEFTCONTROL 0x0100
#define KBDSTF_LEFTALT 0x0200
#define KBDSTF_RIGHTCONTROL 0x0400
#define KBDSTF_RIGHTALT 0x0800
#define KBDSTF_SCROLLLOCK 0x1000
#define KBDSTF_NUMLOCK 0x2000
#define KBDSTF_CAPSLOCK 0x4000
#define KBDSTF_SYSREQ 0x8000

#define IO_WAIT 0
#define IO_NOWAIT 1

/* DosFindFirst / DosFindNext directory entry: 36 bytes. */
typedef struct {
    USHORT fdateCreation;   /* 0 */
    USHORT ftimeCreation;   /* 2 */
    USHORT fdateLastAccess; /* 4 */
    USHORT ftimeLastAccess; /* 6 */
    USHORT fdateLastWrite;  /* 8 */
    USHORT ftimeLastWrite;  /* 10 */
    ULONG cbFile;           /* 12: size, saturated at 0xFFFFFFFF */
    ULONG cbFileAlloc;      /* 16: allocated size */
    USHORT attrFile;        /* 20: FILE_* bits */
    UCHAR cchName;          /* 22: length of the name */
    CHAR achName[13];       /* 23: the name, NUL-terminated, cut to fit */
} FILEFINDBUF;
typedef FILEFINDBUF *PFILEFINDBUF;

#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

#define HDIR_SYSTEM 1
#define HDIR_CREATE 0xFFFF

/* Global information segment (DosGetInfoSeg), local time. */
typedef struct {
    ULONG time;                /* 0: seconds since 1 January 1970 */
    ULONG msecs;               /* 4: milliseconds since boot */
    UCHAR hour;                /* 8 */
    UCHAR minutes;             /* 9 */
    UCHAR seconds;             /* 10 */
    UCHAR hundredths;          /* 11 */
    SHORT timezone;            /* 12: minutes from UTC */
    USHORT cusecTimerInterval; /* 14: timer interval in tenths of ms */
    UCHAR day;                 /* 16 */
    UCHAR month;               /* 17: 1 to 12 */
    USHORT year;               /* 18 */
    UCHAR weekday;             /* 20: 0 = Sunday */
    UCHAR uchMajorVersion;     /* 21 */
    UCHAR uchMinorVersion;     /* 22 */
    UCHAR chRevisionLetter;    /* 23 */
    UCHAR sgCurrent;           /* 24 */
    UCHAR sgMax;               /* 25 */
    UCHAR cHugeShift;          /* 26 */
    UCHAR fProtectModeOnly;    /* 27 */
    USHORT pidForeground;      /* 28 */
    UCHAR fDynamicSched;       /* 30 */
    UCHAR csecMaxWait;         /* 31 */
    USHORT cmsecMinSlice;      /* 32 */
    USHORT cmsecMaxSlice;      /* 34 */
    USHORT bootdrive;          /* 36 */
} GINFOSEG;
typedef GINFOSEG *PGINFOSEG;

/* Local information segment. */
typedef struct {
    USHORT pidCurrent;
    USHORT pidParent;
    USHORT prtyCurrent;
    USHORT tidCurrent;
    USHORT sgCurrent;
    UCHAR rfProcStatus;
    UCHAR dummy1;
    USHORT fForeground;
    UCHAR typeProcess;
    UCHAR dummy2;
    SEL selEnvironment;
    USHORT offCmdLine;
    USHORT cbDataSegment;
    USHORT cbStack;
    USHORT cbHeap;
    USHORT hmod;
    SEL selDS;
} LINFOSEG;
typedef LINFOSEG *PLINFOSEG;

#pragma pack(pop)

/* ---- constants ---------------------------------------------------------- */

/* Priority scope and classes; a priority word is class * 256 + level. */
#define PRTYS_PROCESS 0
#define PRTYS_PROCESSTREE 1
#define PRTYS_THREAD 2
#define PRTYC_NOCHANGE 0
#define PRTYC_IDLETIME 1
#define PRTYC_REGULAR 2
#define PRTYC_TIMECRITICAL 3
#define PRTYD_MINIMUM (-31)
#define PRTYD_MAXIMUM 31

/* DosExit actions. */
#define EXIT_THREAD 0
#define EXIT_PROCESS 1

/* DosExitList function codes. */
#define EXLST_ADD 1
#define EXLST_REMOVE 2
#define EXLST_EXIT 3

/* Exit types handed to an exit-list routine. */
#define TC_EXIT 0
#define TC_HARDERROR 1
#define TC_TRAP 2
#define TC_KILLPROCESS 3

/* Signals and signal actions. */
#define SIG_CTRLC 1
#define SIG_BROKENPIPE 2
#define SIG_KILLPROCESS 3
#define SIG_CTRLBREAK 4
#define SIG_PFLG_A 5
#define SIG_PFLG_B 6
#define SIG_PFLG_C 7
#define SIGA_KILL 0
#define SIGA_IGNORE 1
#define SIGA_ACCEPT 2
#define SIGA_ERROR 3
#define SIGA_ACKNOWLEDGE 4

/* DosError flags. */
#define HARDERROR_ENABLE 0x0001
#define EXCEPTION_DISABLE 0x0002

/* DosSemRequest time-outs. */
#define SEM_INDEFINITE_WAIT (-1L)
#define SEM_IMMEDIATE_RETURN 0L

/* VioPopUp options. */
#define VP_NOWAIT 0x0000
#define VP_WAIT 0x0001
#define VP_OPAQUE 0x0000
#define VP_TRANSPARENT 0x0002

/* Error classes, actions and loci of DosErrClass. */
#define ERRCLASS_OUTRES 1
#define ERRCLASS_TEMPSIT 2
#define ERRCLASS_AUTH 3
#define ERRCLASS_INTRN 4
#define ERRCLASS_HRDFAIL 5
#define ERRCLASS_SYSFAIL 6
#define ERRCLASS_APPERR 7
#define ERRCLASS_NOTFND 8
#define ERRCLASS_BADFMT 9
#define ERRCLASS_LOCKED 10
#define ERRCLASS_MEDIA 11
#define ERRCLASS_ALREADY 12
#define ERRCLASS_UNK 13
#define ERRCLASS_CANT 14
#define ERRCLASS_TIME 15

#define ERRACT_RETRY 1
#define ERRACT_DLYRET 2
#define ERRACT_USER 3
#define ERRACT_ABORT 4
#define ERRACT_PANIC 5
#define ERRACT_IGNORE 6
#define ERRACT_INTRET 7

#define ERRLOC_UNK 1
#define ERRLOC_DISK 2
#define ERRLOC_NET 3
#define ERRLOC_SERDEV 4
#define ERRLOC_MEM 5

/* Return codes used by this program. */
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_ACCESS 12
#define ERROR_INVALID_DATA 13
#define ERROR_NO_MORE_FILES 18
#define ERROR_GEN_FAILURE 31
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INTERRUPT 95
#define ERROR_TOO_MANY_SEMAPHORES 100
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_NO_SEARCH_HANDLES 113
#define ERROR_MAX_THRDS_REACHED 164
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_INVALID_SIGNAL_NUMBER 209
#define ERROR_INVALID_PDELTA 304
#define ERROR_INVALID_PRIORITY_CLASS 307
#define ERROR_INVALID_SCOPE 308
#define ERROR_INVALID_THREADID 309
#define ERROR_INVALID_ROW 358
#define ERROR_INVALID_COLUMN 359
#define ERROR_VIO_NO_POPUP 405
#define ERROR_VIO_EXISTING_POPUP 406
#define ERROR_VIO_INVALID_HANDLE 436
#define ERROR_KBD_INVALID_HANDLE 439
#define ERROR_KBD_DETACHED 464
#define ERROR_VIO_DETACHED 465
#define ERROR_VIO_SHELL_INIT 480
#define ERROR_CRITSEC_OVERFLOW 484
#define ERROR_CRITSEC_UNDERFLOW 485

/* ---- kernel services ---------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

USHORT DosSleep(ULONG msec);

USHORT DosSemRequest(HSEM hsem, LONG timeout);
USHORT DosSemClear(HSEM hsem);
USHORT DosSemSet(HSEM hsem);
USHORT DosSemWait(HSEM hsem, LONG timeout);
USHORT DosSemSetWait(HSEM hsem, LONG timeout);

USHORT DosEnterCritSec(void);
USHORT DosExitCritSec(void);

USHORT DosAllocSeg(USHORT size, PSEL psel, USHORT flags);
USHORT DosCreateThread(PFNTHREAD routine, PTID ptid, PBYTE stackTop);
USHORT DosGetPrty(USHORT scope, PUSHORT pprty, USHORT id);
USHORT DosSetPrty(USHORT scope, USHORT prtyClass, SHORT delta, USHORT id);

USHORT DosGetInfoSeg(PSEL pselGlobal, PSEL pselLocal);
USHORT DosMemAvail(PULONG pcbFree);

USHORT DosFindFirst(PSZ fileSpec, PHDIR phdir, USHORT attr, PFILEFINDBUF buf, USHORT cbBuf, PUSHORT pcSearch,
                    ULONG reserved);
USHORT DosFindNext(HDIR hdir, PFILEFINDBUF buf, USHORT cbBuf, PUSHORT pcSearch);
USHORT DosFindClose(HDIR hdir);

USHORT DosExitList(USHORT fnCode, PFNEXITLIST routine);
void DosExit(USHORT action, USHORT exitCode);
USHORT DosError(USHORT flags);
USHORT DosSetSigHandler(PFNSIGHANDLER routine, PFNSIGHANDLER *prevRoutine, PUSHORT prevAction, USHORT action,
                        USHORT sigNum);
USHORT DosScanEnv(PSZ name, PSZ *value);
USHORT DosErrClass(USHORT code, PUSHORT pClass, PUSHORT pAction, PUSHORT pLocus);
USHORT DosBeep(USHORT frequency, USHORT duration);

/* ---- video and keyboard services ---------------------------------------- */

USHORT VioWrtCharStrAtt(PCH text, USHORT length, USHORT row, USHORT col, PBYTE pAttr, HVIO hvio);
USHORT VioWrtNCell(PBYTE pCell, USHORT count, USHORT row, USHORT col, HVIO hvio);
USHORT VioScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, PBYTE pCell,
                   HVIO hvio);
USHORT VioGetCurType(PVIOCURSORINFO cursor, HVIO hvio);
USHORT VioSetCurType(PVIOCURSORINFO cursor, HVIO hvio);
USHORT VioSetCurPos(USHORT row, USHORT col, HVIO hvio);
USHORT VioGetMode(PVIOMODEINFO mode, HVIO hvio);
USHORT VioPopUp(PUSHORT pfWait, HVIO hvio);
USHORT VioEndPopUp(HVIO hvio);

USHORT KbdCharIn(PKBDKEYINFO key, USHORT wait, HKBD hkbd);
USHORT KbdFlushBuffer(HKBD hkbd);

#ifdef __cplusplus
}
#endif

#endif /* TRELVO_PLATFORM_OS2_H */
