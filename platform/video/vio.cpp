// SPDX-License-Identifier: MIT
// vio.cpp - the Vio cell services: write cells, scroll, the cursor, the
// mode.  They change cells under the screen lock and mark the change; what
// reaches the terminal, and when, is video/handoff.cpp's business.
#include "video/private.h"

#include <algorithm>
#include <cstring>

namespace plat {
namespace video {

// What every video service asks after the kernel's gate: the terminal,
// then the handle.
USHORT EnterVio(HVIO hvio) {
    VideoOpen();
    if (!VideoAttached()) return ERROR_VIO_DETACHED;
    if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
    return NO_ERROR;
}

}  // namespace video
}  // namespace plat

using plat::Lock;
using plat::video::CellScreens;
using plat::video::Screen;
using plat::video::Screens;

// Writes a string in one attribute, clipped at the end of the row.
static USHORT VioWrtCharStrAttBody(plat::InService, PCH text, USHORT length, USHORT row, USHORT col,
                                   PBYTE pAttr, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    if ((!text && length > 0) || !pAttr) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::video::CallingHostThread();
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::video::Target(v, me);
    if (row >= s.rows) return ERROR_INVALID_ROW;
    if (col >= s.cols) return ERROR_INVALID_COLUMN;
    const USHORT n = std::min<USHORT>(length, static_cast<USHORT>(s.cols - col));
    bool changed = false;
    for (USHORT i = 0; i < n; ++i) {
        plat::VCell& c = s.At(row, static_cast<USHORT>(col + i));
        const plat::VCell w = {static_cast<unsigned char>(text[i]), *pAttr};
        if (c.ch != w.ch || c.attr != w.attr) {
            c = w;
            changed = true;
        }
    }
    if (changed) plat::video::Changed(v, &s == &plat::video::Visible(v));
    return NO_ERROR;
}

USHORT VioWrtCharStrAtt(PCH text, USHORT length, USHORT row, USHORT col, PBYTE pAttr, HVIO hvio) {
    return plat::Service("VioWrtCharStrAtt", VioWrtCharStrAttBody, text, length, row, col, pAttr, hvio);
}

// Writes one cell count times, clipped at the end of the row.
static USHORT VioWrtNCellBody(plat::InService, PBYTE pCell, USHORT count, USHORT row, USHORT col, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    if (!pCell) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::video::CallingHostThread();
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::video::Target(v, me);
    if (row >= s.rows) return ERROR_INVALID_ROW;
    if (col >= s.cols) return ERROR_INVALID_COLUMN;
    const USHORT n = std::min<USHORT>(count, static_cast<USHORT>(s.cols - col));
    const plat::VCell w = {pCell[0], pCell[1]};
    bool changed = false;
    for (USHORT i = 0; i < n; ++i) {
        plat::VCell& c = s.At(row, static_cast<USHORT>(col + i));
        if (c.ch != w.ch || c.attr != w.attr) {
            c = w;
            changed = true;
        }
    }
    if (changed) plat::video::Changed(v, &s == &plat::video::Visible(v));
    return NO_ERROR;
}

USHORT VioWrtNCell(PBYTE pCell, USHORT count, USHORT row, USHORT col, HVIO hvio) {
    return plat::Service("VioWrtNCell", VioWrtNCellBody, pCell, count, row, col, hvio);
}

// Scrolls a rectangle up by lines, filling the freed rows with the cell; a
// bottom row or right column beyond the screen stands for the last one, and
// lines of at least the height fill the whole rectangle.
static USHORT VioScrollUpBody(plat::InService, USHORT top, USHORT left, USHORT bottom, USHORT right,
                              USHORT lines, PBYTE pCell, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    if (!pCell) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::video::CallingHostThread();
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::video::Target(v, me);
    if (top >= s.rows) return ERROR_INVALID_ROW;
    if (left >= s.cols) return ERROR_INVALID_COLUMN;
    bottom = std::min<USHORT>(bottom, static_cast<USHORT>(s.rows - 1));
    right = std::min<USHORT>(right, static_cast<USHORT>(s.cols - 1));
    // An upside-down rectangle is the caller's mistake, not an empty one.
    if (bottom < top) return ERROR_INVALID_ROW;
    if (right < left) return ERROR_INVALID_COLUMN;
    if (lines == 0) return NO_ERROR;
    const USHORT height = static_cast<USHORT>(bottom - top + 1);
    const USHORT width = static_cast<USHORT>(right - left + 1);
    const USHORT moved = lines >= height ? 0 : static_cast<USHORT>(height - lines);
    const plat::VCell fill = {pCell[0], pCell[1]};
    for (USHORT r = 0; r < moved; ++r)
        std::copy_n(&s.At(static_cast<USHORT>(top + r + lines), left), width,
                    &s.At(static_cast<USHORT>(top + r), left));
    for (USHORT r = moved; r < height; ++r)
        std::fill_n(&s.At(static_cast<USHORT>(top + r), left), width, fill);
    if (moved == 0 && top == 0 && left == 0 && height == s.rows && width == s.cols) s.fill = fill;
    plat::video::Changed(v, &s == &plat::video::Visible(v));
    return NO_ERROR;
}

USHORT VioScrollUp(USHORT top, USHORT left, USHORT bottom, USHORT right, USHORT lines, PBYTE pCell,
                   HVIO hvio) {
    return plat::Service("VioScrollUp", VioScrollUpBody, top, left, bottom, right, lines, pCell, hvio);
}

// The cursor record as last set.
static USHORT VioGetCurTypeBody(plat::InService, PVIOCURSORINFO cursor, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    if (!cursor) return ERROR_INVALID_PARAMETER;
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    *cursor = v.cursor;
    return NO_ERROR;
}

USHORT VioGetCurType(PVIOCURSORINFO cursor, HVIO hvio) {
    return plat::Service("VioGetCurType", VioGetCurTypeBody, cursor, hvio);
}

// Sets the cursor's shape and visibility (attr 0xFFFF hides it); shared by
// every screen.
static USHORT VioSetCurTypeBody(plat::InService, PVIOCURSORINFO cursor, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    if (!cursor) return ERROR_INVALID_PARAMETER;
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    v.cursor = *cursor;
    plat::video::Changed(v, true);
    return NO_ERROR;
}

USHORT VioSetCurType(PVIOCURSORINFO cursor, HVIO hvio) {
    return plat::Service("VioSetCurType", VioSetCurTypeBody, cursor, hvio);
}

// Places the cursor of the caller's screen.
static USHORT VioSetCurPosBody(plat::InService, USHORT row, USHORT col, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    const uint64_t me = plat::video::CallingHostThread();
    CellScreens& v = Screens();
    std::lock_guard<Lock> lock(v.lock);
    Screen& s = plat::video::Target(v, me);
    if (row >= s.rows) return ERROR_INVALID_ROW;
    if (col >= s.cols) return ERROR_INVALID_COLUMN;
    s.curRow = row;
    s.curCol = col;
    plat::video::Changed(v, &s == &plat::video::Visible(v));
    return NO_ERROR;
}

USHORT VioSetCurPos(USHORT row, USHORT col, HVIO hvio) {
    return plat::Service("VioSetCurPos", VioSetCurPosBody, row, col, hvio);
}

// The caller's mode: the terminal's size, or 80 x 25 text on an opaque
// pop-up; only the first cb bytes of the record are filled.
static USHORT VioGetModeBody(plat::InService, PVIOMODEINFO mode, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    if (!mode || mode->cb < 2) return ERROR_INVALID_PARAMETER;
    const uint64_t me = plat::video::CallingHostThread();
    VIOMODEINFO m;
    std::memset(&m, 0, sizeof m);
    {
        CellScreens& v = Screens();
        std::lock_guard<Lock> lock(v.lock);
        const Screen& s = plat::video::Target(v, me);
        m.fbType = VGMT_OTHER;
        if (s.opaque) {
            m.col = s.cols;
            m.row = s.rows;
        } else {
            m.col = v.termCols;
            m.row = v.termRows;
            if (v.graphics) m.fbType |= VGMT_GRAPHICS;
        }
    }
    m.color = 4;
    m.hres = static_cast<USHORT>(m.col * 8);
    m.vres = static_cast<USHORT>(m.row * 16);
    const size_t n = std::min<size_t>(mode->cb, sizeof m);
    std::memcpy(reinterpret_cast<unsigned char*>(mode) + 2, reinterpret_cast<unsigned char*>(&m) + 2, n - 2);
    return NO_ERROR;
}

USHORT VioGetMode(PVIOMODEINFO mode, HVIO hvio) {
    return plat::Service("VioGetMode", VioGetModeBody, mode, hvio);
}
