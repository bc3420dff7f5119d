// SPDX-License-Identifier: MIT
// popup.cpp - VioPopUp and VioEndPopUp: a pop-up screen lent to one
// thread at a time and given back.
//
// The holder's writes go to its pop-up; everybody else's to the session
// screen beneath.  A thread that asks while another holds one waits
// (VP_WAIT) or is refused; a holder that ended, or that an ending stopped
// for good, loses it to the asker, so that an ending's report is never
// kept waiting for ever.
#include "internal.h"
#include "video/private.h"

#include <mutex>

namespace plat {
namespace video {

namespace {

// A pop-up for the caller on top of what is there: a copy of the screen it
// covers, or a blank opaque one.  Screen lock held.
void PushPopup(CellScreens& v, uint64_t me, bool transparent) {
    Screen p;
    if (transparent) {
        p = Visible(v);
    } else {
        p = BlankScreen(kOpaquePopupRows, kOpaquePopupCols);
        p.curRow = kOpaquePopupCursorRow;
        p.curCol = kOpaquePopupCursorCol;
        p.opaque = true;
    }
    p.owner = me;
    v.popups.push_back(std::move(p));
    Changed(v, true);
}

struct GrantRequest {
    uint64_t me;
    bool transparent;
    bool granted;
};

// Grants the pop-up when nobody else holds one, or when its holder ended
// or was stopped for good by an ending: the ending's own report then goes
// on top of it instead of waiting for ever (the WaitUntil predicate of
// VioPopUp with VP_WAIT; also the first try).
bool TryGrant(void* p) {
    GrantRequest* g = static_cast<GrantRequest*>(p);
    if (g->granted) return true;
    CellScreens& v = Screens();
    uint64_t holder;
    {
        std::lock_guard<Lock> lock(v.lock);
        holder = v.popups.empty() ? g->me : v.popups.back().owner;
        if (holder == g->me) {
            PushPopup(v, g->me, g->transparent);
            g->granted = true;
            return true;
        }
    }
    // Asked without the screen lock: the kernel's lock is never taken
    // inside it.
    if (!HostThreadStopped(holder)) return false;
    std::lock_guard<Lock> lock(v.lock);
    const uint64_t now = v.popups.empty() ? g->me : v.popups.back().owner;
    if (now != holder && now != g->me) return false;
    PushPopup(v, g->me, g->transparent);
    g->granted = true;
    return true;
}

}  // namespace

}  // namespace video
}  // namespace plat

using plat::Lock;
using plat::video::CellScreens;
using plat::video::Screens;

// Takes a pop-up screen for the caller: VP_TRANSPARENT a copy of what it
// covers, else a blank 80 x 25; the holder asking again gets one stacked on
// its own; another thread waits (VP_WAIT) or is refused.
static USHORT VioPopUpBody(plat::InService in, PUSHORT pfWait, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    if (!pfWait) return ERROR_INVALID_PARAMETER;
    const USHORT flags = *pfWait;
    plat::video::GrantRequest req = {plat::video::CallingHostThread(), (flags & VP_TRANSPARENT) != 0, false};
    if (plat::video::TryGrant(&req)) return NO_ERROR;
    if (!(flags & VP_WAIT)) return ERROR_VIO_EXISTING_POPUP;
    plat::video::HandOff& h = plat::video::TheHandOff();
    for (;;) {
        plat::VideoBeforeBlock();
        {
            std::unique_lock<Lock> pl(h.popMu);
            if (plat::WaitUntil(pl, h.popCv, -1, plat::video::TryGrant, &req) || req.granted) return NO_ERROR;
        }
        // Woken without the pop-up (an ending, a signal): through the gate
        // again, which holds or ends this thread as the kernel decides.
        if (USHORT rc = plat::ServiceEnter(in, "VioPopUp")) return rc;
    }
}

USHORT VioPopUp(PUSHORT pfWait, HVIO hvio) { return plat::Service("VioPopUp", VioPopUpBody, pfWait, hvio); }

// Gives back the caller's innermost pop-up; the screen beneath shows again.
static USHORT VioEndPopUpBody(plat::InService, HVIO hvio) {
    if (USHORT rc = plat::video::EnterVio(hvio)) return rc;
    const uint64_t me = plat::video::CallingHostThread();
    CellScreens& v = Screens();
    {
        std::lock_guard<Lock> lock(v.lock);
        if (v.popups.empty() || v.popups.back().owner != me) return ERROR_VIO_NO_POPUP;
        v.popups.pop_back();
        plat::video::Changed(v, true);
    }
    plat::video::HandOff& h = plat::video::TheHandOff();
    std::lock_guard<Lock> pl(h.popMu);
    h.popCv.notify_all();
    return NO_ERROR;
}

USHORT VioEndPopUp(HVIO hvio) { return plat::Service("VioEndPopUp", VioEndPopUpBody, hvio); }
