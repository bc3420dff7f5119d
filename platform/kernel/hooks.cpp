// SPDX-License-Identifier: MIT
// hooks.cpp - what the kernel has another family do: before a thread
// blocks (where a trap ending's wait is also noted), when it begins on its
// host stack, and the bell.
#include "kernel/kernel.h"
#include "kernel/private.h"

#include <atomic>

namespace plat {

namespace {

std::atomic<const KernelHooks*> gHooks{nullptr};

}  // namespace

void SetKernelHooks(const KernelHooks* hooks) { gHooks.store(hooks, std::memory_order_release); }

void BeforeBlock() {
    kern::NoteWaitOfTrapEnder();
    if (const KernelHooks* h = gHooks.load(std::memory_order_acquire))
        if (h->beforeBlock) h->beforeBlock();
}

void ThreadBegins() {
    if (const KernelHooks* h = gHooks.load(std::memory_order_acquire))
        if (h->threadBegins) h->threadBegins();
}

void Bell() {
    if (const KernelHooks* h = gHooks.load(std::memory_order_acquire))
        if (h->ringBell) h->ringBell();
}

}  // namespace plat
