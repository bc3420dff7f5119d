// SPDX-License-Identifier: MIT
// faults.cpp - injected failures (testdev::Fail) and the tones that DosBeep
// sounded (testdev::TakeBeeps).
#include "internal.h"
#include "kernel/private.h"
#include "testdev.h"
#include "testdev/private.h"

#include <mutex>

namespace plat {
namespace kern {

// Arms or disarms one reason for the gate to call the test devices.
void SetGateArmed(unsigned reason, bool armed) {
    Kernel& k = KernelState();
    if (armed)
        k.gateArmed.fetch_or(reason);
    else
        k.gateArmed.fetch_and(~reason);
}

// The answer of this call of a service that a Fail() names, 0 for none.
USHORT TakeFault(const char* service) {
    TestKernel& tk = TestKernelState();
    std::lock_guard<std::mutex> g(tk.faultM);
    for (size_t i = 0; i < tk.faults.size(); ++i) {
        TestKernel::Fault& f = tk.faults[i];
        if (f.service != service) continue;
        if (f.skip > 0) {
            --f.skip;
            return 0;
        }
        const USHORT rc = f.rc;
        if (f.times > 0 && --f.times == 0) {
            tk.faults.erase(tk.faults.begin() + long(i));
            if (tk.faults.empty()) SetGateArmed(Kernel::kGateFaults, false);
        }
        return rc;
    }
    return 0;
}

// DosBeep on the test devices: the tone is recorded, not sounded.
void RecordBeep(USHORT frequency, USHORT duration) {
    TestKernel& tk = TestKernelState();
    std::lock_guard<std::mutex> g(tk.beepM);
    tk.beeps.emplace_back(frequency, duration);
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

namespace testdev {

// The service's next calls answer rc (replaces an earlier Fail of it).
void Fail(const char* service, USHORT rc, unsigned skip, unsigned times) {
    TestKernel& tk = TestKernelState();
    std::lock_guard<std::mutex> g(tk.faultM);
    for (size_t i = 0; i < tk.faults.size();)
        if (tk.faults[i].service == service)
            tk.faults.erase(tk.faults.begin() + long(i));
        else
            ++i;
    // A return code of 0 takes the service's fault away.
    if (rc != 0) tk.faults.push_back({service, rc, skip, times});
    SetGateArmed(Kernel::kGateFaults, !tk.faults.empty());
}

// The tones since the last call.
std::vector<std::pair<USHORT, USHORT>> TakeBeeps() {
    TestKernel& tk = TestKernelState();
    std::lock_guard<std::mutex> g(tk.beepM);
    std::vector<std::pair<USHORT, USHORT>> out;
    out.swap(tk.beeps);
    return out;
}

}  // namespace testdev
