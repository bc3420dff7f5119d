// faults.cpp - injected failures (testdev::Fail) and the tones that DosBeep
// sounded (testdev::TakeBeeps).
#include "internal.h"
#include "kernel/records.h"
#include "testdev.h"
#include "testdev/kerneldevices.h"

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
    Kernel& k = KernelState();
    std::lock_guard<std::mutex> g(k.faultM);
    for (size_t i = 0; i < k.faults.size(); ++i) {
        Kernel::Fault& f = k.faults[i];
        if (f.service != service) continue;
        if (f.skip > 0) {
            --f.skip;
            return 0;
        }
        const USHORT rc = f.rc;
        if (f.times > 0 && --f.times == 0) {
            k.faults.erase(k.faults.begin() + long(i));
            if (k.faults.empty()) SetGateArmed(Kernel::kGateFaults, false);
        }
        return rc;
    }
    return 0;
}

// DosBeep on the test devices: the tone is recorded, not sounded.
void RecordBeep(USHORT frequency, USHORT duration) {
    std::lock_guard<std::mutex> g(KernelState().beepM);
    KernelState().beeps.emplace_back(frequency, duration);
}

}  // namespace kern
}  // namespace plat

using namespace plat;
using namespace plat::kern;

namespace testdev {

// The service's next calls answer rc (replaces an earlier Fail of it).
void Fail(const char* service, USHORT rc, unsigned skip, unsigned times) {
    Kernel& k = KernelState();
    std::lock_guard<std::mutex> g(k.faultM);
    for (size_t i = 0; i < k.faults.size();)
        if (k.faults[i].service == service)
            k.faults.erase(k.faults.begin() + long(i));
        else
            ++i;
    // A return code of 0 takes the service's fault away.
    if (rc != 0) k.faults.push_back({service, rc, skip, times});
    SetGateArmed(Kernel::kGateFaults, !k.faults.empty());
}

// The tones since the last call.
std::vector<std::pair<USHORT, USHORT>> TakeBeeps() {
    Kernel& k = KernelState();
    std::lock_guard<std::mutex> g(k.beepM);
    std::vector<std::pair<USHORT, USHORT>> out;
    out.swap(k.beeps);
    return out;
}

}  // namespace testdev
